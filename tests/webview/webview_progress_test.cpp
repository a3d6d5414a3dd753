/*
 * Checks the rules behind the WebView2 progress dialog: which view a state gives, what a Cancel
 * press does and when the dialog may close. The rule tests need no window: make_state builds a
 * state and the tick and Cancel functions run on it directly, returning false to stay open and
 * true to close. The last two tests run the real dialog, with and without a display, and skip
 * themselves where the environment does not fit.
 */
#include "webview/webview_progress.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/env.hpp"

namespace vesnor {
namespace {

using desktop::ProgressDialogView;

// The defaults describe a download that has not begun, so a test names only what differs: {10,
// 100} is still Downloading with no cancel.
struct Snapshot {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    webview::WebView2Phase phase = webview::WebView2Phase::Downloading;
    bool cancel = false;
};

std::shared_ptr<webview::WebView2InstallState> make_state(const Snapshot& s) {
    auto state = std::make_shared<webview::WebView2InstallState>();
    state->bytes_received.store(s.received);
    state->total_bytes.store(s.total);
    state->phase.store(s.phase);
    if (s.cancel) state->cancel.set();
    return state;
}

TEST(WebViewProgressDialog, EachTickShowsTheStateByTheTable) {
    struct Case {
        Snapshot state;
        ProgressDialogView view;
    };
    const auto installing = webview::WebView2Phase::Installing;
    // The rows fix rounding and precedence. 1'400'000 / 1'048'576 is 1.335, shown as 1.3; a zero
    // total drops the second figure and leaves the bar at 0. A set cancel changes the text only
    // while Downloading: in Installing the install text wins, the bar keeps its percentage and the
    // last flag turns false.
    const Case cases[] = {
        {{75'276'268, 150'552'536}, {"Загрузка WebView2 с сервера Microsoft: 71.8 / 143.6 МБ", 50, true}},
        {{0, 0}, {"Загрузка WebView2 с сервера Microsoft: 0.0 МБ", 0, true}},
        {{1'400'000, 0}, {"Загрузка WebView2 с сервера Microsoft: 1.3 МБ", 0, true}},
        {{13'107'200, 0}, {"Загрузка WebView2 с сервера Microsoft: 12.5 МБ", 0, true}},
        {{1'048'576, 1'048'576}, {"Загрузка WebView2 с сервера Microsoft: 1.0 / 1.0 МБ", 100, true}},
        {{10, 150'552'536, webview::WebView2Phase::Downloading, true}, {"Отмена загрузки…", 0, true}},
        {{150'552'536, 150'552'536, installing, true},
         {"Загрузка и установка WebView2… Лаунчер откроется автоматически.", 100, false}},
        {{5, 0, installing}, {"Загрузка и установка WebView2… Лаунчер откроется автоматически.", 0, false}},
    };
    for (const auto& c : cases) {
        auto state = make_state(c.state);
        ProgressDialogView view;
        EXPECT_FALSE(webview::webview2_dialog_timer_tick(*state, view));
        EXPECT_EQ(view, c.view) << c.view.content;
    }
}

TEST(WebViewProgressDialog, BarPositionIsAWholePercentCappedAt100) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t received, total;
        std::uint32_t position;
    };
    // Division truncates: 2 of 3 is 66, and 7 of 5 is 140, cut to 100. A zero total gives 0
    // instead of dividing by zero. For kMax / 50 a wrapped product would fall just under kMax and
    // give 0; the capped one equals kMax and gives 1.
    const Case cases[] = {
        {0, 0, 0},   {5, 0, 0},     {1, 3, 33},      {2, 3, 66},    {99, 100, 99},
        {7, 5, 100}, {kMax, 1, 100}, {kMax / 50, kMax, 1},  // the product does not fit: it counts as the largest value
    };
    for (const auto& c : cases) {
        EXPECT_EQ(webview::webview2_progress_position(c.received, c.total), c.position) << c.received << "/" << c.total;
    }
}

