# The launcher is built as a stack of layers; a layer is made of modules.
# Both are declared once (top CMakeLists.txt) and read by both builds:
#
# - the native build makes one static library per layer (vesnor_<layer>).
#   A layer sees only its own headers and those of the layers it names below
#   it: every layer gets its own include root in the build tree holding links
#   to its headers only, so an include of a higher layer's header is "file not
#   found" at compile time. docs/architecture.md draws the graph.
# - the Windows cross build (cmake/windows_build.cmake) takes module by
#   module: each an object library with an include root of its own headers,
#   seeing those of the modules it uses, all linked whole, so that a use left
#   undeclared fails there. It runs the tests the modules list, and names the
#   test files it does not run with why (vesnor_windows_tests_left_out).
#
# vesnor_layer(<name>
#   [LAYERS <layer>...]          layers below, linked PUBLIC; the allowed graph
#   [OWN_PCH]                    its outside libraries change the compile flags
#                                (definitions, -pthread), so the precompiled
#                                header the other layers share would not fit
#   [FILES ... PUBLIC_DEPENDS ... DEPENDS ... TESTS ...])
#                                a layer of one module, of the same name, that
#                                uses all of LAYERS (see vesnor_module)
#
# vesnor_module(<layer>.<part>
#   FILES <stem>...              files under src/ without extension ("*" globs),
#                                or one file with its extension
#   [USES <module|layer>...]     modules of its own layer declared before it, or
#                                modules or whole layers its layer reaches (a
#                                whole layer with the layers it reaches, as a
#                                layer library links them)
#   [PUBLIC_DEPENDS <lib>...]    outside libraries the module's headers expose
#   [DEPENDS <lib>...]           outside libraries only its sources use
#   [TESTS <file>...])           test sources under tests/ ("*" globs) that the
#                                Windows build runs with the module
#
# A stem matches both its .hpp and its .cpp. A file named exactly belongs to
# that module even when another module's glob matches it too; every file
# under src/ belongs to exactly one module, or configuring fails.
#
# A layer or module whose outside library is not a target here (e.g. no
# libcurl), or that sits on one skipped, is skipped with a note.
#
# vesnor_windows_tests_left_out(<test> <why> [<test> <why>...])
#                                what the Windows build does not run, each with
#                                the reason (which holds no ";"): a test file
#                                under tests/ ("*.cpp"), or cases of a file it
#                                runs ("Suite.Case", GoogleTest's patterns).
#                                The build checks that every test file is
#                                either a module's TESTS or here

set_property(GLOBAL PROPERTY VESNOR_LAYERS "")
set_property(GLOBAL PROPERTY VESNOR_MODULES "")

function(vesnor_layer name)
  cmake_parse_arguments(L "OWN_PCH" "" "LAYERS;FILES;PUBLIC_DEPENDS;DEPENDS;TESTS" ${ARGN})
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vesnor_layer(${name}): unknown: ${L_UNPARSED_ARGUMENTS}")
  endif()
  get_property(declared GLOBAL PROPERTY VESNOR_LAYERS)
  foreach(below ${L_LAYERS})
    if(NOT below IN_LIST declared)
      message(FATAL_ERROR "vesnor_layer(${name}): ${below} is not declared before it")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VESNOR_LAYERS ${name})
  set_property(GLOBAL PROPERTY VESNOR_LAYER_${name}_LAYERS "${L_LAYERS}")
  set_property(GLOBAL PROPERTY VESNOR_LAYER_${name}_OWN_PCH "${L_OWN_PCH}")
  set_property(GLOBAL PROPERTY VESNOR_LAYER_${name}_MODULES "")
  if(L_FILES)
    _vesnor_declare_module(${name} ${name} FILES ${L_FILES} USES ${L_LAYERS}
      PUBLIC_DEPENDS ${L_PUBLIC_DEPENDS} DEPENDS ${L_DEPENDS} TESTS ${L_TESTS})
  elseif(L_PUBLIC_DEPENDS OR L_DEPENDS OR L_TESTS)
    message(FATAL_ERROR "vesnor_layer(${name}): libraries and tests belong to its FILES or its modules")
  endif()
