// The system web window under a real display (Xvfb in CI): page loads,
// messages both ways, visibility, and a view that never leaves its page.
// Moves, resizes and maximise need a window manager and are tested through
// the test window instead.

#ifndef _WIN32

#include "desktop/web_window.hpp"
#include "desktop/local_fonts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <webkit2/webkit2.h>

#include "support/gtk_wait.hpp"
#include "support/http_server.hpp"
#include "support/page_process.hpp"
#include "support/test_files.hpp"

namespace vesnor::platform {
namespace {

// A file that cannot be opened gives an empty string here, not an error; it shows later, when
// open_test_page waits for a "ready" that does not come.
std::string test_page() {
    std::ifstream in(std::filesystem::path(VESNOR_SOURCE_DIR) / "tests/support/pages/test_page.html");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One window with everything it reports recorded.
class WebWindowTest : public ::testing::Test {
protected:
    // Makes only the loop and the attributes; the window waits for open(), so a test can still
    // skip or prepare before one exists.
    void SetUp() override {
        REQUIRE_DISPLAY();
        auto created_loop = desktop::create_event_loop();
        ASSERT_TRUE(created_loop) << created_loop.error().chain();
        loop = std::move(created_loop).value();
        attributes.title = "web window test";
        attributes.inner_size_logical = {640, 400};
        attributes.min_inner_size_logical = desktop::Size{320, 200};
        attributes.background = {25, 30, 40, 255};
        attributes.user_data_folder = dir.path() / "WebView";
    }

    // A failed ASSERT returns from this function only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void open() {
        auto created = desktop::create_web_window(*loop, attributes);
        ASSERT_TRUE(created) << created.error().chain();
        window = std::move(created).value();
        window->set_callbacks({
            .on_message = [this](const std::string& text) { messages.push_back(text); },
            .on_page_load = [this](desktop::PageLoad kind) { (kind == desktop::PageLoad::Started ? started : finished)++; },
            .on_close_requested = [this] { ++close_requests; },
            .on_state_changed = [this](desktop::WindowState state) { states.push_back(state); },
            .on_resized = nullptr,
            .on_new_window_request = [this](const std::string& url) { new_windows.push_back(url); },
            .on_page_process_ended = [this](const std::string& reason) { ended.push_back(reason); },
        });
    }

    // Loads the test page and waits until it finished and said "ready".
    void open_test_page() {
        ASSERT_NO_FATAL_FAILURE(open());
        window->load_html(test_page());
        ASSERT_TRUE(test::pump_until([&] { return finished >= 1 && has_message("ready"); }));
    }

    // The cast relies on the native handle being a GtkBin whose single child is the web view. The
    // pointer is borrowed: the container keeps the reference, so callers must not unref it.
    WebKitWebView* view() const { return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window->native_handle()))); }

    // Matches a whole message, and messages pile up over a test. Before waiting for a second
    // "ready" the list must be cleared, or the first one answers at once.
    bool has_message(const std::string& text) const {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }

    // Asks the page a question and waits for its answer: a round trip
    // through the page, which also lets earlier page work settle.
    std::string ask(const std::string& expression) {
        // Each question has its own number, so a late answer to an earlier one is not taken for
        // this one. The colon ends the number: "answer1:" is no prefix of "answer12:".
        std::string tag = "answer" + std::to_string(++questions) + ":";
        // The parentheses make the page work the expression out before joining it to the tag: for
        // 1 + 2 it posts "answer1:3", where without them it would post "answer1:12".
        window->evaluate_script("window.ipc.postMessage('" + tag + "' + (" + expression + "));");
        std::string reply;
        // rfind from position 0 can match only at the start of a message, so it tests for a
        // prefix. The rest of the message becomes the reply.
        auto answered = [&] {
            for (const auto& message : messages)
                if (message.rfind(tag, 0) == 0) return reply = message.substr(tag.size()), true;
            return false;
        };
        // ASSERT cannot be used in a function that returns a value, so a wait that runs out is
        // told through this text instead.
        return test::pump_until(answered) ? reply : "<no answer>";
    }

    // Asks again, one round trip after the other, until the page gives `expected`.
    bool answer_becomes(const std::string& expression, const std::string& expected) {
        // The page learns of some changes, such as its visibility, a while after the host made
        // them. Each ask runs the loop, which gives the change time to arrive; the bound ends the
        // test if it does not.
        for (int round = 0; round < 200; ++round)
            if (ask(expression) == expected) return true;
        return false;
    }

    // Members are destroyed in reverse order, so the folder outlives the window that keeps its
    // data there, and the loop outlives the window created on it.
    vesnor::testing::TempDir dir;
    desktop::WebWindowAttributes attributes;
    std::unique_ptr<desktop::EventLoop> loop;
    std::unique_ptr<desktop::WebWindow> window;
    std::vector<std::string> messages;
    std::vector<desktop::WindowState> states;
    std::vector<std::string> new_windows;
    std::vector<std::string> ended;
    // The load counters run over the whole test: a second load is awaited as finished >= 2.
    // Clearing messages leaves questions alone, so tags stay unique.
    int started = 0, finished = 0, close_requests = 0, questions = 0;
};

