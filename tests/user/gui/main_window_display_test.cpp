// The main window on the real window system (Xvfb in CI) with the page built
// into the program: it boots, shows itself, and the page's Play button puts
// `Play` on the command channel; a link click leaves the page where it is.

#ifndef _WIN32

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/runtime.hpp"
#include "support/gtk_wait.hpp"
#include "support/test_files.hpp"
#include "user/gui/main_window.hpp"

using namespace vesnor;
using namespace vesnor::gui;
namespace vt = vesnor::testing;

namespace {

// Clicks the Play button only when it is really on screen; a click from the
// page posts "start_game" exactly as a player's would.
constexpr const char* kClickPlay =
    "(function(){var b=document.getElementById('btn-play-game');"
    "if(b&&b.getClientRects().length&&getComputedStyle(b).visibility!=='hidden')b.click();})();";

// A link that would navigate the view if the host let it.
constexpr const char* kClickLink =
    "(function(){var a=document.createElement('a');a.href='https://example.invalid/away';"
    "document.body.appendChild(a);a.click();})();";

constexpr const char* kPostExit = "window.ipc.postMessage(JSON.stringify({cmd:'exit'}));";

struct DisplayRun {
    vt::TempDir dir;
    vt::ScopedEnv env{"APPDATA", (dir.path() / "roaming").string()};
    std::pair<UiEventSender, UiEventReceiver> ui = rt::channel<UiEvent>();
    std::pair<CommandSender, CommandReceiver> commands = rt::channel<ControllerCommand>();
    MainWindowArgs args;
    MainWindowSeams seams;
    platform::EventLoop* loop = nullptr;
    platform::WebWindow* window = nullptr;
    std::vector<ControllerCommand> received;
    std::optional<int> exit_code;

    DisplayRun() {
        env.set("LOCALAPPDATA", (dir.path() / "local").string());
        args.ui_events = ui.first;
        args.commands = commands.first;
        args.settings = std::make_shared<SharedSettings>(LauncherSettings{});
        args.bundle.project_name = "Vesnor Display Test";
        args.bundle.site_url = "";
        args.version_text = "v1.0.0";
        args.update_source = "";
        seams.window_state_file = dir.path() / "state.toml";
        seams.design_base = dir.path();
        seams.create_loop = [this]() -> Result<std::unique_ptr<platform::EventLoop>> {
            auto made = platform::create_event_loop();
            if (made) loop = made.value().get();
            return made;
        };
        seams.create_window = [this](platform::EventLoop& l, const platform::WebWindowAttributes& a)
            -> Result<std::unique_ptr<platform::WebWindow>> {
            auto made = platform::create_web_window(l, a);
            if (made) {
                window = made.value().get();
                drive();
            }
            return made;
        };
        seams.exit_process = [this](int code) { exit_code = code; };
        // No feeds address is set, so the loads end at once; inline keeps no thread past the test.
        seams.start_thread = [](std::function<void()> body) { body(); };
    }

    bool has_play() const {
        for (const auto& c : received)
            if (std::holds_alternative<command::Play>(c)) return true;
        return false;
    }
    bool has_exit() const {
        for (const auto& c : received)
            if (std::holds_alternative<command::Exit>(c)) return true;
        return false;
    }

    // Polls on the loop's own timer: once the page has booted and shown the
    // window, click a link, later Play; once Play arrived, ask to exit. A
    // safety timer ends a run that would hang.
    void drive() {
        loop->call_every(50, [this] {
            while (auto r = commands.second.try_receive()) received.push_back(std::move(*r.value));
            if (!window->is_visible()) return;
            ++ticks_shown;
            if (ticks_shown == 1) window->evaluate_script(kClickLink);
            // Well after the link click: a view that had navigated away has no Play button.
            if (ticks_shown == 10) window->evaluate_script(kClickPlay);
            if (has_play() && !exit_asked) {
                window->evaluate_script(kPostExit);
                exit_asked = true;
            }
        });
        loop->call_after(90'000, [this] { loop->quit(99); });
    }

    Status run() {
        args.ui_events_rx = std::move(ui.second);
        auto status = run_main_window(std::move(args), seams);
        while (auto r = commands.second.try_receive()) received.push_back(std::move(*r.value));
        return status;
    }

    int ticks_shown = 0;
    bool exit_asked = false;
};

}  // namespace

TEST(MainWindowDisplay, BuiltInPageBootsShowsAndPlayReachesTheController) {
    if (!test::have_display()) GTEST_SKIP() << "window test: no display (set DISPLAY, e.g. under Xvfb)";
    DisplayRun run;
    ASSERT_TRUE(run.run());
    ASSERT_TRUE(run.exit_code.has_value());
    EXPECT_EQ(*run.exit_code, 0) << "99: the page never booted, or Play never arrived";
    EXPECT_TRUE(run.has_play());
    EXPECT_TRUE(run.has_exit());
}

#endif
