/*
 * Turns the shared install state into what the progress dialog shows, and its Cancel into a
 * request to the worker. Each timer tick reads the atomics afresh and rewrites the view, so
 * nothing is cached between ticks. A stored result is what lets the dialog close, through a tick
 * or a cancel click; cancelling merely sets a flag, and the dialog stays open until the worker has
 * reported.
 */
#include "webview/webview_progress.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace vesnor::webview {
namespace {

std::string content_text(const WebView2InstallState& state) {
    const std::uint64_t received = state.bytes_received.load();
    const std::uint64_t total = state.total_bytes.load();
    // Tested before the cancel flag: a cancel set just as installation begins must not leave the
    // cancelling text up.
    if (state.phase.load() == WebView2Phase::Installing) return std::string(kProgressInstallingText);
    if (state.cancel.is_set()) return std::string(kProgressCancellingText);
    if (total != 0) {
        return fmt::format("Загрузка WebView2 с сервера Microsoft: {} / {} МБ", webview2_megabytes(received),
                           webview2_megabytes(total));
    }
    return fmt::format("Загрузка WebView2 с сервера Microsoft: {} МБ", webview2_megabytes(received));
}

class DialogHandler final : public desktop::ProgressDialogHandler {
public:
    explicit DialogHandler(WebView2InstallState& state) : state_(state) {}
    bool on_timer(desktop::ProgressDialogView& view) override { return webview2_dialog_timer_tick(state_, view); }
    bool on_cancel() override { return webview2_dialog_cancel_clicked(state_); }

private:
    // Not owned; the state must outlive the handler.
    WebView2InstallState& state_;
};

}  // namespace

desktop::ProgressDialogTexts webview2_dialog_texts(bool legacy) {
    return {std::string(kProgressDialogTitle),
            std::string(legacy ? kProgressInstructionLegacy : kProgressInstruction),
            std::string(kProgressConnectingText)};
}

std::string webview2_megabytes(std::uint64_t bytes) {
    return fmt::format("{:.1f}", static_cast<double>(bytes) / 1'048'576.0);
}

std::uint32_t webview2_progress_position(std::uint64_t received, std::uint64_t total) {
    if (total == 0) return 0;
    std::uint64_t product = 0;
    // Without the check a wrapped product would make the bar jump back.
    if (__builtin_mul_overflow(received, std::uint64_t{100}, &product)) {
        product = std::numeric_limits<std::uint64_t>::max();
    }
    // Division truncates, so 100 appears only once received reaches total: 37,638,134 of
    // 150,552,536 gives 25. The cap also keeps the narrowing cast lossless.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(100, product / total));
}

bool webview2_dialog_timer_tick(const WebView2InstallState& state, desktop::ProgressDialogView& view) {
    // On this path the view is left untouched.
    if (state.has_result()) return true;
    view.content = content_text(state);
    view.bar_position = webview2_progress_position(state.bytes_received.load(), state.total_bytes.load());
    view.cancel_enabled = state.phase.load() == WebView2Phase::Downloading;
    return false;
}

bool webview2_dialog_cancel_clicked(WebView2InstallState& state) {
    if (state.has_result()) return true;
    // The dialog never closes while the thread runs; once installing, cancel has no effect.
    if (state.phase.load() == WebView2Phase::Downloading) state.cancel.set();
    return false;
}

base::Status run_webview2_progress_dialog(const std::shared_ptr<WebView2InstallState>& state, bool legacy,
                                    const desktop::ProgressDialogHooks& hooks) {
    // Lives on this stack frame, with the state kept alive by the caller's shared pointer.
    DialogHandler handler(*state);
    return desktop::run_progress_dialog(webview2_dialog_texts(legacy), handler, hooks);
}

}  // namespace vesnor::webview