endfunction()

function(vesnor_windows_tests_left_out)
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args file why)
    if(NOT why)
      message(FATAL_ERROR "vesnor_windows_tests_left_out(${file}): the reason is missing")
    endif()
    if(file MATCHES "\\.cpp$")
      set_property(GLOBAL APPEND PROPERTY VESNOR_WINDOWS_TESTS_LEFT_OUT ${file})
    else()
      set_property(GLOBAL APPEND PROPERTY VESNOR_WINDOWS_CASES_LEFT_OUT ${file})
    endif()
    set_property(GLOBAL PROPERTY VESNOR_WINDOWS_TEST_${file}_WHY "${why}")
  endwhile()
endfunction()

function(vesnor_module name)
  if(NOT name MATCHES "^([a-z0-9_]+)\\.[a-z0-9_]+$")
    message(FATAL_ERROR "vesnor_module(${name}): the name is <layer>.<part>")
  endif()
  set(layer ${CMAKE_MATCH_1})
  get_property(layers GLOBAL PROPERTY VESNOR_LAYERS)
  get_property(own_files GLOBAL PROPERTY VESNOR_MODULE_${layer}_FILES)
  if(NOT layer IN_LIST layers OR own_files)
    message(FATAL_ERROR "vesnor_module(${name}): declare layer ${layer} first, without FILES")
  endif()
  _vesnor_declare_module(${layer} ${name} ${ARGN})
endfunction()

# The layers a layer reaches: those it names, and theirs.
function(_vesnor_layer_reach layer out)
  set(reach)
  get_property(todo GLOBAL PROPERTY VESNOR_LAYER_${layer}_LAYERS)
  while(todo)
    list(POP_FRONT todo next)
    if(NOT next IN_LIST reach)
      list(APPEND reach ${next})
      get_property(below GLOBAL PROPERTY VESNOR_LAYER_${next}_LAYERS)
      list(APPEND todo ${below})
    endif()
  endwhile()
  set(${out} "${reach}" PARENT_SCOPE)
endfunction()

# A module may use what its layer may include: nothing above, nothing beside.
function(_vesnor_check_uses layer name uses)
  _vesnor_layer_reach(${layer} reach)
  get_property(layers GLOBAL PROPERTY VESNOR_LAYERS)
  get_property(modules GLOBAL PROPERTY VESNOR_MODULES)
  foreach(used ${uses})
    if(used IN_LIST layers)
      set(used_layer ${used})
    elseif(used IN_LIST modules)
      get_property(used_layer GLOBAL PROPERTY VESNOR_MODULE_${used}_LAYER)
    else()
      message(FATAL_ERROR "vesnor_module(${name}): ${used} is no layer or module declared before it")
    endif()
    if(NOT used_layer IN_LIST reach AND NOT (used_layer STREQUAL layer AND NOT used STREQUAL layer))
      message(FATAL_ERROR "vesnor_module(${name}): ${used} is outside layer ${layer}'s reach (${reach})")
    endif()
  endforeach()
endfunction()

function(_vesnor_declare_module layer name)
  cmake_parse_arguments(M "" "" "FILES;USES;PUBLIC_DEPENDS;DEPENDS;TESTS" ${ARGN})
  if(M_UNPARSED_ARGUMENTS OR NOT M_FILES)
    message(FATAL_ERROR "vesnor_module(${name}): FILES is required; unknown: ${M_UNPARSED_ARGUMENTS}")
  endif()
  _vesnor_check_uses(${layer} ${name} "${M_USES}")
  set_property(GLOBAL APPEND PROPERTY VESNOR_MODULES ${name})
  set_property(GLOBAL APPEND PROPERTY VESNOR_LAYER_${layer}_MODULES ${name})
  set_property(GLOBAL PROPERTY VESNOR_MODULE_${name}_LAYER ${layer})
  foreach(key FILES USES PUBLIC_DEPENDS DEPENDS TESTS)
    set_property(GLOBAL PROPERTY VESNOR_MODULE_${name}_${key} "${M_${key}}")
  endforeach()
