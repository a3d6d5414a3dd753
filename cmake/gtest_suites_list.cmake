# Run after a test binary is built (see gtest_suites.cmake): lists its tests
# and writes one add_test() per suite to OUT.
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
execute_process(COMMAND ${EMULATOR} ${EXE} --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}\n${errors}")
endif()

# Suite lines start in column one and end with '.', test lines are indented;
# either may carry a "  # TypeParam = ..." or "  # GetParam() = ..." note.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND NOT line MATCHES "^  DISABLED_" AND DEFINED suite)
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()

string(REPLACE "," ";" display_suites "${DISPLAY_SUITES}")
set(command "")
foreach(part IN LISTS EMULATOR ITEMS ${EXE})
  string(APPEND command "[==[${part}]==] ")
endforeach()
set(script "")
foreach(suite IN LISTS suites)
  # A disabled suite runs nothing, and disabled tests are not run or counted.
  if(suite MATCHES "(^|/)DISABLED_" OR count_${suite} EQUAL 0)
    continue()
  endif()
  set(tests ${count_${suite}})
  math(EXPR timeout "${TIMEOUT} * ${tests}")
  if(timeout GREATER 1800)
    set(timeout 1800)
  endif()
  string(APPEND script
    "add_test([==[${suite}]==] ${command}[==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${timeout} COST ${tests}"
    " ENVIRONMENT [==[${ENVIRONMENT}]==])\n")
  if(suite IN_LIST display_suites)
    string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES RESOURCE_LOCK display)\n")
  endif()
endforeach()
file(WRITE ${OUT} "${script}")
