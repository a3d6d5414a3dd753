// The web window's WebView2 side under Wine, against the stand-in runtime
// (webview_standin/): the environment and controller, the settings, bounds
// and visibility, the page's message bridge, navigation, script calls, the
// process-failed, new-window and download handlers and the memory target.
// Each case ends by closing the window and checking that the host let go of
// every object the stand-in made and every handler it gave it.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "desktop/web_window.hpp"
#include "desktop/windows/web_window_create.hpp"
#include "desktop/windows/webview2_start.hpp"
#include "platform/env.hpp"
#include "support/test_files.hpp"
#include "windows/standin_log.hpp"

using namespace vesnor;
using namespace vesnor::platform;
using vesnor::testing::ScopedEnv;
using vesnor::testing::StandInLog;
using vesnor::testing::TempDir;
namespace fs = std::filesystem;

namespace standin_host_test {

struct StandInCounts {
    long objects = -1;
    long handlers_held = -1;
};

// What the stand-in still has alive, asked of the stand-in loaded in this process.
StandInCounts standin_counts() {
    StandInCounts counts;
    // The module the window loaded, as the window loads it.
    HMODULE module = LoadLibraryExW(vesnor::testing::standin_loader().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) return counts;
    using CountsFn = void (*)(long*, long*);
    auto read = reinterpret_cast<CountsFn>(reinterpret_cast<void*>(GetProcAddress(module, "StandInCounts")));
    if (read != nullptr) read(&counts.objects, &counts.handlers_held);
    FreeLibrary(module);
    return counts;
}

bool pump_until(const std::function<bool()>& done) {
    return desktop::win::pump_messages_until(done, std::chrono::seconds(20)).ok();
}

// What the window reported through its callbacks.
struct Reported {
    std::vector<std::string> messages;
    std::vector<desktop::PageLoad> loads;
    std::vector<std::string> new_windows;
    std::vector<std::string> process_ends;

    std::size_t finished() const {
        return static_cast<std::size_t>(std::count(loads.begin(), loads.end(), desktop::PageLoad::Finished));
    }
};

constexpr const char* kPage = "<!doctype html><title>stand-in page</title><p>page";

class WebViewHostStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_STANDIN_DISPLAY();
        fresh_run("first");
        env_.set("VESNOR_STANDIN_REFUSE", std::nullopt);
        env_.set("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);
        attributes_.title = "stand-in window";
        attributes_.inner_size_logical = {640, 400};
        attributes_.background = {25, 30, 40, 255};
        attributes_.user_data_folder = dir_.path() / "WebView2";
    }

    // The stand-in starts over with a log and scenario of their own (its
    // names too: the next view is view1 again).
    void fresh_run(const std::string& name) {
        scenario_file_ = dir_.path() / (name + ".scenario");
        log_ = StandInLog(dir_.path() / (name + ".log"));
        env_.set("VESNOR_STANDIN_LOG", log_.file().string());
        env_.set("VESNOR_STANDIN_SCENARIO", scenario_file_.string());
        reported_ = {};
    }
    void scenario(const std::string& steps) { std::ofstream(scenario_file_) << steps; }

    base::Result<std::unique_ptr<desktop::WebWindow>> create() {
        return desktop::win::create_web_window_with_loader(attributes_, vesnor::testing::standin_loader());
    }

    // The window with its callbacks noting what it reports.
    void open() {
        auto made = create();
        ASSERT_TRUE(made) << made.error().chain();
        window_ = std::move(*made);
        window_->set_callbacks({
            .on_message = [this](const std::string& text) { reported_.messages.push_back(text); },
            .on_page_load = [this](desktop::PageLoad kind) { reported_.loads.push_back(kind); },
            .on_close_requested = nullptr,
            .on_state_changed = nullptr,
            .on_resized = nullptr,
            .on_new_window_request = [this](const std::string& url) { reported_.new_windows.push_back(url); },
            .on_page_process_ended = [this](const std::string& reason) { reported_.process_ends.push_back(reason); },
        });
    }

    // Loads the page and waits until it has loaded.
    void load_page() {
        std::size_t before = reported_.finished();
        window_->load_html(kPage);
        ASSERT_TRUE(pump_until([&] { return reported_.finished() > before; })) << log_.text();
    }

    // Closed, and answers still on their way delivered: nothing of the
    // stand-in's may be left alive, and no handler of the host's held.
    void expect_nothing_left_after_closing() {
        window_.reset();
        (void)desktop::win::pump_messages_until([] { return false; }, std::chrono::milliseconds(200));  // answers on their way
        StandInCounts left = standin_counts();
        EXPECT_EQ(left.objects, 0) << log_.text();
        EXPECT_EQ(left.handlers_held, 0) << "the runtime still holds a handler of the window's";
        EXPECT_FALSE(log_.has(" unused ")) << "a slot the stand-in does not implement was called:\n" << log_.text();
    }

