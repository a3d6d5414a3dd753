#pragma once
// The main window: one web view showing the main page, its event loop on the
// main thread, the window's own events, the 50 ms tick that drives the UI
// pump, and the end of the process when the loop ends.
//
// Log target "Launcher::gui".

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "desktop/web_window.hpp"
#include "settings/bundle.hpp"
#include "controller/context.hpp"
#include "gui/feeds.hpp"
#include "gui/page_commands.hpp"
#include "gui/page_crashes.hpp"
#include "settings/settings.hpp"

namespace vesnor::gui {

// What start-up hands the main window, in the order it hands them.
struct MainWindowArgs {
    controller::UiEventReceiver ui_events_rx;
    controller::UiEventSender ui_events;
    controller::CommandSender commands;
    base::rt::Runtime* runtime = nullptr;  // for the self-update task
    std::shared_ptr<settings::SharedSettings> settings;
    settings::LauncherBundle bundle;
    std::optional<settings::PreviewAssets> preview_assets;
    bool preview_mode = false;
    bool server_panel = false;
    std::string version_text;
    std::shared_ptr<controller::ServersPanelWakeup> servers_wakeup;
    std::string update_source;
};

// What tests replace: the window system, threads, the end of the process.
// A page that stays hidden longer than this after the window was made is shown anyway.
inline constexpr std::uint32_t kShowAnywayMs = 10'000;
inline constexpr std::uint32_t kTickMs = 50;

struct MainWindowSeams {
    std::function<base::Result<std::unique_ptr<desktop::EventLoop>>()> create_loop;
    std::function<base::Result<std::unique_ptr<desktop::WebWindow>>(desktop::EventLoop&,
                                                              const desktop::WebWindowAttributes&)>
        create_window;
    // Ends the process with the loop's exit code; by default the logs and
    // standard streams are flushed and the process ends at once (_exit), so no
    // static destructor runs under live worker threads.
    std::function<void(int exit_code)> exit_process;
    // Runs a feeds load or the design watcher's body on a thread of its own.
    std::function<void(std::function<void()>)> start_thread;
    FeedOptions feeds;
    std::optional<std::filesystem::path> window_state_file;  // default: window_state_path()
    std::filesystem::path design_base;                       // default: the working directory
    std::chrono::milliseconds design_poll{450};
    // Replaces the page (tests give a tiny page of their own).
    std::optional<std::string> page_html;
    // Host services of the page commands that tests replace (folder dialog, browser...).
    std::function<void(PageCommandHost&)> adjust_host;
    // The clock that times the ends of the page's process.
    std::function<PageCrashes::Clock::time_point()> now;
    // Asks whether to load a page that keeps ending again (true) or to close
    // the launcher; by default a native message box.
    std::function<bool(const CrashMessage&)> ask_after_crashes;
    // How long a window whose page has not loaded stays hidden.
    std::chrono::milliseconds show_anyway{kShowAnywayMs};
};

// What the main page is chosen from; start-up knows it before the splash.
struct MainPageInputs {
    settings::LauncherBundle bundle;
    std::optional<settings::PreviewAssets> preview_assets;
    bool preview_mode = false;
};

// The window and its view made ahead of run_main_window: hidden, its page
// loading while the splash runs, so that the window can show as soon as the
// splash has closed. Only run_main_window uses what it holds; dropped
// unused, the window goes unseen.
class PreparedMainWindow {
public:
    struct Parts;
    explicit PreparedMainWindow(std::unique_ptr<Parts> parts);
    PreparedMainWindow(PreparedMainWindow&&) noexcept;
    PreparedMainWindow& operator=(PreparedMainWindow&&) noexcept;
    ~PreparedMainWindow();

    Parts& parts() { return *parts_; }

private:
    std::unique_ptr<Parts> parts_;
};

// Makes the event loop, the hidden window with its saved geometry and the
// view, and starts loading the page. Errors: the window system's or the view
// host's, which start-up reports once the splash has ended.
base::Result<PreparedMainWindow> prepare_main_window(const MainPageInputs& inputs, MainWindowSeams seams = {});

// Builds the window and runs its loop. Returns only when the window or its
// view cannot be built; otherwise the process ends with the loop's exit code
// (through seams.exit_process, after which this returns success in tests).
base::Status run_main_window(MainWindowArgs args, MainWindowSeams seams = {});
// The same with the window made ahead; its page may have loaded meanwhile.
base::Status run_main_window(MainWindowArgs args, PreparedMainWindow prepared);

}  // namespace vesnor::gui
