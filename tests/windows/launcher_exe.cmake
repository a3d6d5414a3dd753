# Starts Launcher.exe under Wine (EMULATOR) in a scratch working folder, with
# no display and no web-view runtime: the runtime folder variable names an
# empty folder, so the check fails at once and nothing is downloaded. Start-up
# must reach the runtime check, log it between its first and last lines, write
# the failure report naming the missing runtime, and end with exit code 1;
# never a crash or a panic report.
#
# Then as a player on Windows 7 meets it first (Wine reports 6.1.7601): no
# variable, no WebView2Runtime folder beside the executable, no runtime in the
# prefix. A build without a pinned runtime package provisions nothing there:
# the report is the missing runtime's, with the hint for Windows 7/8/8.1.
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

# The Windows 7 player: no variable, no WebView2Runtime folder.
get_filename_component(launcher_dir ${LAUNCHER} DIRECTORY)
if(EXISTS ${launcher_dir}/WebView2Runtime)
  message(FATAL_ERROR "${launcher_dir}/WebView2Runtime must not exist for this test")
endif()
file(REMOVE_RECURSE ${WORK}/first-run)
file(MAKE_DIRECTORY ${WORK}/first-run)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
          ${EMULATOR} ${LAUNCHER}
  WORKING_DIRECTORY ${WORK}/first-run RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 100)
if(NOT rc EQUAL 1 OR EXISTS ${WORK}/first-run/panic.txt OR NOT EXISTS ${WORK}/first-run/fatal_error.txt)
  message(FATAL_ERROR "first run: Launcher.exe exited with ${rc}, without its failure report or with a panic\n${out}\n${err}")
endif()
if(NOT "${out}${err}" MATCHES "пакет WebView2 для этой системы в сборке не задан")
  message(FATAL_ERROR "first run: the log does not say why nothing was provisioned:\n${out}\n${err}")
endif()
file(READ ${WORK}/first-run/fatal_error.txt report)
set(hint "Установите Microsoft Edge WebView2 Runtime 109 (x64) либо разместите распакованный Fixed Version Runtime 109 в папке WebView2Runtime рядом с Launcher.exe. В этой папке должен находиться msedgewebview2.exe.")
string(FIND "${report}" "Не найден WebView2 Runtime для интерфейса лаунчера.\n\n${hint}\n\n" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "first run: the failure report is not the missing runtime's with the Windows 7/8/8.1 hint:\n${report}")
endif()
