# Fails when a source or header under one of the FOLDERS (a ;-list) reaches
# into another folder through "../": each library sees the rooms it links by
# their headers' names, and a path up the tree would step past that.
#   cmake -DFOLDERS="<dir>;<dir>" -P NoParentIncludes.cmake
set(found "")
foreach(folder IN LISTS FOLDERS)
  file(GLOB_RECURSE sources "${folder}/*.h" "${folder}/*.cpp" "${folder}/*.mm")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]\\.\\./")
    foreach(line IN LISTS lines)
      string(APPEND found "  ${source}: ${line}\n")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "includes that reach up the tree with \"../\":\n${found}")
endif()
list(LENGTH FOLDERS count)
message(STATUS "no \"../\" include in ${count} folders")