endfunction()

# The files of every module: exact names first, then globs for what is left.
# A module's files lie in its layer's folder (src/<layer>/), so that a file's
# path tells which layers it may include.
function(_vesnor_module_files)
  get_property(modules GLOBAL PROPERTY VESNOR_MODULES)
  set(claimed)
  foreach(pass EXACT GLOB)
    foreach(name ${modules})
      get_property(layer GLOBAL PROPERTY VESNOR_MODULE_${name}_LAYER)
      get_property(stems GLOBAL PROPERTY VESNOR_MODULE_${name}_FILES)
      set(files)
      foreach(stem ${stems})
        if(stem MATCHES "\\*" AND pass STREQUAL "EXACT" OR NOT stem MATCHES "\\*" AND pass STREQUAL "GLOB")
          continue()
        endif()
        if(stem MATCHES "\\.(hpp|cpp)$")
          set(patterns src/${stem})
        else()
          set(patterns src/${stem}.hpp src/${stem}.cpp)
        endif()
        file(GLOB found LIST_DIRECTORIES false CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src ${patterns})
        if(NOT found)
          message(FATAL_ERROR "vesnor_module(${name}): no file matches ${stem}")
        endif()
        foreach(file ${found})
          if(NOT file MATCHES "^${layer}/")
            message(FATAL_ERROR "vesnor_module(${name}): src/${file} lies outside src/${layer}/, the folder of layer ${layer}")
          endif()
          if(pass STREQUAL "EXACT" AND file IN_LIST claimed)
            message(FATAL_ERROR "vesnor_module(${name}): ${file} is named by two modules")
          elseif(NOT file IN_LIST claimed)
            list(APPEND files ${file})
            list(APPEND claimed ${file})
          endif()
        endforeach()
      endforeach()
      get_property(earlier GLOBAL PROPERTY VESNOR_MODULE_${name}_SOURCES)
      set_property(GLOBAL PROPERTY VESNOR_MODULE_${name}_SOURCES ${earlier} ${files})
    endforeach()
  endforeach()
  set(claimed ${claimed} PARENT_SCOPE)
endfunction()