TEST_F(WebWindowTest, PageLoadsHiddenAndPostsToTheHost) {
    ASSERT_NO_FATAL_FAILURE(open_test_page());
    EXPECT_EQ(started, 1);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(window->is_visible());
    window->show();
    EXPECT_TRUE(window->is_visible());
    window->hide();
    EXPECT_FALSE(window->is_visible());
    // The fixture only names this folder inside its temporary one; its existence shows that
    // creating the window and loading the page made it.
    EXPECT_TRUE(std::filesystem::is_directory(attributes.user_data_folder));
}

TEST_F(WebWindowTest, HostScriptRunsInThePageAndErrorsAreDropped) {
    ASSERT_NO_FATAL_FAILURE(open_test_page());
    // The error ends only the script that threw it. The questions that follow show that the page
    // still runs scripts and still has its message channel.
    window->evaluate_script("throw new Error('ignored');");
    EXPECT_EQ(ask("1 + 2"), "3");
    EXPECT_EQ(ask("typeof window.ipc.postMessage"), "function");
    EXPECT_EQ(ask("document.title"), "test page");
}

TEST_F(WebWindowTest, LoadingAgainFinishesAgainWithANewDocument) {
    ASSERT_NO_FATAL_FAILURE(open_test_page());
    std::string first = ask("window.marker");
    // Without this the "ready" of the first load would satisfy half of the wait below.
    messages.clear();
    window->load_html(test_page());
    ASSERT_TRUE(test::pump_until([&] { return finished >= 2 && has_message("ready"); }));
    // The title is the same after both loads, so only the marker can tell a new document from the
    // old one.
    EXPECT_NE(ask("window.marker"), first);
    EXPECT_EQ(started, 2);
}

TEST_F(WebWindowTest, LocalFontListsKeepOnlyThisComputersFamilies) {
    ASSERT_NO_FATAL_FAILURE(open());
    // Both properties hold the same list and differ only in name, so --font is the control: it
    // shows that the missing family goes because of the property it stands in.
    window->load_html(
        "<style>:root { --local-font: 'Vesnor No Such Family', serif; --font: 'Vesnor No Such Family', serif; }"
        "</style><script>window.ipc.postMessage('ready');</script>");
    ASSERT_TRUE(test::pump_until([&] { return finished >= 1 && has_message("ready"); }));
    // WebKit gives the value back with either kind of quotes.
    auto property = [&](const std::string& name) {
        // A custom property comes back as its text, not as a resolved font, so the list itself can
        // be compared once outer spaces and the kind of quotes are evened out.
        return ask("getComputedStyle(document.documentElement).getPropertyValue('" + name +
                   "').trim().replace(/\"/g, \"'\")");
    };
    EXPECT_EQ(property("--local-font"), "serif");
    EXPECT_EQ(property("--font"), "'Vesnor No Such Family', serif");
}

// The fit leaves "system-ui" out only where WebKitGTK skips it anyway: the
// text is then drawn with the list's next family, as without it.
TEST_F(WebWindowTest, SystemUiIsLeftOutOnlyWhereThePageWouldSkipIt) {
    const desktop::FontFamilies* here = desktop::installed_font_families();
    ASSERT_NE(here, nullptr);
    if (here->has("system-ui")) GTEST_SKIP() << "system-ui is answered here and stays in the lists";
    ASSERT_NO_FATAL_FAILURE(open());
    // The list stands in a style attribute, not in a --local-font property of a style element, so
    // the fit leaves it alone and WebKit itself has to pass over system-ui. Narrow and wide
    // letters together give a monospace and a proportional font different widths.
    window->load_html(
        "<span id='listed' style='font: 20px system-ui, monospace'>iiiiiWWWWW</span>"
        "<span id='next' style='font: 20px monospace'>iiiiiWWWWW</span>"
        "<span id='other' style='font: 20px sans-serif'>iiiiiWWWWW</span>"
        "<script>window.ipc.postMessage('ready');</script>");
    ASSERT_TRUE(test::pump_until([&] { return finished >= 1 && has_message("ready"); }));
    auto width = [&](const std::string& id) {
        return ask("document.getElementById('" + id + "').getBoundingClientRect().width");
    };
    // If both generic families had the same width here, the comparison below would pass whatever
    // font was used.
    ASSERT_NE(width("next"), width("other")) << "the two fonts must differ for the test to tell them apart";
    EXPECT_EQ(width("listed"), width("next"));
}

