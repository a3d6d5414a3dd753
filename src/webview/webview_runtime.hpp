#pragma once
// The start-up step that makes a web-view runtime usable before any window
// exists: on Windows 7/8/8.1 it announces a fixed-version runtime shipped
// beside the executable, provisions a missing runtime on first run (worker
// thread + progress dialog) and accepts only a runtime the system can use.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "webview/webview_install.hpp"

namespace vesnor::webview {

inline constexpr std::string_view kBrowserFolderVariable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
inline constexpr std::string_view kFixedRuntimeFolder = "WebView2Runtime";
inline constexpr std::string_view kFixedRuntimeProgram = "msedgewebview2.exe";
inline constexpr std::string_view kProvisioningInterruptedText = "Установка прервана.";

// What the step takes from the system; tests replace any part.
struct WebView2RuntimeOptions {
    WebView2InstallOptions install{};  // the version query lives in install.platform
    std::function<std::optional<std::filesystem::path>()> executable_path;
    std::function<base::Status(const std::shared_ptr<WebView2InstallState>&, bool legacy)> run_dialog;

    // The running executable's path and the real progress dialog.
    static WebView2RuntimeOptions system();
};

// Start-up's runtime step, on the main thread, with the Windows major version
// (below 10: Windows 7/8/8.1). Success, or the fatal start-up error's text.
base::Status ensure_webview2_runtime(std::uint32_t windows_major);
base::Status ensure_webview2_runtime(std::uint32_t windows_major, const WebView2RuntimeOptions& options);

// The error start-up reports for a provisioning outcome that is not success.
base::Error provisioning_failure(std::string_view detail);

// The final check of a version text: on legacy systems only major 109 passes.
base::Status check_runtime_version(bool legacy, std::string_view version);

}  // namespace vesnor::webview
