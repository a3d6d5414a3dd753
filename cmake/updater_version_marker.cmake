# Writes OUT, the launcher's version marker: the updater_version of the bundle
# IN (a top-level key of its TOML text, "1.0.0" when absent, as the launcher
# reads it) after the text "vesnor-updater-version:", then a NUL and the
# folder the launcher takes its own updates from after
# "vesnor-updater-channel:" ("updater/dev" when the bundle says dev_mode =
# true, else "updater"). The release tool reads both back from the built
# program. A key this script cannot read stops the build.
file(STRINGS ${IN} lines)
set(version "1.0.0")
set(channel "updater")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*\\[\\[?[ \t]*[A-Za-z0-9_.-]+[ \t]*\\]\\]?[ \t]*(#.*)?$")
    break()  # the first table header: later keys are not the bundle's own
  endif()
  if(line MATCHES "^[ \t]*[\"']?dev_mode[\"']?[ \t]*=")
    if(line MATCHES "^[ \t]*dev_mode[ \t]*=[ \t]*true[ \t]*(#.*)?$")
      set(channel "updater/dev")
    elseif(line MATCHES "^[ \t]*dev_mode[ \t]*=[ \t]*false[ \t]*(#.*)?$")
      set(channel "updater")
    else()
      message(FATAL_ERROR "${IN}: cannot read dev_mode from: ${line}")
    endif()
    continue()
  endif()
  if(NOT line MATCHES "^[ \t]*[\"']?updater_version[\"']?[ \t]*=")
    continue()
  endif()
  # Each form on its own: a failed match clears CMAKE_MATCH_1.
  if(line MATCHES "^[ \t]*updater_version[ \t]*=[ \t]*\"([^\"\\\\]*)\"[ \t]*(#.*)?$")
    set(version "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^[ \t]*updater_version[ \t]*=[ \t]*'([^']*)'[ \t]*(#.*)?$")
    set(version "${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "${IN}: cannot read updater_version from: ${line}")
  endif()
endforeach()
# A literal string may hold what a C string must escape.
string(REPLACE "\\" "\\\\" version "${version}")
string(REPLACE "\"" "\\\"" version "${version}")
set(text "// Generated from the bundle by cmake/updater_version_marker.cmake.\n")
string(APPEND text "namespace vesnor::settings {\n")
string(APPEND text "extern const char kUpdaterVersionMarker[];\n")
# One array, so that the channel stays wherever the version is linked in.
string(APPEND text "const char kUpdaterVersionMarker[] = \"vesnor-updater-version:${version}\"\n")
string(APPEND text "    \"\\0vesnor-updater-channel:${channel}\";\n")
string(APPEND text "}  // namespace vesnor::settings\n")
file(WRITE ${OUT} "${text}")