    TempDir dir_;
    ScopedEnv env_;
    fs::path scenario_file_;
    StandInLog log_{""};
    desktop::WebWindowAttributes attributes_;
    std::unique_ptr<desktop::WebWindow> window_;
    Reported reported_;
};

TEST_F(WebViewHostStandIn, TheViewIsBuiltConfiguredFittedAndShown) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(log_.first_missing_in_order({
                  "loader CreateCoreWebView2EnvironmentWithOptions browser (none), data " +
                      attributes_.user_data_folder.string(),
                  "environment1 CreateCoreWebView2Controller",
                  "controller1 get_CoreWebView2",
                  "view1 get_Settings",
              }),
              "")
        << log_.text();
    for (const char* line : {"settings1 put_AreDevToolsEnabled 0", "settings1 put_IsZoomControlEnabled 0",
                             "settings1 put_IsStatusBarEnabled 0", "controller1 put_DefaultBackgroundColor a255 r25 g30 b40",
                             "view1 add_NavigationStarting", "view1 add_NavigationCompleted",
                             "view1 add_WebMessageReceived", "view1 add_NewWindowRequested", "view1 add_ProcessFailed",
                             "view1 add_DownloadStarting", "view1 AddScriptToExecuteOnDocumentCreated (function () {",
                             "controller1 put_IsVisible 1"})
        EXPECT_TRUE(log_.has(line)) << line << "\n" << log_.text();
    EXPECT_FALSE(log_.has("put_AreDefaultContextMenusEnabled")) << "the standard context menu stays";

    // The view follows the window's client area and its moves.
    window_->set_inner_size({500, 300});
    window_->set_outer_position({40, 50});
    EXPECT_TRUE(log_.has("controller1 put_Bounds 0,0,500,300")) << log_.text();
    EXPECT_TRUE(log_.has("controller1 NotifyParentWindowPositionChanged")) << log_.text();
    ASSERT_NO_FATAL_FAILURE(expect_nothing_left_after_closing());
    EXPECT_EQ(log_.first_missing_in_order({"controller1 Close", "view1 closed"}), "") << log_.text();
    for (const char* freed : {"controller1 freed", "view1 freed", "settings1 freed", "environment1 freed"})
        EXPECT_TRUE(log_.has(freed)) << freed;
}

// The page gets window.ipc from the script added for every document; what it
// posts reaches the window, and the window's scripts run in the page.
TEST_F(WebViewHostStandIn, PagesLoadAndMessagesGoBothWays) {
    scenario("loaded stand-in page => post {\"cmd\":\"hello\"}\n");
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(load_page());
    EXPECT_EQ(reported_.loads, (std::vector<desktop::PageLoad>{desktop::PageLoad::Started, desktop::PageLoad::Finished}));
    ASSERT_TRUE(pump_until([&] { return !reported_.messages.empty(); })) << log_.text();
    EXPECT_EQ(reported_.messages.front(), "{\"cmd\":\"hello\"}");

    window_->evaluate_script("window.ipc.postMessage('{\\\"cmd\\\":\\\"answer\\\"}');");
    ASSERT_TRUE(pump_until([&] { return reported_.messages.size() == 2; })) << log_.text();
    EXPECT_EQ(reported_.messages.back(), "{\"cmd\":\"answer\"}");
    EXPECT_TRUE(log_.has("view1 NavigateToString 50 bytes, title \"stand-in page\"")) << log_.text();
    EXPECT_TRUE(log_.has("view1 ExecuteScript window.ipc.postMessage(")) << log_.text();
    ASSERT_NO_FATAL_FAILURE(expect_nothing_left_after_closing());
}

// Only the window's own loads replace the page; a new window the page asks
// for goes to the host when it is a web address and is never the runtime's;
// downloads are cancelled.
TEST_F(WebViewHostStandIn, ThePageCannotNavigateOpenWindowsOrDownload) {
    scenario("loaded stand-in page => navigate https://example.org/elsewhere\n"
             "now => new-window https://example.org/news\n"
             "now => new-window file:///C:/windows/win.ini\n"
             "now => download\n");
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(load_page());
    ASSERT_TRUE(pump_until([&] { return log_.has("event DownloadStarting"); })) << log_.text();

    EXPECT_TRUE(log_.has("view1 navigation 2 to https://example.org/elsewhere cancelled")) << log_.text();
    EXPECT_EQ(reported_.loads, (std::vector<desktop::PageLoad>{desktop::PageLoad::Started, desktop::PageLoad::Finished}))
        << "a cancelled navigation is no page load";
    EXPECT_EQ(reported_.new_windows, (std::vector<std::string>{"https://example.org/news"}));
    EXPECT_EQ(log_.count("event NewWindowRequested"), 2u);
    EXPECT_EQ(log_.count(" handled 1"), 2u) << log_.text();
    EXPECT_TRUE(log_.has("view1 event DownloadStarting cancelled 1")) << log_.text();
    ASSERT_NO_FATAL_FAILURE(expect_nothing_left_after_closing());
}

