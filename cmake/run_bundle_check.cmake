# Runs the Windows build's bundle check under EMULATOR (its words separated
# by "|"): PROGRAM [OPTIONS] BUNDLE, its output in LOG, a file, so that the
# emulator's own server, which outlives the program, holds no pipe of the
# build. Prints the check's lines and fails as the check does.
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} ${OPTIONS} ${BUNDLE}
  INPUT_FILE /dev/null OUTPUT_FILE ${LOG} ERROR_FILE ${LOG}.err RESULT_VARIABLE status)
file(READ ${LOG}.err said)
# The emulator's own notices (a new prefix) are not the check's. A line's
# ";" would split it as a list element: it is set aside meanwhile.
string(ASCII 31 semicolon)
string(REPLACE ";" "${semicolon}" escaped "${said}")
string(REGEX MATCHALL "[^\n]*\n" lines "${escaped}")
set(report "")
foreach(line IN LISTS lines)
  string(REPLACE "${semicolon}" ";" line "${line}")
  string(FIND "${line}" "${BUNDLE}: " at)
  if(at EQUAL 0 OR line MATCHES "^usage: ")
    string(APPEND report "${line}")
  endif()
endforeach()
if(NOT status EQUAL 0)
  if(report STREQUAL "")
    set(report "${said}")
  endif()
  message(FATAL_ERROR "${report}The bundle check failed (${status}).")
endif()
