# The include check refuses each broken include and each namespace outside its
# layer's of the tree in broken/, with the rule it breaks, and nothing else of it.
#   cmake -DCHECK=<cmake/include_rules.cmake> -DTREE=<broken folder> -P include_rules_test.cmake
set(expected
  "low/a.cpp: #include \"high/c.hpp\": module low.a (layer low) may not include it: high/c.hpp belongs to layer high, which layer low does not reach"
  "low/a.cpp: #include \"low/b.hpp\": module low.a (layer low) may not include it: low/b.hpp belongs to module low.b beside it, which low.a does not use"
  "high/c.cpp: #include \"../low/a.hpp\": no \"..\" in an include"
  "high/c.cpp: #include \"c.hpp\": an include names the header's folder from src/"
  "high/c.cpp: #ifdef _WIN32: only the platform layer (src/platform/) asks which system it is built for"
  "high/c.cpp: #if defined(__linux__) && 1: only the platform layer (src/platform/) asks which system it is built for"
  "low/b.hpp:3: namespace vesnor::high: code under src/low/ lives in vesnor::low or a namespace inside it"
  "high/c.hpp:4: namespace vesnor: code under src/high/ lives in vesnor::high or a namespace inside it"
  "high/c.hpp:9: namespace vesnor::highway: code under src/high/ lives in vesnor::high or a namespace inside it")
execute_process(COMMAND ${CMAKE_COMMAND} -DRULES=${TREE}/rules.cmake -DROOT=${TREE} -P ${CHECK}
  RESULT_VARIABLE result ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the broken tree passed the include check")
endif()
list(LENGTH expected count)
if(NOT output MATCHES "${count} layer rule\\(s\\) broken")
  message(FATAL_ERROR "expected ${count} refusals:\n${output}")
endif()
foreach(line ${expected})
  string(FIND "${output}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing refusal: ${line}\nin:\n${output}")
  endif()
endforeach()