// The page's process ends: the window hears why, and a page loaded again
// gets window.ipc again. An unresponsive page is no end.
TEST_F(WebViewHostStandIn, AnEndedPageProcessIsReportedAndThePageLoadsAgain) {
    struct Case {
        const char* failure;
        std::vector<std::string> reported;
    };
    const Case cases[] = {
        {"render-exited crashed", {"crashed"}},
        {"render-exited out-of-memory", {"exceeded its memory limit"}},
        {"render-exited unexpected", {"ended"}},
        {"render-unresponsive unresponsive", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        fresh_run(std::string("failure ") + c.failure);
        scenario(std::string("loaded stand-in page => fail ") + c.failure + "\nnow => report\n");
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_NO_FATAL_FAILURE(load_page());
        ASSERT_TRUE(pump_until([&] { return log_.has("window shown"); })) << log_.text();
        EXPECT_EQ(reported_.process_ends, c.reported) << log_.text();

        window_->load_html(kPage);
        ASSERT_TRUE(pump_until([&] { return reported_.finished() == 2; })) << log_.text();
        window_->evaluate_script("window.ipc.postMessage('again');");
        ASSERT_TRUE(pump_until([&] { return !reported_.messages.empty(); })) << log_.text();
        EXPECT_EQ(reported_.messages, (std::vector<std::string>{"again"}));
        ASSERT_NO_FATAL_FAILURE(expect_nothing_left_after_closing());
    }
}

// With its browser process gone the view is gone for good: the window hears
// it, and its later calls fail without harm.
TEST_F(WebViewHostStandIn, AnEndedBrowserProcessIsReportedAndLaterCallsAreHarmless) {
    scenario("loaded stand-in page => fail browser-exited terminated\n");
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(load_page());
    ASSERT_TRUE(pump_until([&] { return !reported_.process_ends.empty(); })) << log_.text();
    EXPECT_EQ(reported_.process_ends, (std::vector<std::string>{"browser process was terminated"}));
    window_->load_html(kPage);
    window_->evaluate_script("1");
    window_->set_view_visible(false);
    EXPECT_TRUE(log_.has("view1 NavigateToString refused: the browser process is gone")) << log_.text();
    EXPECT_EQ(reported_.finished(), 1u);
    ASSERT_NO_FATAL_FAILURE(expect_nothing_left_after_closing());
}

// A hidden view asks the runtime for little memory; a runtime before the
// memory target only hides it.
TEST_F(WebViewHostStandIn, AHiddenViewLowersItsMemoryTarget) {
    for (bool with_target : {true, false}) {
        SCOPED_TRACE(with_target ? "runtime with the memory target" : "runtime without it");
        fresh_run(with_target ? "with target" : "without target");
        env_.set("VESNOR_STANDIN_REFUSE", with_target ? std::nullopt : std::optional<std::string>("memory_target"));
        ASSERT_NO_FATAL_FAILURE(open());
        window_->set_view_visible(false);
        window_->set_view_visible(true);
        EXPECT_EQ(log_.first_missing_in_order({"put_IsVisible 0", "put_IsVisible 1"}), "") << log_.text();
        if (with_target) {
            EXPECT_EQ(log_.first_missing_in_order({"put_IsVisible 0", "put_MemoryUsageTargetLevel low",
                                                   "put_IsVisible 1", "put_MemoryUsageTargetLevel normal"}),
                      "")
                << log_.text();
        } else {
            EXPECT_FALSE(log_.has("put_MemoryUsageTargetLevel")) << log_.text();
        }
        ASSERT_NO_FATAL_FAILURE(expect_nothing_left_after_closing());
    }
}

// A runtime that will not make the view is an error naming what failed, and
// leaves nothing behind.
TEST_F(WebViewHostStandIn, ARuntimeThatRefusesTheViewIsAnErrorThatLeavesNothing) {
    struct Case {
        const char* refuse;
        const char* error;
    };
    const Case cases[] = {
        {"environment", "no WebView2 Runtime is installed: "},
        {"controller", "WebView2 controller: "},
        {"downloads", "the WebView2 Runtime is too old (no download control): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refuse);
        fresh_run(c.refuse);
        env_.set("VESNOR_STANDIN_REFUSE", c.refuse);
        auto made = create();
        ASSERT_FALSE(made);
        EXPECT_NE(made.error().chain().find(c.error), std::string::npos) << made.error().chain();
        ASSERT_NO_FATAL_FAILURE(expect_nothing_left_after_closing());
    }
}

}  // namespace standin_host_test
