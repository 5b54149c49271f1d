# The client's libraries are layers: one folder under src/, one library, and
# each library names the libraries it uses. A header is reached as
# "<folder>/<Header>.h" only by the folder itself and by the libraries that
# link its library, so an include that runs up the layers does not compile.
#
# quillomat_layer_headers(<target>)
#   Called in the folder's CMakeLists.txt after add_library(<target> ...).
#   Every header among the target's sources gets a one-line forwarding header
#   in <build>/layers/<folder>/<folder>/, and that root becomes the target's
#   public include folder (instead of src/ itself, which would show every
#   folder to everyone).
function(quillomat_layer_headers target)
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set(root "${CMAKE_BINARY_DIR}/layers/${folder}")
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.h$" AND NOT IS_ABSOLUTE "${source}")
      get_filename_component(name "${source}" NAME)
      set(QUILLOMAT_LAYER_HEADER "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
      file(CONFIGURE OUTPUT "${root}/${folder}/${name}"
        CONTENT "// Generated: the layer's view of ${folder}/${name}.\n#include \"@QUILLOMAT_LAYER_HEADER@\"\n"
        @ONLY)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${root}>")
endfunction()

# Every library target that target uses, directly or through the libraries it
# links, into the variable named by out.
function(_quillomat_used_libraries target out)
  set(seen)
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    if(NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      # $<LINK_ONLY:x> and similar wrappers still name a library that is used.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      string(REGEX REPLACE "^::@\\([^)]*\\)::" "" link "${link}")
      if(NOT link MATCHES "^\\$<" AND TARGET ${link})
        get_target_property(aliased ${link} ALIASED_TARGET)
        if(aliased)
          set(link ${aliased})
        endif()
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# quillomat_forbid_libraries(<target> <library>...)
#   Stops the configuration when target uses any of the libraries, directly or
#   through another: the logic layers stay free of the window toolkit.
function(quillomat_forbid_libraries target)
  _quillomat_used_libraries(${target} used)
  foreach(forbidden IN LISTS ARGN)
    set(names ${forbidden})
    if(TARGET ${forbidden})
      get_target_property(aliased ${forbidden} ALIASED_TARGET)
      if(aliased)
        list(APPEND names ${aliased})
      endif()
    endif()
    foreach(name IN LISTS names)
      if(name IN_LIST used)
        message(FATAL_ERROR "${target} uses ${forbidden}; the layer it belongs to must not (what it uses: ${used})")
      endif()
    endforeach()
  endforeach()
endfunction()
