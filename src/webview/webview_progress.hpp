#pragma once
// The first-run progress dialog: what it shows and what its Cancel does, as
// functions of the shared install state, and the dialog run on the main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "desktop/progress_dialog.hpp"
#include "webview/webview_install.hpp"

namespace vesnor::webview {

inline constexpr std::string_view kProgressDialogTitle = "Launcher — подготовка первого запуска";
inline constexpr std::string_view kProgressInstructionLegacy = "Подготовка WebView2 109 для Windows 7/8";
inline constexpr std::string_view kProgressInstruction = "Подготовка WebView2 для Windows 10/11";
inline constexpr std::string_view kProgressConnectingText =
    "Подключение к Microsoft… Это требуется только при первом запуске.";
inline constexpr std::string_view kProgressInstallingText =
    "Загрузка и установка WebView2… Лаунчер откроется автоматически.";
inline constexpr std::string_view kProgressCancellingText = "Отмена загрузки…";

desktop::ProgressDialogTexts webview2_dialog_texts(bool legacy);

// Bytes as mebibytes with one digit after a ".", whatever the locale ("12.5").
std::string webview2_megabytes(std::uint64_t bytes);
// min(100, b * 100 / t), a product past 64 bits counting as the largest value; 0 when t is 0.
std::uint32_t webview2_progress_position(std::uint64_t received, std::uint64_t total);

// A timer tick: true when the thread has stored its result and the dialog is
// to close; otherwise `view` gets the content text, bar and Cancel state.
bool webview2_dialog_timer_tick(const WebView2InstallState& state, desktop::ProgressDialogView& view);
// Cancel, Esc or the close box: true lets the dialog close (only once a
// result is there); while downloading it sets cancel, while installing it does nothing.
bool webview2_dialog_cancel_clicked(WebView2InstallState& state);

// Shows the dialog on the calling thread until the provisioning thread has
// stored its result; an error when the dialog cannot be shown.
base::Status run_webview2_progress_dialog(const std::shared_ptr<WebView2InstallState>& state, bool legacy,
                                    const desktop::ProgressDialogHooks& hooks = {});

}  // namespace vesnor::webview