TEST_F(WebWindowTest, ThePageCannotNavigateAway) {
    struct Case {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        {"link", "document.getElementById('away').click();"},
        {"location", "location.href = 'https://example.invalid/script';"},
        {"blank", "location.href = 'about:blank';"},
        {"form", "document.getElementById('form').submit();"},
        {"reload", "location.reload();"},
        {"data", "location.href = 'data:text/html,<p>other</p>';"},
    };
    ASSERT_NO_FATAL_FAILURE(open_test_page());
    // The marker belongs to this one document. A reload would bring back the same title, so the
    // title alone could not show that it was refused.
    std::string marker = ask("window.marker");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->evaluate_script(c.script);
        // The question goes out after the script and is answered by whatever document is then in
        // place, so no separate wait is needed.
        EXPECT_EQ(ask("window.marker"), marker);  // still our document
        EXPECT_EQ(ask("document.title"), "test page");
    }
    // The counts still stand at the first load: the refused attempts did not even report a start.
    EXPECT_EQ(started, 1);
    EXPECT_EQ(finished, 1);
}

TEST_F(WebWindowTest, RealClicksOpenOnlyWebAddressesAndNeverNavigate) {
    // Three bands, top to bottom: a target="_blank" link to a web address,
    // one to a javascript: address, and a plain link to a web address.
    struct Case {
        const char* id;
        int y;
    };
    const Case cases[] = {{"blank", 30}, {"script", 200}, {"away", 350}};
    ASSERT_NO_FATAL_FAILURE(open_test_page());
    std::string marker = ask("window.marker");
    // Real pointer clicks need a window on the screen, while the scripted attempts of the test
    // above work in a hidden one.
    window->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(test::click_in_window(attributes.title, 40, c.y));
        // The page's own report proves that the click landed on the intended link; otherwise a
        // click that missed would look like a refused navigation.
        ASSERT_TRUE(test::pump_until([&] { return has_message(std::string("clicked:") + c.id); }));
        // Two round trips: the link's policy answer has reached the page by the second.
        EXPECT_EQ(ask("window.marker"), marker);
        EXPECT_EQ(ask("window.marker"), marker);
        EXPECT_EQ(started, 1);
    }
    // The comparison is with the whole list: the first band is reported once, and neither the
    // javascript: link nor the plain link adds an entry.
    EXPECT_EQ(new_windows, std::vector<std::string>{"https://example.invalid/x"});
    EXPECT_FALSE(has_message("script link ran"));
    EXPECT_EQ(ask("document.title"), "test page");
    EXPECT_EQ(started, 1);
}

// What a right-click offered: the menu as the view is about to show it (the
// host's own handler has run first), which then stays closed.
struct ContextMenuSeen {
    bool seen = false;
    bool on_link = false;
    std::vector<WebKitContextMenuAction> actions;

    // GLib calls a plain function, so this is static and gets its object through the user data
    // pointer.
    static gboolean record(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                           gpointer self) {
        auto* seen = static_cast<ContextMenuSeen*>(self);
        seen->on_link = webkit_hit_test_result_context_is_link(hit);
        // The list belongs to the menu and is not freed here. The actions are copied out as plain
        // values, so they can be checked after the menu is gone.
        for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next)
            seen->actions.push_back(
                webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(it->data)));
        seen->seen = true;
        // TRUE tells WebKit that the event is handled, which keeps the menu from opening.
        return TRUE;
    }
    bool offers(WebKitContextMenuAction action) const {
        return std::find(actions.begin(), actions.end(), action) != actions.end();
    }
};

