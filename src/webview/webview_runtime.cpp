#include "webview/webview_runtime.hpp"

#include <fmt/format.h>

#include <string>
#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "platform/env.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "webview/webview_progress.hpp"

namespace vesnor::webview {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLegacyHint =
    "Установите Microsoft Edge WebView2 Runtime 109 (x64) либо разместите распакованный Fixed Version Runtime 109 "
    "в папке WebView2Runtime рядом с Launcher.exe. В этой папке должен находиться msedgewebview2.exe.";
constexpr std::string_view kHint = "Установите Microsoft Edge WebView2 Runtime с сайта Microsoft.";

const char* browser_folder_variable() { return kBrowserFolderVariable.data(); }

bool browser_folder_set() { return platform::get_env_nonempty(browser_folder_variable()).has_value(); }

// Windows 7/8/8.1: a runtime shipped beside the executable is announced unless the variable already names one.
base::Status announce_fixed_runtime(const WebView2RuntimeOptions& options) {
    auto exe = options.executable_path();
    if (!exe || browser_folder_set()) return {};
    const fs::path dir = exe->parent_path();
    if (dir.empty()) return {};
    const fs::path candidate = dir / platform::utf8_path(kFixedRuntimeFolder);
    std::error_code ec;
    if (!fs::is_regular_file(candidate / platform::utf8_path(kFixedRuntimeProgram), ec)) return {};
    const std::string text = platform::path_utf8_lossy(candidate);
    if (!platform::set_env(browser_folder_variable(), text)) {
        return base::Error(fmt::format("Не удалось задать переменную окружения {}.", kBrowserFolderVariable));
    }
    core::log::info(kWebViewLogTarget, fmt::format("WebView2 Fixed Version: {}", text));
    return {};
}

// Worker thread plus dialog; the result is taken out once the thread has ended.
base::Status provision(bool legacy, const WebView2RuntimeOptions& options) {
    auto state = std::make_shared<WebView2InstallState>();
    std::thread worker;
    try {
        worker = std::thread([state, legacy, install = options.install] {
            install_webview2_runtime(state, legacy, install);
        });
    } catch (const std::system_error& e) {
        return base::Error(fmt::format("Не удалось запустить поток установки WebView2: {}", e.what()));
    }
    base::Status dialog = options.run_dialog(state, legacy);
    if (!dialog) state->cancel.set();  // the thread stops as soon as it can
    worker.join();  // always ends: the download stops within 100 ms of cancel, the installer wait is bounded
    if (!dialog) return dialog;

    std::optional<base::Status> result = state->take_result();
    if (!result) return provisioning_failure(kProvisioningInterruptedText);
    if (!*result) return provisioning_failure(result->error().chain());
    return {};
}

}  // namespace

WebView2RuntimeOptions WebView2RuntimeOptions::system() {
    WebView2RuntimeOptions o;
    o.executable_path = &platform::executable_path;
    o.run_dialog = [](const std::shared_ptr<WebView2InstallState>& state, bool legacy) {
        return run_webview2_progress_dialog(state, legacy);
    };
    return o;
}

base::Error provisioning_failure(std::string_view detail) {
    return base::Error(fmt::format("Не удалось подготовить WebView2.\n\n{}\n\nПовторите запуск лаунчера. Если ошибка "
                             "повторяется, передайте текст ошибки в поддержку.",
                             detail));
}

base::Status check_runtime_version(bool legacy, std::string_view version) {
    if (!legacy || is_webview2_version_usable(legacy, version)) return {};
    return base::Error(fmt::format(
        "На Windows 7/8/8.1 требуется Microsoft Edge WebView2 Runtime 109 (x64). Обнаружена версия {}.\n\n"
        "Установите Runtime 109 либо разместите распакованный Fixed Version Runtime 109 в папке WebView2Runtime "
        "рядом с Launcher.exe. Проверьте также WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, если она задана.",
        version));
}

base::Status ensure_webview2_runtime(std::uint32_t windows_major) {
    return ensure_webview2_runtime(windows_major, WebView2RuntimeOptions::system());
}

base::Status ensure_webview2_runtime(std::uint32_t windows_major, const WebView2RuntimeOptions& options) {
    const bool legacy = windows_major < 10;
    if (legacy) {
        if (auto announced = announce_fixed_runtime(options); !announced) return announced;
    }

    const auto& query = options.install.platform.query_version;
    if (!query() && !browser_folder_set()) {
        // A build without a package for this system has nothing to download: the report below then
        // tells the player how to install the runtime, where a download would only fail.
        if (has_webview2_package(legacy, options.install.settings)) {
            if (auto provisioned = provision(legacy, options); !provisioned) return provisioned;
        } else {
            core::log::warn(kWebViewLogTarget, "WebView2 не найден, а пакет WebView2 для этой системы в сборке не задан");
        }
    }
    // The final answer is always a fresh one: the runtime may have come or gone since the first.
    const auto version = query();
    if (!version) {
        return base::Error(fmt::format("Не найден WebView2 Runtime для интерфейса лаунчера.\n\n{}\n\n{}",
                                 legacy ? kLegacyHint : kHint, version.error().chain()));
    }
    if (auto accepted = check_runtime_version(legacy, *version); !accepted) return accepted;
    core::log::info(kWebViewLogTarget, fmt::format("WebView2 Runtime: {}", *version));
    return {};
}

}  // namespace vesnor::webview
