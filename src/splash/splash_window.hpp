#pragma once
// The splash window: a small undecorated window that start-up shows before
// the main window exists. It hosts the built-in splash page, starts the splash
// task once the page has loaded, shows what the task posts, hands the user's
// server pick back to the task, and ends with the update source of the run.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "desktop/web_window.hpp"
#include "splash/splash_events.hpp"

namespace vesnor::splash {

inline constexpr std::uint32_t kSplashWidth = 560;
inline constexpr std::uint32_t kSplashHeight = 400;
inline constexpr desktop::Rgba kSplashBackground{12, 12, 16, 255};
// A page whose load never finishes (a style sheet server that never answers)
// must not keep start-up waiting behind a hidden window.
inline constexpr std::chrono::milliseconds kSplashPageLoadLimit{10000};
// How long the end of the splash waits for its page's first frame on the
// screen: as long as its load may take, since on a machine busy enough to
// hold the first frame back the main window would be as late.
inline constexpr std::chrono::milliseconds kSplashDrawnLimit = kSplashPageLoadLimit;

// What start-up hands to run_splash.
struct SplashArguments {
    const settings::Config* config = nullptr;                   // bundle values already applied
    std::string current_version;                      // the bundle's updater_version
    std::string installed_sha256;                     // clean_update_staging's digest, else empty
    std::string language;                             // the settings' language
    std::string project_name;                         // the bundle's project_name, untrimmed
    std::string preferred_url;                        // the settings' preferred_update_server_url
    std::vector<std::string> mirror_urls;             // update_mirror_urls of the bundle
    std::vector<settings::UpdateMirrorEntry> mirror_entries;    // update_mirror_entries of the bundle
    std::shared_ptr<settings::SharedSettings> settings;         // the one settings record of the run
    // Main-thread work done once the splash has drawn its page on the screen
    // (or ends without), while the splash goes on: start-up makes the main
    // window there. Done earlier, on a loaded machine it held the splash back
    // until the main window was nearly due.
    std::function<void()> meanwhile;
};

// Images of the boot payload (raw file bytes).
struct SplashImages {
    std::string_view logo_png;
    std::string_view background_jpeg;
};
SplashImages built_in_splash_images();

// What tests replace: the window system, the task, the process exit.
struct SplashSeams {
    std::function<base::Result<std::unique_ptr<desktop::EventLoop>>()> create_event_loop;
    std::function<base::Result<std::unique_ptr<desktop::WebWindow>>(desktop::EventLoop&,
                                                               const desktop::WebWindowAttributes&)>
        create_window;
    // Ends the process when the user closes the splash; unset: logs flushed, _Exit.
    std::function<void(int exit_code)> exit_process;
    std::chrono::milliseconds page_load_limit = kSplashPageLoadLimit;
    std::optional<SplashImages> images;   // unset: the built-in ones
    std::optional<std::string> page_html;  // unset: the built-in splash page
    SplashTaskSeams task{};
};

// Shows the splash until its task or the page's "continue" closes it, and
// returns the chosen update source, else the configured update server without
// trailing "/". Errors: the window system's or the view host's. Closing the
// window ends the process with exit code 0. Main thread only.
base::Result<std::string> run_splash(base::rt::Runtime& runtime, const SplashArguments& args, const SplashSeams& seams = {});

// ---------------------------------------------------------------- parts, for tests

struct SplashBrand {
    std::string name;
    std::string badge;  // "NET" or empty
    bool operator==(const SplashBrand&) const = default;
};
SplashBrand splash_brand(std::string_view project_name);

// The compact JSON object handed to SplashUI.boot.
std::string splash_boot_payload(const std::string& language_code, const SplashBrand& brand,
                                const SplashImages& images, const SplashTexts& texts);

// The page script that shows an event (SetStatus, ShowError, ShowServerPicker), else empty.
std::string splash_event_script(const SplashEvent& event);
std::string splash_boot_script(const std::string& boot_payload);

// The event a page message asks for, if any.
std::optional<SplashEvent> splash_event_from_page(const std::string& message);

desktop::WebWindowAttributes splash_window_attributes(const std::string& project_name);
// "{local data}/VesnorLauncher/WebView2Splash", "." standing in for an unknown local data folder.
std::filesystem::path splash_user_data_folder();

// The window side of the splash: handles SplashEvent values, page loads,
// page messages and close requests on the loop's thread.
class SplashHost {
public:
    using StartTask = std::function<void(SplashTaskContext)>;

    SplashHost(desktop::EventLoop& loop, std::string boot_script, SplashTaskContext context, StartTask start_task,
               std::function<void(int)> exit_process);
    SplashHost(const SplashHost&) = delete;  // its handlers hold `this`
    SplashHost& operator=(const SplashHost&) = delete;

    // Installs the view and its callbacks, loads the page, arms the load limit.
    void attach(std::unique_ptr<desktop::WebWindow> view, const std::string& page_html,
                std::chrono::milliseconds page_load_limit);
    // Work for the loop's thread once the page is on the screen, or at the end at the latest.
    void once_drawn(std::function<void()> work) { once_drawn_ = std::move(work); }

    // splash_event_handler for one user event.
    void handle(const SplashEvent& event);
    // on_splash_page_load
    void on_page_load(desktop::PageLoad kind);
    // handle_splash_ipc
    void on_message(const std::string& text);
    void on_close_requested();
    // The page's process ended: load the page again and boot it.
    void on_page_process_ended(const std::string& reason);

    const SplashProxy& proxy() const { return context_.proxy; }
    desktop::WebWindow* view() { return view_.get(); }

private:
    void page_ready();
    void reboot();
    void run_in_view(const std::string& script);
    void close();
    void page_drawn();
    void run_once_drawn();

    desktop::EventLoop& loop_;
    std::string boot_script_;
    SplashTaskContext context_;
    StartTask start_task_;
    std::function<void(int)> exit_process_;
    std::unique_ptr<desktop::WebWindow> view_;
    std::shared_ptr<const SplashProxy::Handler> handler_;
    bool task_started_ = false;
    bool page_loaded_ = false;
    bool shown_before_load_ = false;
    bool reboot_on_load_ = false;
    std::string page_html_;
    std::optional<desktop::TimerId> load_timer_;
    std::string last_view_script_;
    std::function<void()> once_drawn_;
    bool drawn_ = false;
    bool close_waits_ = false;  // the end waits for the first frame (kSplashDrawnLimit at most)
    std::optional<desktop::TimerId> drawn_timer_;
};

}  // namespace vesnor::splash
