# The Windows 7 SP1 import check (tools/windows/imports_check.py) as tests of
# the Windows build: Launcher.exe imports only what the list allows, and the
# check itself refuses, naming it, an import the list does not allow.
#
# vesnor_windows7_imports_check() adds them once Launcher exists.

find_program(VESNOR_PYTHON3 python3)

function(vesnor_windows7_imports_check)
  if(NOT VESNOR_PYTHON3)
    message(FATAL_ERROR "python3 not found: the Windows build checks Launcher.exe's imports with it")
  endif()
  set(check ${PROJECT_SOURCE_DIR}/tools/windows/imports_check.py)
  set(list ${PROJECT_SOURCE_DIR}/tools/windows/windows7_imports.txt)
  add_test(NAME windows7_imports COMMAND ${VESNOR_PYTHON3} ${check} ${list} $<TARGET_FILE:Launcher>)

  # A program built to import a Windows 8 function and a Windows 8.1 DLL.
  add_executable(windows8_import ${PROJECT_SOURCE_DIR}/tests/windows/windows8_import.c)
  target_link_libraries(windows8_import PRIVATE shcore)
  add_test(NAME windows7_imports_refused COMMAND ${CMAKE_COMMAND}
    -DPYTHON=${VESNOR_PYTHON3} -DCHECK=${check} -DLIST=${list}
    -DLAUNCHER=$<TARGET_FILE:Launcher> -DNEWER=$<TARGET_FILE:windows8_import>
    -DWORK=${CMAKE_BINARY_DIR}/windows7_imports_refused
    -P ${PROJECT_SOURCE_DIR}/tests/windows/imports_check.cmake)
endfunction()