# Every source and header of this system's build belongs to a module; the
# other system's backends (a layer's linux/ or windows/ folder) are left out.
function(_vesnor_modules_check_complete claimed)
  file(GLOB_RECURSE all LIST_DIRECTORIES false CONFIGURE_DEPENDS
    RELATIVE ${PROJECT_SOURCE_DIR}/src src/*.hpp src/*.cpp)
  foreach(file ${all})
    if(file MATCHES "^[a-z_]+/(linux|windows)/" AND NOT file MATCHES "^[a-z_]+/${VESNOR_OS}/")
      continue()  # the other system's backend
    endif()
    if(NOT file IN_LIST claimed AND NOT file IN_LIST VESNOR_LAYERS_OUTSIDE)
      message(FATAL_ERROR "src/${file} belongs to no layer (cmake/layers.cmake, vesnor_layer)")
    endif()
  endforeach()
endfunction()

# Each listed test matches a file, so a renamed test is not silently dropped.
function(_vesnor_module_tests name out)
  get_property(patterns GLOBAL PROPERTY VESNOR_MODULE_${name}_TESTS)
  set(tests)
  foreach(pattern ${patterns})
    file(GLOB found LIST_DIRECTORIES false CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${pattern})
    if(NOT found)
      message(FATAL_ERROR "vesnor_module(${name}): no test file matches ${pattern}")
    endif()
    list(APPEND tests ${found})
  endforeach()
  set(${out} "${tests}" PARENT_SCOPE)
endfunction()

# Files resolved and checked; both builds start here.
function(_vesnor_resolve_modules)
  _vesnor_module_files()
  _vesnor_modules_check_complete("${claimed}")
  get_property(modules GLOBAL PROPERTY VESNOR_MODULES)
  foreach(name ${modules})
    _vesnor_module_tests(${name} tests)
    set_property(GLOBAL PROPERTY VESNOR_MODULE_${name}_TEST_SOURCES "${tests}")
  endforeach()
endfunction()

# An include root: links to the given headers at their src/ paths, made
# afresh so that a header moved elsewhere leaves no trace here.
function(_vesnor_include_root root files)
  file(REMOVE_RECURSE ${root})
  foreach(file ${files})
    if(file MATCHES "\\.hpp$")
      get_filename_component(dir ${root}/${file} DIRECTORY)
      file(MAKE_DIRECTORY ${dir})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${file} ${root}/${file} SYMBOLIC)
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${root})
endfunction()

# The outside libraries of `libs` that are no target here. Plain names
# (system libraries such as ws2_32) are left to the linker.
function(_vesnor_missing_libraries libs out)
  set(missing)
  foreach(lib ${libs})
    if(lib MATCHES "::|^vesnor_" AND NOT TARGET ${lib})
      list(APPEND missing ${lib})
    endif()
  endforeach()
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

# A property of a layer: the union over its modules.
function(_vesnor_layer_union layer key out)
  set(all)
  get_property(modules GLOBAL PROPERTY VESNOR_LAYER_${layer}_MODULES)
  foreach(module ${modules})
    get_property(values GLOBAL PROPERTY VESNOR_MODULE_${module}_${key})
    list(APPEND all ${values})
  endforeach()
  list(REMOVE_DUPLICATES all)
  set(${out} "${all}" PARENT_SCOPE)
endfunction()

# A layer's unity batches, each of one module's files only: a batch is one
# object of the layer's archive, so a program that links one file of it links
# the whole batch and the outside libraries it calls. Batches that mixed
# modules gave a program that only checks files the HTTP client's libcurl.
function(_vesnor_unity_batches_per_module target layer)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  get_property(modules GLOBAL PROPERTY VESNOR_LAYER_${layer}_MODULES)
  foreach(module ${modules})
    get_property(files GLOBAL PROPERTY VESNOR_MODULE_${module}_SOURCES)
    list(FILTER files INCLUDE REGEX "\\.cpp$")
    string(REPLACE "." "_" group ${module})
    set(in_batch 0)
    set(batch 0)
    foreach(file ${files})
      if(in_batch EQUAL CMAKE_UNITY_BUILD_BATCH_SIZE)
        math(EXPR batch "${batch} + 1")
        set(in_batch 0)
      endif()
      math(EXPR in_batch "${in_batch} + 1")
      set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/${file} PROPERTY UNITY_GROUP ${group}_${batch})
    endforeach()
  endforeach()
endfunction()

# The modules whose headers a module may include: itself and what it uses,
# directly or through them (see _vesnor_use_modules).
function(_vesnor_module_sees name out)
  set(seen ${name})
  set(todo ${name})
  while(todo)
    list(POP_FRONT todo module)
    get_property(uses GLOBAL PROPERTY VESNOR_MODULE_${module}_USES)
    foreach(item ${uses})
      _vesnor_use_modules(${item} parts)
      foreach(part ${parts})
        if(NOT part IN_LIST seen)
          list(APPEND seen ${part})
          list(APPEND todo ${part})
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# The include rules (cmake/include_rules.cmake) checked over src/ before any of
# it compiles, so that a broken one stops the build with the rule it breaks
# rather than with a header "not found".
function(_vesnor_include_rules_check)
  get_property(modules GLOBAL PROPERTY VESNOR_MODULES)
  set(rules "set(VESNOR_RULE_MODULES ${modules})\nset(VESNOR_RULE_FREE ${VESNOR_LAYERS_OUTSIDE})\n")
  set(sources ${VESNOR_LAYERS_OUTSIDE})
  foreach(name ${modules})
    get_property(layer GLOBAL PROPERTY VESNOR_MODULE_${name}_LAYER)
    get_property(files GLOBAL PROPERTY VESNOR_MODULE_${name}_SOURCES)
    _vesnor_module_sees(${name} sees)
    string(APPEND rules "set(VESNOR_RULE_${name}_LAYER ${layer})\n"
      "set(VESNOR_RULE_${name}_FILES ${files})\nset(VESNOR_RULE_${name}_SEES ${sees})\n")
    list(APPEND sources ${files})
  endforeach()
  set(file ${CMAKE_BINARY_DIR}/layers/include_rules.cmake)
  file(CONFIGURE OUTPUT ${file} CONTENT "${rules}")
  list(TRANSFORM sources PREPEND ${PROJECT_SOURCE_DIR}/src/)
  set(stamp ${CMAKE_BINARY_DIR}/layers/include_rules.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DRULES=${file} -DROOT=${PROJECT_SOURCE_DIR}/src -DSTAMP=${stamp}
      -P ${PROJECT_SOURCE_DIR}/cmake/include_rules.cmake
    DEPENDS ${sources} ${file} ${PROJECT_SOURCE_DIR}/cmake/include_rules.cmake
    COMMENT "Checking the include rules" VERBATIM)
  add_custom_target(vesnor_include_rules DEPENDS ${stamp})
  set(VESNOR_INCLUDE_RULES ${file} PARENT_SCOPE)
endfunction()

# The native build: one static library per layer.
function(vesnor_build_layers)
  _vesnor_resolve_modules()
  _vesnor_include_rules_check()
  set(VESNOR_INCLUDE_RULES ${VESNOR_INCLUDE_RULES} PARENT_SCOPE)
  get_property(layers GLOBAL PROPERTY VESNOR_LAYERS)
  foreach(name ${layers})
    get_property(below GLOBAL PROPERTY VESNOR_LAYER_${name}_LAYERS)
    _vesnor_layer_union(${name} SOURCES files)
    _vesnor_layer_union(${name} PUBLIC_DEPENDS public)
    _vesnor_layer_union(${name} DEPENDS private)
    _vesnor_missing_libraries("${public};${private}" missing)
    foreach(layer ${below})
      if(NOT TARGET vesnor_${layer})
        list(APPEND missing "layer ${layer}")
      endif()
    endforeach()
    if(missing)
      message(STATUS "Layer ${name} skipped: no ${missing}")
      continue()
    endif()
    set(root ${CMAKE_BINARY_DIR}/layers/${name})
    _vesnor_include_root(${root} "${files}")
    set(sources ${files})
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(TRANSFORM sources PREPEND ${PROJECT_SOURCE_DIR}/src/)
    list(TRANSFORM below PREPEND vesnor_)
    add_library(vesnor_${name} STATIC ${sources})
    add_dependencies(vesnor_${name} vesnor_include_rules)
    _vesnor_unity_batches_per_module(vesnor_${name} ${name})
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

# The modules a use stands for: a module itself; a whole layer all its modules
# and those of the layers it reaches, as a layer library links the layers
# below it in the native build.
function(_vesnor_use_modules item out)
  get_property(layers GLOBAL PROPERTY VESNOR_LAYERS)
  if(NOT item IN_LIST layers)
    set(${out} ${item} PARENT_SCOPE)
    return()
  endif()
  _vesnor_layer_reach(${item} reach)
  set(parts)
  foreach(layer ${item} ${reach})
    get_property(modules GLOBAL PROPERTY VESNOR_LAYER_${layer}_MODULES)
    list(APPEND parts ${modules})
  endforeach()
  set(${out} "${parts}" PARENT_SCOPE)
endfunction()

# Which of a module's uses are not built: a module by its name, a whole layer
# by the layer's name when any module it stands for is missing.
function(_vesnor_unbuilt_uses name built out)
  get_property(uses GLOBAL PROPERTY VESNOR_MODULE_${name}_USES)
  set(unbuilt)
  foreach(item ${uses})
    _vesnor_use_modules(${item} parts)
    foreach(part ${parts})
      if(NOT part IN_LIST built)
        list(APPEND unbuilt ${item})
        break()
      endif()
    endforeach()
  endforeach()
  set(${out} "${unbuilt}" PARENT_SCOPE)
endfunction()

# The targets of a module's uses (see _vesnor_use_modules).
function(_vesnor_used_targets name out)
  get_property(uses GLOBAL PROPERTY VESNOR_MODULE_${name}_USES)
  set(targets)
  foreach(item ${uses})
    _vesnor_use_modules(${item} parts)
    list(TRANSFORM parts PREPEND vesnor_)
    list(APPEND targets ${parts})
  endforeach()
  list(REMOVE_DUPLICATES targets)
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

# One module as an object library, vesnor_<module>, that sees its own headers
# and those of the modules it uses. Whoever links a module links all of its
# objects, so a use left undeclared fails the link instead of going unnoticed.
function(_vesnor_module_target name)
  get_property(files GLOBAL PROPERTY VESNOR_MODULE_${name}_SOURCES)
  get_property(public GLOBAL PROPERTY VESNOR_MODULE_${name}_PUBLIC_DEPENDS)
  get_property(private GLOBAL PROPERTY VESNOR_MODULE_${name}_DEPENDS)
  _vesnor_used_targets(${name} used)
  set(root ${CMAKE_BINARY_DIR}/modules/${name})
  _vesnor_include_root(${root} "${files}")
  set(sources ${files})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(TRANSFORM sources PREPEND ${PROJECT_SOURCE_DIR}/src/)
  if(NOT sources)
    add_library(vesnor_${name} INTERFACE)
    target_include_directories(vesnor_${name} INTERFACE ${root})
    target_link_libraries(vesnor_${name} INTERFACE vesnor_flags ${used} ${public} ${private})
    return()
  endif()
  add_library(vesnor_${name} OBJECT ${sources})
  target_include_directories(vesnor_${name} PUBLIC ${root})
  target_link_libraries(vesnor_${name} PUBLIC vesnor_flags ${used} ${public} PRIVATE ${private})
endfunction()

# The build that takes module by module: every module whose outside
# libraries are targets here and whose uses are built. Sets, in the caller:
#   VESNOR_BUILT_MODULES     the modules built, in declaration order
#   VESNOR_MODULE_TESTS      their test sources
#   VESNOR_MODULES_LEFT_OUT  "<module> (<what it lacks>)" for each of the others
#   VESNOR_LEFT_OUT_FILES    the left-out modules' files, under src/
function(vesnor_build_modules)
  _vesnor_resolve_modules()
  get_property(modules GLOBAL PROPERTY VESNOR_MODULES)
  set(built)
  set(tests)
  set(left_out)
  set(left_out_files)
  foreach(name ${modules})
    get_property(public GLOBAL PROPERTY VESNOR_MODULE_${name}_PUBLIC_DEPENDS)
    get_property(private GLOBAL PROPERTY VESNOR_MODULE_${name}_DEPENDS)
    _vesnor_missing_libraries("${public};${private}" missing)
    _vesnor_unbuilt_uses(${name} "${built}" unbuilt)
    if(missing OR unbuilt)
      list(JOIN missing ", " lacks)
      list(JOIN unbuilt ", " lacks_uses)
      string(JOIN ", " lacks ${lacks} ${lacks_uses})
      list(APPEND left_out "${name} (${lacks})")
      get_property(files GLOBAL PROPERTY VESNOR_MODULE_${name}_SOURCES)
      list(APPEND left_out_files ${files})
      continue()
    endif()
    _vesnor_module_target(${name})
    get_property(module_tests GLOBAL PROPERTY VESNOR_MODULE_${name}_TEST_SOURCES)
    list(APPEND built ${name})
    list(APPEND tests ${module_tests})
  endforeach()
  set(VESNOR_BUILT_MODULES "${built}" PARENT_SCOPE)
  set(VESNOR_MODULE_TESTS "${tests}" PARENT_SCOPE)
  set(VESNOR_MODULES_LEFT_OUT "${left_out}" PARENT_SCOPE)
  set(VESNOR_LEFT_OUT_FILES "${left_out_files}" PARENT_SCOPE)
endfunction()
