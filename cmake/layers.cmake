# The launcher is built as a stack of layers, one static library each
# (vesnor_<name>). A layer sees only its own headers and those of the layers
# it names below it: every layer gets its own include root in the build tree
# holding links to its headers only, so an include of a higher layer's header
# is "file not found" at compile time. docs/architecture.md draws the graph.
#
# vesnor_layer(<name>
#   FILES <stem>...            files under src/ without extension; "*" globs
#   LAYERS <layer>...          layers below, linked PUBLIC
#   PUBLIC_DEPENDS <lib>...    outside libraries the layer's headers expose
#   DEPENDS <lib>...           outside libraries only its sources use
#   [OWN_PCH])                 its outside libraries change the compile flags
#                              (definitions, -pthread), so the precompiled
#                              header the other layers share would not fit
#
# A stem matches both its .hpp and its .cpp. A file named exactly by one
# layer belongs to it even when another layer's glob matches it too; every
# file under src/ belongs to exactly one layer, or configuring fails.
#
# A layer whose outside library is not a target here (e.g. a system without
# libcurl), or that sits on such a layer, is skipped with a note, so another
# platform's build takes every layer it can build from the same declarations.
# vesnor_build_layers() makes the targets once everything is declared.

set_property(GLOBAL PROPERTY VESNOR_LAYERS "")

function(vesnor_layer name)
  cmake_parse_arguments(L "OWN_PCH" "" "FILES;LAYERS;PUBLIC_DEPENDS;DEPENDS" ${ARGN})
  if(L_UNPARSED_ARGUMENTS OR NOT L_FILES)
    message(FATAL_ERROR "vesnor_layer(${name}): FILES is required; unknown: ${L_UNPARSED_ARGUMENTS}")
  endif()
  get_property(declared GLOBAL PROPERTY VESNOR_LAYERS)
  foreach(below ${L_LAYERS})
    if(NOT below IN_LIST declared)
      message(FATAL_ERROR "vesnor_layer(${name}): ${below} is not declared before it")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VESNOR_LAYERS ${name})
  foreach(key FILES LAYERS PUBLIC_DEPENDS DEPENDS OWN_PCH)
    set_property(GLOBAL PROPERTY VESNOR_LAYER_${name}_${key} "${L_${key}}")
  endforeach()
endfunction()

# The files of every layer: exact stems first, then globs for what is left.
function(_vesnor_layer_files)
  get_property(layers GLOBAL PROPERTY VESNOR_LAYERS)
  set(claimed)
  foreach(pass EXACT GLOB)
    foreach(name ${layers})
      get_property(stems GLOBAL PROPERTY VESNOR_LAYER_${name}_FILES)
      set(files)
      foreach(stem ${stems})
        if(stem MATCHES "\\*" AND pass STREQUAL "EXACT" OR NOT stem MATCHES "\\*" AND pass STREQUAL "GLOB")
          continue()
        endif()
        file(GLOB found LIST_DIRECTORIES false CONFIGURE_DEPENDS
          RELATIVE ${PROJECT_SOURCE_DIR}/src src/${stem}.hpp src/${stem}.cpp)
        if(NOT found)
          message(FATAL_ERROR "vesnor_layer(${name}): no file matches ${stem}")
        endif()
        foreach(file ${found})
          if(pass STREQUAL "EXACT" AND file IN_LIST claimed)
            message(FATAL_ERROR "vesnor_layer(${name}): ${file} is named by two layers")
          elseif(NOT file IN_LIST claimed)
            list(APPEND files ${file})
            list(APPEND claimed ${file})
          endif()
        endforeach()
      endforeach()
      get_property(earlier GLOBAL PROPERTY VESNOR_LAYER_${name}_SOURCES)
      set_property(GLOBAL PROPERTY VESNOR_LAYER_${name}_SOURCES ${earlier} ${files})
    endforeach()
  endforeach()
  set(claimed ${claimed} PARENT_SCOPE)
endfunction()

