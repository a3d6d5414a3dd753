#pragma once
// Starting the WebView2 runtime for one window: the environment through the
// loader, then the view's controller in the window. Both answer
// asynchronously on this thread's messages, so the calls here pump them
// until the answer comes (or a bound passes).

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "base/error.hpp"
#include "platform/windows/com_ref.hpp"
#include "desktop/windows/webview2_api.hpp"

namespace vesnor::desktop::win {

// How long the runtime may take to start before the window gives up.
inline constexpr std::chrono::seconds kWebView2StartBound{60};

// Pumps this thread's messages until `done()` holds; an error when
// `bound` passes first or the thread is asked to quit.
base::Status pump_messages_until(const std::function<bool()>& done, std::chrono::milliseconds bound);

// The runtime's environment for one user-data folder, through the loader at
// `loader`. Errors: the loader cannot be bound, no runtime is installed, it
// refuses or does not answer in time. No window is needed yet, so a missing
// runtime is found before any window shows.
base::Result<platform::win::ComRef<wv2::ICoreWebView2Environment>> start_webview2_environment(const std::filesystem::path& loader,
                                                                         const std::filesystem::path& user_data_folder);

// The controller of a new view in `parent`.
base::Result<platform::win::ComRef<wv2::ICoreWebView2Controller>> start_webview2_controller(wv2::ICoreWebView2Environment* environment,
                                                                       HWND parent);

}  // namespace vesnor::desktop::win
