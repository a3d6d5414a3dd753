# Run after a test binary is built (see gtest_suites.cmake): lists its tests
# and writes one add_test() per batch of suites to OUT.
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
string(REPLACE "," ";" exclude "${EXCLUDE}")
set(command "")
foreach(part IN LISTS EMULATOR ITEMS ${EXE})
  string(APPEND command "[==[${part}]==] ")
endforeach()
# Suites run in batches of consecutive suites, up to BATCH_TESTS tests each: a
# process start costs about half a second of CPU natively (the GTK/WebKit
# libraries' relocations), more than a second under ASan and Wine, so a
# process per suite cost more than many suites' tests. The display suites
# make batches of their own. A batch is named by its first and last suites
# ("First..Last") and labelled with all of its suites: `ctest -L Suite`.
set(plain)
set(on_display)
foreach(suite IN LISTS suites)
  # A disabled suite runs nothing, and disabled tests are not run or counted.
  if(suite MATCHES "(^|/)DISABLED_" OR count_${suite} EQUAL 0)
    continue()
  endif()
  if(suite IN_LIST display_suites)
    list(APPEND on_display "${suite}")
  else()
    list(APPEND plain "${suite}")
  endif()
endforeach()

set(batches)
set(n 0)
# Appends to `batches` the batches of the suites named, each batch's suites in
# batch_<n>_suites, its test count in batch_<n>_tests and DISPLAY in batch_<n>_display.
macro(_batch_suites list display)
  set(open_tests 0)
  foreach(suite IN LISTS ${list})
    math(EXPR after "${open_tests} + ${count_${suite}}")
    if(open_tests EQUAL 0 OR after GREATER BATCH_TESTS)
      math(EXPR n "${n} + 1")
      list(APPEND batches ${n})
      set(batch_${n}_suites)
      set(batch_${n}_display ${display})
      set(after ${count_${suite}})
    endif()
    list(APPEND batch_${n}_suites "${suite}")
    set(batch_${n}_tests ${after})
    set(open_tests ${after})
  endforeach()
endmacro()
_batch_suites(plain NO)
_batch_suites(on_display YES)

set(script "")
foreach(batch IN LISTS batches)
  set(tests ${batch_${batch}_tests})
  math(EXPR timeout "${TIMEOUT} * ${tests}")
  if(timeout GREATER 1800)
    set(timeout 1800)
  endif()
  # The batch's suites, then the cases left out ("Suite.Case" patterns naming one of them).
  set(positive)
  set(negative)
  foreach(suite IN LISTS batch_${batch}_suites)
    list(APPEND positive "${suite}.*")
    foreach(pattern IN LISTS exclude)
      if(pattern MATCHES "^([^.]*)\\." AND CMAKE_MATCH_1 STREQUAL suite)
        list(APPEND negative "${pattern}")
      endif()
    endforeach()
  endforeach()
  list(JOIN positive ":" filter)
  if(negative)
    list(JOIN negative ":" negative)
    string(APPEND filter "-${negative}")
  endif()
  list(GET batch_${batch}_suites 0 name)
  list(GET batch_${batch}_suites -1 last)
  if(NOT last STREQUAL name)
    string(APPEND name "..${last}")
  endif()
  list(JOIN batch_${batch}_suites ";" labels)
  # The display batches run one after another (a lock): they start first, so
  # that the other tests run beside them rather than the last one alone at the end.
  set(cost ${tests})
  if(batch_${batch}_display)
    math(EXPR cost "${tests} + 1000")
  endif()
  string(APPEND script
    "add_test([==[${name}]==] ${command}[==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${timeout} COST ${cost}"
    " ENVIRONMENT [==[${ENVIRONMENT}]==] LABELS [==[${labels}]==])\n")
  if(batch_${batch}_display)
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES RESOURCE_LOCK display)\n")
  endif()
  if(FIXTURE)
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES FIXTURES_REQUIRED [==[${FIXTURE}]==])\n")
  endif()
endforeach()
file(WRITE ${OUT} "${script}")