# Every source and header of this system's build belongs to a layer.
function(_vesnor_layers_check_complete claimed)
  file(GLOB_RECURSE all LIST_DIRECTORIES false CONFIGURE_DEPENDS
    RELATIVE ${PROJECT_SOURCE_DIR}/src src/*.hpp src/*.cpp)
  foreach(file ${all})
    if(file MATCHES "^platform/(linux|windows)/" AND NOT file MATCHES "^platform/${VESNOR_OS}/")
      continue()  # the other system's backend
    endif()
    if(NOT file IN_LIST claimed AND NOT file IN_LIST VESNOR_LAYERS_OUTSIDE)
      message(FATAL_ERROR "src/${file} belongs to no layer (cmake/layers.cmake, vesnor_layer)")
    endif()
  endforeach()
endfunction()

# The layer's include root: links to its own headers at their src/ paths,
# made afresh so that a header moved to another layer leaves no trace here.
function(_vesnor_layer_include_root name files out)
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${root})
  foreach(file ${files})
    if(file MATCHES "\\.hpp$")
      get_filename_component(dir ${root}/${file} DIRECTORY)
      file(MAKE_DIRECTORY ${dir})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${file} ${root}/${file} SYMBOLIC)
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${root})
  set(${out} ${root} PARENT_SCOPE)
endfunction()

function(_vesnor_layer_missing name out)
  set(missing)
  get_property(below GLOBAL PROPERTY VESNOR_LAYER_${name}_LAYERS)
  foreach(layer ${below})
    if(NOT TARGET vesnor_${layer})
      list(APPEND missing "layer ${layer}")
    endif()
  endforeach()
  get_property(public GLOBAL PROPERTY VESNOR_LAYER_${name}_PUBLIC_DEPENDS)
  get_property(private GLOBAL PROPERTY VESNOR_LAYER_${name}_DEPENDS)
  foreach(lib ${public} ${private})
    # Plain names (system libraries such as ws2_32) are left to the linker.
    if(lib MATCHES "::|^vesnor_" AND NOT TARGET ${lib})
      list(APPEND missing ${lib})
    endif()
  endforeach()
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

function(vesnor_build_layers)
  _vesnor_layer_files()
  _vesnor_layers_check_complete("${claimed}")
  get_property(layers GLOBAL PROPERTY VESNOR_LAYERS)
  foreach(name ${layers})
    _vesnor_layer_missing(${name} missing)
    if(missing)
      message(STATUS "Layer ${name} skipped: no ${missing}")
      continue()
    endif()
    get_property(files GLOBAL PROPERTY VESNOR_LAYER_${name}_SOURCES)
    get_property(below GLOBAL PROPERTY VESNOR_LAYER_${name}_LAYERS)
    get_property(public GLOBAL PROPERTY VESNOR_LAYER_${name}_PUBLIC_DEPENDS)
    get_property(private GLOBAL PROPERTY VESNOR_LAYER_${name}_DEPENDS)
    _vesnor_layer_include_root(${name} "${files}" root)
    set(sources ${files})
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(TRANSFORM sources PREPEND ${PROJECT_SOURCE_DIR}/src/)
    list(TRANSFORM below PREPEND vesnor_)
    add_library(vesnor_${name} STATIC ${sources})
    # Not `src`: only this layer's root and, through the links, those below.
    target_include_directories(vesnor_${name} PUBLIC ${root})
    target_link_libraries(vesnor_${name} PUBLIC vesnor_flags ${below} ${public} PRIVATE ${private})
    # One precompiled header for the layers that share flags and definitions.
    get_property(own_pch GLOBAL PROPERTY VESNOR_LAYER_${name}_OWN_PCH)
    if(own_pch OR name STREQUAL VESNOR_PCH_LAYER)
      vesnor_precompile(vesnor_${name})
    else()
      vesnor_precompile_reuse(vesnor_${name} vesnor_${VESNOR_PCH_LAYER})
    endif()
  endforeach()
endfunction()
