# One interface target carries the compile settings every target shares.
add_library(quillomat_options INTERFACE)
target_compile_features(quillomat_options INTERFACE cxx_std_20)
# Text never passes between char* and QString or QUrl without a named encoding.
# Test executables (QUILLOMAT_TEST_TARGET set by quillomat_add_test) are not
# held to it yet: their tables of names are written as plain literals.
set(_quillomat_strict_text $<NOT:$<BOOL:$<TARGET_PROPERTY:QUILLOMAT_TEST_TARGET>>>)
target_compile_definitions(quillomat_options INTERFACE
  QT_NO_KEYWORDS QT_NO_FOREACH
  $<${_quillomat_strict_text}:QT_NO_CAST_FROM_ASCII>
  $<${_quillomat_strict_text}:QT_NO_CAST_TO_ASCII>
  $<${_quillomat_strict_text}:QT_NO_URL_CAST_FROM_STRING>)
if(MSVC)
  target_compile_options(quillomat_options INTERFACE /W4 /permissive- /utf-8)
  if(QUILLOMAT_WERROR)
    target_compile_options(quillomat_options INTERFACE /WX)
  endif()
else()
  target_compile_options(quillomat_options INTERFACE -Wall -Wextra)
  if(QUILLOMAT_WERROR)
    target_compile_options(quillomat_options INTERFACE -Werror)
  endif()
endif()
if(QUILLOMAT_SANITIZE AND MSVC)
  message(FATAL_ERROR "QUILLOMAT_SANITIZE is for GCC and Clang")
elseif(QUILLOMAT_SANITIZE)
  target_compile_options(quillomat_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quillomat_options INTERFACE -fsanitize=address,undefined)
endif()

# Registers one test executable per source file with CTest, offscreen and in a fixed locale.
function(quillomat_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  qt_add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE FALSE MACOSX_BUNDLE FALSE QUILLOMAT_TEST_TARGET ON)
  target_link_libraries(${name} PRIVATE quillomat_options Qt6::Test ${ARG_LIBRARIES})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;TZ=UTC"
    TIMEOUT 120)
endfunction()
