# Starts Launcher.exe under Wine (EMULATOR) in a scratch working folder, with
# no display and no web-view runtime: the runtime folder variable names an
# empty folder, so the check fails at once and nothing is downloaded. Start-up
# must reach the runtime check, log it between its first and last lines, write
# the failure report naming the missing runtime, and end with exit code 1;
# never a crash or a panic report.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/no-runtime)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
          WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=${WORK}/no-runtime ${EMULATOR} ${LAUNCHER}
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 100)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "Launcher.exe exited with ${rc}\n${out}\n${err}")
endif()
if(EXISTS ${WORK}/panic.txt)
  message(FATAL_ERROR "a panic report was written:\n${out}\n${err}")
endif()
if(NOT EXISTS ${WORK}/fatal_error.txt)
  message(FATAL_ERROR "no failure report was written:\n${out}\n${err}")
endif()
# The log: its first and last lines around the fatal report of the check.
if(NOT out MATCHES "^[0-9:]+ \\[INFO\\] Апдейтер запущен\\.\\.\\.\n" OR NOT out MATCHES "\\[INFO\\] Выход\\.\n$")
  message(FATAL_ERROR "the log does not start and end as the launcher's does:\n${out}")
endif()
if(NOT err MATCHES "\\[ERROR\\] КРИТИЧЕСКАЯ ОШИБКА: Не найден WebView2 Runtime для интерфейса лаунчера\\.")
  message(FATAL_ERROR "the log does not report the missing runtime:\n${err}")
endif()
file(READ ${WORK}/fatal_error.txt report)
if(NOT report MATCHES "^Не найден WebView2 Runtime для интерфейса лаунчера\\.\n\nУстановите Microsoft Edge WebView2 Runtime")
  message(FATAL_ERROR "the failure report does not name the missing runtime:\n${report}")
endif()
