# The rules an include of our own code must keep, checked over a source tree
# before anything of it compiles, each refusal naming the rule it breaks:
#
# - an include names its header from src/ ("mods/rules.hpp"): a bare name
#   or a path with ".." would be found beside the including file, outside the
#   include roots that decide what a layer sees;
# - a module includes only its own headers and those of the modules it uses,
#   directly or through them (a whole layer in USES stands for its modules and
#   those of the layers below it), so no header of a higher layer, nor of a
#   module beside it that it does not use;
# - only the platform layer (src/platform/) asks which system it is built for;
# - code under src/<folder>/ lives in namespace vesnor::<folder> or one inside
#   it, so that a name's namespace says where to find it.
#
#   cmake -DRULES=<file> -DROOT=<src folder> [-DSTAMP=<file>] -P include_rules.cmake
#
# RULES sets VESNOR_RULE_MODULES, and for each module VESNOR_RULE_<module>_LAYER,
# _FILES (paths under ROOT) and _SEES (the modules whose headers it may include);
# VESNOR_RULE_FREE lists files outside every module (programs' mains), which
# may include any header. The build writes it (cmake/layers.cmake); the tests
# of this check hand it small trees with rules of their own (tests/layers/).

cmake_minimum_required(VERSION 3.25)
set(rules_file "the layers and modules in CMakeLists.txt (cmake/layers.cmake says how)")
set(os_macros "_WIN32|_WIN64|WIN32|__linux__|__linux|__unix__|__APPLE__|__MINGW32__|__MINGW64__|_MSC_VER|__CYGWIN__")

include(${RULES})

# Who owns each header.
foreach(module ${VESNOR_RULE_MODULES})
  foreach(file ${VESNOR_RULE_${module}_FILES})
    string(MAKE_C_IDENTIFIER "${file}" id)
    set(owner_${id} ${module})
  endforeach()
endforeach()

set(refusals)

# `file` (under ROOT) includes `header`: the refusal, if any, for a file of `module`.
function(check_include module file header)
  if(header MATCHES "(^|/)\\.\\.(/|$)")
    set(refusal "${file}: #include \"${header}\": no \"..\" in an include: name the header from src/")
  elseif(NOT header MATCHES "/")
    set(refusal "${file}: #include \"${header}\": an include names the header's folder from src/ (\"<layer>/${header}\")")
  else()
    string(MAKE_C_IDENTIFIER "${header}" id)
    set(owner ${owner_${id}})
    if(NOT owner OR NOT module OR owner IN_LIST VESNOR_RULE_${module}_SEES)
      return()  # an outside library's header, a program's main, or an allowed edge
    endif()
    set(layer ${VESNOR_RULE_${module}_LAYER})
    set(owner_layer ${VESNOR_RULE_${owner}_LAYER})
    if(owner_layer STREQUAL layer)
      set(why "${header} belongs to module ${owner} beside it, which ${module} does not use (add it to the USES of ${module} unless that makes a cycle)")
    else()
      set(why "${header} belongs to layer ${owner_layer}, which layer ${layer} does not reach: a layer includes only its own headers and those of the layers below it")
    endif()
    set(refusal "${file}: #include \"${header}\": module ${module} (layer ${layer}) may not include it: ${why}. See ${rules_file}")
  endif()
  set(refusals ${refusals} "${refusal}" PARENT_SCOPE)
endfunction()

# The files to check and their modules.
set(checked)
foreach(module ${VESNOR_RULE_MODULES})
  foreach(file ${VESNOR_RULE_${module}_FILES})
    list(APPEND checked "${module}|${file}")
  endforeach()
endforeach()
foreach(file ${VESNOR_RULE_FREE})
  list(APPEND checked "|${file}")
endforeach()

# The refusal for each `namespace vesnor...` that `file` opens outside vesnor::<its folder>.
function(check_namespaces file)
  if(NOT file MATCHES "^([^/]+)/")
    return()  # outside every layer folder
  endif()
  set(folder ${CMAKE_MATCH_1})
  file(READ ${ROOT}/${file} rest)
  set(line 1)
  while(rest MATCHES "namespace[ \t]+(vesnor[A-Za-z0-9_:]*)[ \t]*{")
    set(opening "${CMAKE_MATCH_0}")
    set(name "${CMAKE_MATCH_1}")
    string(FIND "${rest}" "${opening}" at)
    string(SUBSTRING "${rest}" 0 ${at} before)
    string(REGEX REPLACE "[^\n]" "" newlines "${before}")
    string(LENGTH "${newlines}" count)
    math(EXPR line "${line} + ${count}")
    if(NOT name MATCHES "^vesnor::${folder}(::|$)")
      list(APPEND refusals
        "${file}:${line}: namespace ${name}: code under src/${folder}/ lives in vesnor::${folder} or a namespace inside it")
    endif()
    string(LENGTH "${opening}" length)
    math(EXPR at "${at} + ${length}")
    string(SUBSTRING "${rest}" ${at} -1 rest)
  endwhile()
  set(refusals ${refusals} PARENT_SCOPE)
endfunction()

foreach(entry ${checked})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 module)
  list(LENGTH parts n)
  if(n EQUAL 1)
    set(file ${module})
    set(module "")
  else()
    list(GET parts 1 file)
  endif()
  check_namespaces("${file}")
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*(include[ \t]*\"|(el)?if)")
  foreach(line ${lines})
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      check_include("${module}" "${file}" "${CMAKE_MATCH_1}")
    elseif(line MATCHES "(^|[^A-Za-z0-9_])(${os_macros})([^A-Za-z0-9_]|$)" AND NOT file MATCHES "^platform/")
      string(STRIP "${line}" line)
      list(APPEND refusals
        "${file}: ${line}: only the platform layer (src/platform/) asks which system it is built for (put the difference behind a function there)")
    endif()
  endforeach()
endforeach()

if(refusals)
  list(LENGTH refusals count)
  list(JOIN refusals "\n  " text)
  message(FATAL_ERROR "${count} layer rule(s) broken:\n  ${text}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
