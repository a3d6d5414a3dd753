# The build's check of the bundle it builds in (src/app/bundle_check_main.cpp),
# run before the launcher is linked: what the launcher would only trip over on
# a player's machine, or not notice at all (a missing release key: it would
# check no signature), stops the build, naming the field. The Windows build
# runs the same program, under Wine.
option(VESNOR_UNSIGNED_DEV_BUILD
  "Development only: a bundle without manifest_public_key passes the bundle check, and the launcher checks no signature"
  OFF)

# vesnor_check_bundle_before(LAUNCHER LIBRARIES...): the check program, linked
# with LIBRARIES, and the step that runs it before LAUNCHER is linked.
function(vesnor_check_bundle_before launcher)
  add_executable(vesnor_check_bundle ${CMAKE_SOURCE_DIR}/src/app/bundle_check_main.cpp)
  target_link_libraries(vesnor_check_bundle PRIVATE ${ARGN})
  get_filename_component(bundle ${VESNOR_BUNDLE_FILE} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
  set(options)
  if(VESNOR_UNSIGNED_DEV_BUILD)
    message(WARNING "VESNOR_UNSIGNED_DEV_BUILD: a launcher built without a release key checks no signature; "
      "never give it to players")
    set(options --allow-no-release-key)
  endif()
  set(stamp ${CMAKE_BINARY_DIR}/bundle_checked.stamp)
  if(CMAKE_CROSSCOMPILING)
    # Through a script: Wine's server outlives the program and would hold
    # the build's output pipe open.
    get_target_property(emulator vesnor_check_bundle CROSSCOMPILING_EMULATOR)
    if(NOT emulator)
      message(FATAL_ERROR "The bundle check needs CMAKE_CROSSCOMPILING_EMULATOR to run on this machine")
    endif()
    string(REPLACE ";" "|" emulator "${emulator}")
    set(run ${CMAKE_COMMAND} "-DEMULATOR=${emulator}" "-DPROGRAM=$<TARGET_FILE:vesnor_check_bundle>"
      "-DOPTIONS=${options}" "-DBUNDLE=${bundle}" "-DLOG=${stamp}.log" -P ${CMAKE_SOURCE_DIR}/cmake/run_bundle_check.cmake)
  else()
    # Only the libraries the check calls are loaded: it runs on every build.
    target_link_options(vesnor_check_bundle PRIVATE -Wl,--as-needed)
    set(run vesnor_check_bundle ${options} ${bundle})
  endif()
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${run}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS vesnor_check_bundle ${bundle} ${CMAKE_SOURCE_DIR}/cmake/run_bundle_check.cmake
    COMMENT "Checking the bundle ${bundle}" VERBATIM)
  add_custom_target(bundle_check ALL DEPENDS ${stamp})
  add_dependencies(${launcher} bundle_check)
endfunction()
