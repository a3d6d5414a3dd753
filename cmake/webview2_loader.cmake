# Microsoft's WebView2 loader for the Windows build: WebView2Loader.dll,
# taken from the npm package that tools/windows/package-lock.json pins (its
# Windows x64 files carry it), fetched by `npm ci` into the build tree and
# copied beside the executables that show a web view. The web window binds
# it at run time, so a build without it still links; its windows then report
# the missing loader.
#
# vesnor_copy_webview2_loader(<target>) copies the DLL beside <target>.

set(_vesnor_loader_dir ${CMAKE_BINARY_DIR}/webview2_loader)
set(VESNOR_WEBVIEW2_LOADER_DLL ${_vesnor_loader_dir}/node_modules/webview/bin/windows-amd64/WebView2Loader.dll)
find_program(VESNOR_NPM npm)
if(VESNOR_NPM)
  set(_vesnor_lock ${CMAKE_SOURCE_DIR}/tools/windows/package-lock.json)
  # No package scripts run: only the package's files are wanted.
  add_custom_command(OUTPUT ${VESNOR_WEBVIEW2_LOADER_DLL}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_vesnor_loader_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/tools/windows/package.json ${_vesnor_lock} ${_vesnor_loader_dir}
    COMMAND ${CMAKE_COMMAND} -E chdir ${_vesnor_loader_dir}
      ${VESNOR_NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${VESNOR_WEBVIEW2_LOADER_DLL}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/windows/package.json ${_vesnor_lock}
    COMMENT "Fetching WebView2Loader.dll (npm ci)" VERBATIM)
  add_custom_target(webview2_loader DEPENDS ${VESNOR_WEBVIEW2_LOADER_DLL})
else()
  message(WARNING "npm not found: no WebView2Loader.dll beside the Windows executables")
endif()

function(vesnor_copy_webview2_loader target)
  if(NOT TARGET webview2_loader)
    return()
  endif()
  add_dependencies(${target} webview2_loader)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VESNOR_WEBVIEW2_LOADER_DLL} $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()

# Launcher is declared after the modules; it gets the loader once the whole
# project is read.
function(_vesnor_copy_webview2_loader_to_launcher)
  if(TARGET Launcher)
    vesnor_copy_webview2_loader(Launcher)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _vesnor_copy_webview2_loader_to_launcher)
