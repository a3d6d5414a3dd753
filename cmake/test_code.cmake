# Test code (the test programs, their support and the child programs) is
# compiled at -O1 in the optimised builds: it is GoogleTest's macros and our
# fixtures, whose -O2 passes took a third of their compile time and bought
# nothing. The code under test keeps the build's own flags in its libraries.
# Every test target calls this: one that reuses another's precompiled header
# must be built at the same level.
function(vesnor_test_code target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
endfunction()