TEST_F(WebWindowTest, RightClickOnALinkOffersNeitherOpenNorDownload) {
    ASSERT_NO_FATAL_FAILURE(open_test_page());
    window->show();
    ContextMenuSeen menu;
    // Handlers connected this way run in the order of connection. The window connected its own
    // when it was created, so this one sees the menu as the host left it.
    gulong handler = g_signal_connect(view(), "context-menu", G_CALLBACK(ContextMenuSeen::record), &menu);
    // Button 3 is the right one, and height 30 lies in the band of the target="_blank" link.
    ASSERT_TRUE(test::click_in_window(attributes.title, 40, 30, 3));
    ASSERT_TRUE(test::pump_until([&] { return menu.seen; }));
    g_signal_handler_disconnect(view(), handler);
    EXPECT_TRUE(menu.on_link);
    // Guards against an empty menu, which would pass the checks below without offering anything.
    EXPECT_TRUE(menu.offers(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD)) << "the rest of the menu stays";
    for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK})
        EXPECT_FALSE(menu.offers(action)) << action;
    EXPECT_TRUE(new_windows.empty());
    EXPECT_EQ(ask("document.title"), "test page");
    EXPECT_EQ(started, 1);
}

// What became of a download the view started.
struct DownloadSeen {
    std::filesystem::path destination;
    bool created = false;
    bool finished = false;
    // Empty means that no failure was reported, which a plain number could not tell from an error
    // code of 0.
    std::optional<int> error;

    // Runs on the context's signal for a new download and hooks up the download itself, passing
    // the same object on as user data.
    static void started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
        g_signal_connect(download, "decide-destination", G_CALLBACK(decide), self);
        // The plus turns the lambda, which captures nothing, into a plain function pointer that
        // G_CALLBACK can cast.
        g_signal_connect(download, "created-destination", G_CALLBACK(+[](WebKitDownload*, gchar*, gpointer s) {
                             static_cast<DownloadSeen*>(s)->created = true;
                         }),
                         self);
        g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* e, gpointer s) {
                             static_cast<DownloadSeen*>(s)->error = e->code;
                         }),
                         self);
        // WebKit emits "finished" after a failure too, with "failed" before it, so waiting for
        // this flag alone covers both outcomes.
        g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer s) {
                             static_cast<DownloadSeen*>(s)->finished = true;
                         }),
                         self);
    }
    // Were it let through, it would land in the test's folder, not the user's.
    static gboolean decide(WebKitDownload* download, gchar*, gpointer self) {
        auto* seen = static_cast<DownloadSeen*>(self);
        // The converted address is a new string that has to be released with g_free once the
        // download has been given it.
        gchar* uri = g_filename_to_uri(seen->destination.c_str(), nullptr, nullptr);
        webkit_download_set_destination(download, uri);
        g_free(uri);
        return TRUE;
    }
};

TEST_F(WebWindowTest, DownloadsTheViewStartsAreRefused) {
    testsupport::HttpTestServer server;
    // The file really exists on the server, so a download that was let through would succeed, and
    // a failure cannot be put down to a missing file.
    server.serve("/file.bin", testsupport::body_reply(std::string(4096, 'x')));
    ASSERT_NO_FATAL_FAILURE(open_test_page());
    DownloadSeen download;
    download.destination = dir.path() / "file.bin";
    WebKitWebContext* context = webkit_web_view_get_context(view());
    // Connected before the download starts, so that its signal is not missed.
    gulong handler = g_signal_connect(context, "download-started", G_CALLBACK(DownloadSeen::started), &download);
    // As the context menu's "Download Linked File" would start it.
    WebKitDownload* started = webkit_web_view_download_uri(view(), server.url("/file.bin").c_str());
    ASSERT_TRUE(test::pump_until([&] { return download.finished; }));
    g_signal_handler_disconnect(context, handler);
    // webkit_web_view_download_uri gives the caller a reference of its own, released here once the
    // download has finished.
    g_object_unref(started);
    // The code tells a cancelled download from one that failed over the network or at its
    // destination.
    EXPECT_EQ(download.error, std::optional<int>(WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER));
    EXPECT_FALSE(download.created);
    EXPECT_FALSE(std::filesystem::exists(download.destination));
}

// A page process that ends is reported, and the next load brings the page back.
TEST_F(WebWindowTest, EndedPageProcessIsReportedAndTheNextLoadWorks) {
    ASSERT_NO_FATAL_FAILURE(open_test_page());
    // With no process killed there would be nothing to report, and the wait below could only run
    // out.
    ASSERT_GT(test::kill_page_processes(), 0);
    ASSERT_TRUE(test::pump_until([&] { return !ended.empty(); }));
    EXPECT_EQ(ended, std::vector<std::string>{"crashed"});
    messages.clear();
    window->load_html(test_page());
    ASSERT_TRUE(test::pump_until([&] { return finished >= 2 && has_message("ready"); }));
    EXPECT_EQ(ask("document.title"), "test page");
    // The second load brings no further report: the one entry is still that of the killed process.
    EXPECT_EQ(ended.size(), 1u);
}

