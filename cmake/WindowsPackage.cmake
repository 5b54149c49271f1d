# The Windows deliverables of a build: the portable folder and its zip, and the
# installer. `cmake --build <dir> --target windows-package` makes all three.

set(QUILLOMAT_PORTABLE_NAME "quillomat-${PROJECT_VERSION}-win64")
set(QUILLOMAT_PORTABLE_DIR "${CMAKE_BINARY_DIR}/${QUILLOMAT_PORTABLE_NAME}")
set(QUILLOMAT_PORTABLE_ZIP "${CMAKE_BINARY_DIR}/${QUILLOMAT_PORTABLE_NAME}.zip")
set(QUILLOMAT_SETUP_EXE "${CMAKE_BINARY_DIR}/quillomat-${PROJECT_VERSION}-setup.exe")

find_program(QUILLOMAT_OBJDUMP NAMES x86_64-w64-mingw32-objdump objdump REQUIRED)
find_program(QUILLOMAT_STRIP NAMES x86_64-w64-mingw32-strip strip REQUIRED)
find_program(QUILLOMAT_MAKENSIS NAMES makensis REQUIRED)
find_program(QUILLOMAT_ZIP NAMES zip REQUIRED)

set(_portable_programs quillomat quillomat-submit tellwave-partner tellwave-sponsor)
set(_portable_files)
foreach(t ${_portable_programs})
  list(APPEND _portable_files "$<TARGET_FILE:${t}>")
endforeach()

add_custom_command(OUTPUT "${QUILLOMAT_PORTABLE_ZIP}"
  COMMAND ${CMAKE_COMMAND} -E env
          "OBJDUMP=${QUILLOMAT_OBJDUMP}" "STRIP=${QUILLOMAT_STRIP}"
          "DLL_SEARCH_PATH=${QUILLOMAT_DLL_SEARCH_DIRS}"
          "QT_PLUGIN_DIR=${QUILLOMAT_QT_PLUGIN_DIR}"
          sh "${CMAKE_SOURCE_DIR}/packaging/windows/make-portable.sh"
          "${QUILLOMAT_PORTABLE_DIR}" "${CMAKE_SOURCE_DIR}/assets/ReportTemplate.htm"
          ${_portable_files}
  COMMAND ${CMAKE_COMMAND} -E rm -f "${QUILLOMAT_PORTABLE_ZIP}"
  COMMAND ${QUILLOMAT_ZIP} -q -r -X "${QUILLOMAT_PORTABLE_ZIP}" "${QUILLOMAT_PORTABLE_NAME}"
  WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
  DEPENDS ${_portable_programs} "${CMAKE_SOURCE_DIR}/assets/ReportTemplate.htm"
          "${CMAKE_SOURCE_DIR}/packaging/windows/make-portable.sh"
  COMMENT "Portable folder and ${QUILLOMAT_PORTABLE_NAME}.zip"
  VERBATIM)

set(QUILLOMAT_ICON_ICO "${CMAKE_BINARY_DIR}/src/generated/quillomat.ico")
add_custom_command(OUTPUT "${QUILLOMAT_SETUP_EXE}"
  COMMAND ${QUILLOMAT_MAKENSIS} -V2 -INPUTCHARSET UTF8
          "-DVERSION=${PROJECT_VERSION}"
          "-DPRODUCT=${QUILLOMAT_PRODUCT_NAME}"
          "-DPUBLISHER=${QUILLOMAT_COMPANY_NAME}"
          "-DSOURCE_DIR=${QUILLOMAT_PORTABLE_DIR}"
          "-DICON=${QUILLOMAT_ICON_ICO}"
          "-DOUTFILE=${QUILLOMAT_SETUP_EXE}"
          "${CMAKE_SOURCE_DIR}/packaging/windows/quillomat.nsi"
  DEPENDS "${QUILLOMAT_PORTABLE_ZIP}" "${CMAKE_SOURCE_DIR}/packaging/windows/quillomat.nsi"
  COMMENT "Installer quillomat-${PROJECT_VERSION}-setup.exe"
  VERBATIM)

add_custom_target(windows-package DEPENDS "${QUILLOMAT_PORTABLE_ZIP}" "${QUILLOMAT_SETUP_EXE}")

# The test executables, for `cmake --build <dir> --target windows-tests`.
if(QUILLOMAT_WINDOWS_TESTS)
  set(_windows_tests)
  foreach(area core exchange submit windows)
    get_property(_area_targets DIRECTORY "${CMAKE_SOURCE_DIR}/tests/${area}" PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND _windows_tests ${_area_targets})
  endforeach()
  add_custom_target(windows-tests)
  add_dependencies(windows-tests ${_windows_tests})
endif()