TEST(WebViewProgressDialog, CancelWhileDownloadingAsksTheThreadToStopAndStaysOpen) {
    auto state = make_state({10, 100});
    EXPECT_FALSE(webview::webview2_dialog_cancel_clicked(*state));
    EXPECT_TRUE(state->cancel.is_set());
    ProgressDialogView view;
    // Asking for a stop is not the end: no result is stored yet, so the tick still returns false
    // and only the text changes.
    EXPECT_FALSE(webview::webview2_dialog_timer_tick(*state, view));
    EXPECT_EQ(view.content, "Отмена загрузки…");
    EXPECT_FALSE(webview::webview2_dialog_cancel_clicked(*state));  // a second press changes nothing
    EXPECT_TRUE(state->cancel.is_set());
}

TEST(WebViewProgressDialog, CancelWhileInstallingIsIgnored) {
    auto state = make_state({10, 100, webview::WebView2Phase::Installing});
    EXPECT_FALSE(webview::webview2_dialog_cancel_clicked(*state));
    EXPECT_FALSE(state->cancel.is_set());
}

TEST(WebViewProgressDialog, ClosesOnceTheThreadStoredAResult) {
    for (bool success : {true, false}) {
        auto state = make_state({10, 100, webview::WebView2Phase::Installing});
        // Success and failure close the dialog alike, and a press that comes after the result
        // closes it without setting cancel.
        state->store_result(success ? base::Status{} : base::Status(base::Error("Загрузка отменена.")));
        ProgressDialogView view;
        EXPECT_TRUE(webview::webview2_dialog_timer_tick(*state, view));
        EXPECT_TRUE(webview::webview2_dialog_cancel_clicked(*state));
        EXPECT_FALSE(state->cancel.is_set());
    }
}

TEST(WebViewProgressDialog, TextsPerKind) {
    auto legacy = webview::webview2_dialog_texts(true);
    EXPECT_EQ(legacy.title, "Launcher — подготовка первого запуска");
    EXPECT_EQ(legacy.instruction, "Подготовка WebView2 109 для Windows 7/8");
    EXPECT_EQ(legacy.content, "Подключение к Microsoft… Это требуется только при первом запуске.");
    auto current = webview::webview2_dialog_texts(false);
    EXPECT_EQ(current.instruction, "Подготовка WebView2 для Windows 10/11");
    EXPECT_EQ(current.content, legacy.content);
}

// The real dialog under a display: it appears, draws the state, and closes
// by itself on the tick after the result is stored.
TEST(WebViewProgressDialogWindow, AppearsDrawsAndClosesWhenTheStateSaysDone) {
    if (!platform::get_env_nonempty("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    auto state = make_state({75'276'268, 150'552'536});
    bool shown = false;
    std::vector<ProgressDialogView> drawn;
    desktop::ProgressDialogHooks hooks;
    hooks.shown = [&] { shown = true; };
    // The hook plays the installing thread: the first drawing switches the phase, the second
    // stores a result. The next tick then closes without drawing, so exactly two views are
    // recorded. Without a stored result the dialog would stay open and the test would hang.
    hooks.drawn = [&](const ProgressDialogView& view) {
        drawn.push_back(view);
        if (drawn.size() == 1) state->phase.store(webview::WebView2Phase::Installing);
        if (drawn.size() == 2) state->store_result(base::Status{});
    };
    base::Status status = webview::run_webview2_progress_dialog(state, false, hooks);
    ASSERT_TRUE(status.ok()) << status.error().chain();
    EXPECT_TRUE(shown);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0], (ProgressDialogView{"Загрузка WebView2 с сервера Microsoft: 71.8 / 143.6 МБ", 50, true}));
    EXPECT_EQ(drawn[1],
              (ProgressDialogView{"Загрузка и установка WebView2… Лаунчер откроется автоматически.", 50, false}));
}

TEST(WebViewProgressDialogWindow, WithoutADisplayTheDialogReportsAFailure) {
    // Either variable can lead to a working display, so both must be absent before a failure can
    // be expected.
    if (platform::get_env_nonempty("DISPLAY") || platform::get_env_nonempty("WAYLAND_DISPLAY")) {
        GTEST_SKIP() << "a display is present";
    }
    auto state = make_state({});
    EXPECT_FALSE(webview::run_webview2_progress_dialog(state, true).ok());
}

}  // namespace
}  // namespace vesnor
