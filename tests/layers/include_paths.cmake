# Every include of our own headers names the header's folder from src/
# ("user/mods/jobs.hpp"). A bare name ("jobs.hpp") would be found beside the
# including file, in the source tree rather than in its layer's include root,
# and so would slip past the layer check.
#
# cmake -DROOT=<folder> -P include_paths.cmake
file(GLOB_RECURSE files LIST_DIRECTORIES false "${ROOT}/*.hpp" "${ROOT}/*.cpp")
set(found)
foreach(file ${files})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^/\"]+\"")
  foreach(line ${lines})
    file(RELATIVE_PATH name ${ROOT} ${file})
    string(STRIP "${line}" line)
    list(APPEND found "${name}: ${line}")
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "includes without their folder:\n  ${text}")
endif()
