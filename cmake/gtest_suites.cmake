# Registers CTest tests for the GoogleTest suites of a test binary, found after
# each build by listing the binary's tests: one test per batch of consecutive
# suites of up to 30 tests (see gtest_suites_list.cmake). A test process mostly
# pays for loading the GTK/WebKit libraries (and, under ASan, for its start and
# the leak check at exit), so batches keep that cost off every single suite
# while failures still name their suite and case. A batch is labelled with its
# suites: `ctest -L Suite` runs the batch that holds Suite.
#
# vesnor_add_gtest_suites(<target> TIMEOUT <seconds per test> [ENVIRONMENT <list>]
#                         [DISPLAY_SUITES <suite>...] [FIXTURE <name>]
#                         [EXCLUDE <Suite.Case pattern>...])
# DISPLAY_SUITES run one at a time (CTest resource lock "display"); every
# suite requires the CTest fixture FIXTURE when one is named; the EXCLUDE
# cases are left out of their suite's run. A cross build lists and runs the
# binary through its emulator (Wine).
function(vesnor_add_gtest_suites target)
  cmake_parse_arguments(ARG "" "TIMEOUT;FIXTURE" "ENVIRONMENT;DISPLAY_SUITES;EXCLUDE" ${ARGN})
  string(REPLACE ";" "," display_suites "${ARG_DISPLAY_SUITES}")
  string(REPLACE ";" "," exclude "${ARG_EXCLUDE}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
      -DEXE=$<TARGET_FILE:${target}> -DOUT=${out} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
      -DTIMEOUT=${ARG_TIMEOUT} -DBATCH_TESTS=30 "-DENVIRONMENT=${ARG_ENVIRONMENT}" "-DDISPLAY_SUITES=${display_suites}"
      "-DFIXTURE=${ARG_FIXTURE}" "-DEXCLUDE=${exclude}"
      -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gtest_suites_list.cmake
    BYPRODUCTS ${out}
    VERBATIM)
  # Until the binary is built there is no list; CTest then reports it as not built.
  set(include "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  file(WRITE ${include}
    "if(EXISTS [==[${out}]==])\n"
    "  include([==[${out}]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()
