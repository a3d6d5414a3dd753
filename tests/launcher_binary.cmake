# Starts the launcher binary in a scratch working directory with its own
# per-user folders and no display: a normal start ends with code 0 after
# logging its first and last lines, and leaves no failure report behind.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/roaming ${WORK}/local)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
          APPDATA=${WORK}/roaming LOCALAPPDATA=${WORK}/local ${LAUNCHER}
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "launcher exited with ${rc}\n${out}\n${err}")
endif()
if(NOT out MATCHES "^[0-9][0-9]:[0-9][0-9]:[0-9][0-9] \\[INFO\\] Апдейтер запущен\\.\\.\\.\n")
  message(FATAL_ERROR "first line is not the start line:\n${out}")
endif()
if(NOT out MATCHES "\\[INFO\\] Выход\\.\n$")
  message(FATAL_ERROR "last line is not the exit line:\n${out}")
endif()
if(EXISTS ${WORK}/fatal_error.txt OR EXISTS ${WORK}/panic.txt)
  message(FATAL_ERROR "a failure report was written:\n${out}\n${err}")
endif()
