# Settings of the Windows build (MinGW-w64 cross-build or native). Included
# before the sources, so that every target sees them.

# The test executables are built on request only: a cross-build runs them
# under Wine (scripts/ci-windows.sh).
option(QUILLOMAT_WINDOWS_TESTS "Build the test executables of the Windows build" OFF)

# Where the Qt DLLs and plugins and the compiler's runtime DLLs are found.
get_target_property(_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT _qt_core_dll)
  get_target_property(_qt_core_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(QUILLOMAT_QT_BIN_DIR "${_qt_core_dll}" DIRECTORY)
get_filename_component(QUILLOMAT_QT_PLUGIN_DIR "${QUILLOMAT_QT_BIN_DIR}/../plugins" ABSOLUTE)
set(QUILLOMAT_DLL_SEARCH_PATH "${QUILLOMAT_QT_BIN_DIR}")
foreach(runtime_dll libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime_dll}
    OUTPUT_VARIABLE _runtime_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_runtime_dir "${_runtime_dll}" DIRECTORY)
  list(APPEND QUILLOMAT_DLL_SEARCH_PATH "${_runtime_dir}")
endforeach()
list(REMOVE_DUPLICATES QUILLOMAT_DLL_SEARCH_PATH)
string(REPLACE ";" ":" QUILLOMAT_DLL_SEARCH_DIRS "${QUILLOMAT_DLL_SEARCH_PATH}")

# In a cross-build CTest starts the tests through Wine, with the Qt DLLs, the
# runtime DLLs and the Qt plugins found where they lie in the toolchain.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QUILLOMAT_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(QUILLOMAT_WINE64)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/wine-run.sh.in
                   ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY FILE_PERMISSIONS
                   OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
  endif()
endif()

# The program's icon for the executable's resources: the PNG of the window
# icon in an .ico container (a PNG entry, which Windows reads since Vista).
function(quillomat_windows_icon png ico)
  add_custom_command(OUTPUT ${ico}
    COMMAND sh ${CMAKE_SOURCE_DIR}/packaging/windows/png-to-ico.sh ${png} ${ico}
    DEPENDS ${png} ${CMAKE_SOURCE_DIR}/packaging/windows/png-to-ico.sh
    COMMENT "Packing ${png} into ${ico}"
    VERBATIM)
endfunction()
