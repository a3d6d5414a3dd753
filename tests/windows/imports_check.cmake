# The import check must fail, naming the DLL!function, on what Windows 7 SP1
# lacks: a program importing a Windows 8 function and a Windows 8.1 DLL (one
# of whose functions the list names as looked up at run time), and
# Launcher.exe against a list that lost one of its functions or names one as
# looked up at run time.

function(expect_refusal what program list)
  execute_process(COMMAND ${PYTHON} ${CHECK} ${list} ${program}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 1)
    message(FATAL_ERROR "${what}: the check exited with ${rc}, not 1\n${out}\n${err}")
  endif()
  foreach(refusal ${ARGN})
    string(FIND "${err}" "${refusal}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${what}: the check does not say \"${refusal}\"\n${err}")
    endif()
  endforeach()
endfunction()

expect_refusal("a Windows 8 import" ${NEWER} ${LIST}
  "kernel32.dll!GetSystemTimePreciseAsFileTime: a function not on the Windows 7 SP1 list"
  "shcore.dll!GetProcessDpiAwareness: a DLL not on the Windows 7 SP1 list"
  "shcore.dll!GetDpiForMonitor: to be looked up at run time")

# Launcher.exe imports CreateFileW from kernel32.dll.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(READ ${LIST} text)
string(REGEX REPLACE "\nCreateFileW\n" "\n" without "${text}")
if(without STREQUAL text)
  message(FATAL_ERROR "${LIST} has no line CreateFileW to take out")
endif()
file(WRITE ${WORK}/without.txt "${without}")
expect_refusal("a list without CreateFileW" ${LAUNCHER} ${WORK}/without.txt
  "kernel32.dll!CreateFileW: a function not on the Windows 7 SP1 list")

file(WRITE ${WORK}/run_time.txt "${text}\n[looked up at run time]\nKERNEL32.dll!CreateFileW\n")
expect_refusal("CreateFileW named as looked up at run time" ${LAUNCHER} ${WORK}/run_time.txt
  "kernel32.dll!CreateFileW: to be looked up at run time")
