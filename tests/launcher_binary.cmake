# Starts the launcher binary in a scratch working directory with its own
# per-user folders and no display: start-up runs up to its first window, which
# cannot be built there, and ends with the fatal report and exit code 1 after
# logging its first and last lines.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/roaming ${WORK}/local ${WORK}/home)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
          APPDATA=${WORK}/roaming LOCALAPPDATA=${WORK}/local HOME=${WORK}/home ${LAUNCHER}
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "launcher exited with ${rc}\n${out}\n${err}")
endif()
if(NOT out MATCHES "^[0-9][0-9]:[0-9][0-9]:[0-9][0-9] \\[INFO\\] Апдейтер запущен\\.\\.\\.\n")
  message(FATAL_ERROR "first line is not the start line:\n${out}")
endif()
if(NOT out MATCHES "\\[INFO\\] Выход\\.\n$")
  message(FATAL_ERROR "last line is not the exit line:\n${out}")
endif()
if(NOT EXISTS ${WORK}/fatal_error.txt)
  message(FATAL_ERROR "no failure report was written:\n${out}\n${err}")
endif()
if(EXISTS ${WORK}/panic.txt)
  message(FATAL_ERROR "a panic report was written:\n${out}\n${err}")
endif()