// Hiding the view inside a shown window hides the page; showing it again shows it.
TEST_F(WebWindowTest, HiddenViewHidesItsPage) {
    ASSERT_NO_FATAL_FAILURE(open_test_page());
    window->show();
    // Starts from a page known to be visible, so that "hidden" below is a change and not the state
    // it began in.
    EXPECT_TRUE(answer_becomes("document.visibilityState", "visible"));
    window->set_view_visible(false);
    EXPECT_TRUE(answer_becomes("document.visibilityState", "hidden"));
    EXPECT_TRUE(window->is_visible()) << "the window itself stays";
    window->set_view_visible(true);
    EXPECT_TRUE(answer_becomes("document.visibilityState", "visible"));
}

TEST_F(WebWindowTest, MinimiseAndMaximiseOfAHiddenWindowAreReported) {
    // Without a window manager only a window that is not mapped changes state.
    ASSERT_NO_FATAL_FAILURE(open());
    window->minimise();
    ASSERT_TRUE(test::pump_until([&] { return !states.empty(); }));
    EXPECT_TRUE(window->is_minimised());
    window->set_maximised(true);
    // The minimise has already filled states, so this waits for the window's own answer instead of
    // for a non-empty list.
    ASSERT_TRUE(test::pump_until([&] { return window->is_maximised(); }));
    EXPECT_TRUE(states.back().maximised);
}

TEST_F(WebWindowTest, GeometryAndMonitorsInPhysicalPixels) {
    ASSERT_NO_FATAL_FAILURE(open());
    // The size was asked for in logical pixels; at a scale of 1 the physical size is the same 640
    // by 400.
    EXPECT_EQ(window->scale_factor(), 1.0);
    desktop::Size inner = window->inner_size();
    EXPECT_EQ(inner.width, 640u);
    EXPECT_EQ(inner.height, 400u);
    auto monitors = window->monitors();
    ASSERT_FALSE(monitors.empty());
    auto current = window->current_monitor();
    ASSERT_TRUE(current.has_value());
    EXPECT_GT(current->bounds.width, 0u);
    // Created centred on its monitor.
    desktop::Point position = window->outer_position();
    // On a monitor 1280 wide that starts at 0 this gives (1280 - 640) / 2 = 320. The cast keeps
    // the subtraction signed, so a monitor narrower than the window gives a negative offset
    // instead of a huge one.
    EXPECT_EQ(position.x, current->bounds.x + (static_cast<int>(current->bounds.width) - 640) / 2);
    EXPECT_EQ(position.y, current->bounds.y + (static_cast<int>(current->bounds.height) - 400) / 2);
    window->set_outer_position({10, 20});
    EXPECT_EQ(window->outer_position().x, 10);
    EXPECT_EQ(window->outer_position().y, 20);
}

TEST(EventLoopTest, PostsFromOtherThreadsAndTimersRunOnTheLoop) {
    REQUIRE_DISPLAY();
    auto created = desktop::create_event_loop();
    ASSERT_TRUE(created) << created.error().chain();
    auto& loop = **created;
    auto proxy = loop.proxy();
    std::vector<int> order;
    int ticks = 0;
    // The thread is joined before the loop runs, so all 100 tasks are posted by then. They run
    // inside loop.run() on this thread, which is why order needs no lock.
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) proxy.post([&order, i] { order.push_back(i); });
    });
    poster.join();
    desktop::TimerId tick = loop.call_every(5, [&] {
        // Testing for exactly 3 posts the quit once. The 4 is handed through quit and comes back
        // as the result of run.
        if (++ticks == 3) proxy.post([&] { loop.quit(4); });
    });
    // Due after 1 ms, well before the third 5 ms tick ends the loop. The -1 cannot be mistaken for
    // a posted value, which runs from 0 to 99.
    loop.call_after(1, [&] { order.push_back(-1); });
    EXPECT_EQ(loop.run(), 4);
    loop.cancel_timer(tick);
    EXPECT_EQ(ticks, 3);
    std::vector<int> posted, timer;
    // The timer's place among the posted tasks is not fixed, so the two are split before the
    // posted ones are checked for order.
    for (int value : order) (value < 0 ? timer : posted).push_back(value);
    ASSERT_EQ(posted.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(posted[i], i);
    EXPECT_EQ(timer, std::vector<int>{-1});
    EXPECT_FALSE(proxy.post([] {}));  // the loop has ended
}

}  // namespace
}  // namespace vesnor::platform

#endif
