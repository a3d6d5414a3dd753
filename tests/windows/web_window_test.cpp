// The web window's Windows side under Wine: the event loop, the Win32 window
// (on a display), and the WebView2 start, which Wine cannot take further
// than the loader: it has no WebView2 Runtime, so creating a web window must
// fail with a clear text, never crash.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/env.hpp"
#include "desktop/web_window.hpp"
#include "desktop/webview_runtime_version.hpp"
#include "desktop/windows/native_window.hpp"
#include "desktop/windows/web_window_create.hpp"
#include "desktop/windows/webview2_loader.hpp"
#include "desktop/windows/webview2_start.hpp"
#include "support/test_files.hpp"

using namespace vesnor;
using namespace vesnor::platform;
namespace fs = std::filesystem;

namespace {

// Wine draws its windows through the X server named by DISPLAY.
#define REQUIRE_WINE_DISPLAY()                                                                                   \
    if (auto display = get_env("DISPLAY"); !display || display->empty())                                         \
    GTEST_SKIP() << "no display: DISPLAY is unset, so Wine has no screen to show a window on"

// Null after a failure, which is noted here without stopping the test: GoogleTest's fatal checks
// need a function returning void. Each caller therefore asserts on the pointer before using it.
std::unique_ptr<desktop::EventLoop> make_loop() {
    auto loop = desktop::create_event_loop();
    EXPECT_TRUE(loop) << (loop ? "" : loop.error().chain());
    return loop ? std::move(loop).value() : nullptr;
}

// ---------------------------------------------------------------- event loop

TEST(Win32EventLoop, PostsFromOtherThreadsRunInOrderOnTheLoopThread) {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    std::vector<int> order;
    std::vector<DWORD> threads;
    auto proxy = loop->proxy();
    std::thread poster([&] {
        for (int i = 1; i <= 3; ++i)
            proxy.post([&, i] {
                // The number is captured by value because this runs on the loop's thread after the
                // posting thread has ended. The vectors and the loop are captured by reference and
                // outlive run().
                order.push_back(i);
                threads.push_back(GetCurrentThreadId());
                // Quitting from the last post lets the first two run before it, and the 7 must
                // come back out of run().
                if (i == 3) loop->quit(7);
            });
    });
    // Joining first means all three posts are made before the loop runs, so they have to be kept
    // until then. It also leaves the vectors to one thread, with no lock needed.
    poster.join();
    EXPECT_EQ(loop->run(), 7);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // Round brackets on purpose: three copies of this thread's id, not a list holding the two
    // values.
    EXPECT_EQ(threads, (std::vector<DWORD>(3, GetCurrentThreadId())));
    EXPECT_FALSE(proxy.post([] {})) << "a loop that ended takes no more work";
}

TEST(Win32EventLoop, TimersRepeatUntilCancelledAndCancelledOnesNeverFire) {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    int ticks = 0;
    bool cancelled_fired = false;
    desktop::TimerId never = loop->call_after(1, [&] { cancelled_fired = true; });
    loop->cancel_timer(never);
    // Declared ahead of the call because the callback captures it by reference and needs the id
    // that call_every only returns afterwards. The callback first runs inside run(), when the id
    // is set.
    desktop::TimerId every = 0;
    every = loop->call_every(1, [&] {
        // Ticks 1 and 2 leave here; tick 3 cancels the timer and starts the one that quits. Were
        // the cancel to fail, a fourth tick within the wait of 30 would make the count 4 and fail
        // the check below.
        if (++ticks < 3) return;
        loop->cancel_timer(every);
        loop->call_after(30, [&] { loop->quit(0); });  // room for a tick that should not come
    });
    EXPECT_EQ(loop->run(), 0);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(cancelled_fired);
}

// A view being built pumps this thread's messages before the loop runs; the
// loop's work must wait for run() all the same.
TEST(Win32EventLoop, WorkWaitsForRunWhileOthersPumpMessages) {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    bool ran = false;
    ASSERT_TRUE(loop->proxy().post([&] {
        ran = true;
        loop->quit(0);
    }));
    // The same flag serves the post and the timer, so either one running early is caught.
    loop->call_after(1, [&] { ran = true; });
    // The condition is never met, so pumping goes on for the whole 100 ms and ends in an error,
    // which is the expected result here. That gives the timer time to come due while run() has not
    // been called.
    base::Status pumped = desktop::win::pump_messages_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(pumped);
    EXPECT_FALSE(ran);
    loop->run();
    EXPECT_TRUE(ran);
}

TEST(Win32EventLoop, QuitBeforeRunReturnsAtOnce) {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    // The code given before the loop starts must be kept: run() returns 3 although nothing was
    // posted to end it.
    loop->quit(3);
    EXPECT_EQ(loop->run(), 3);
}

// ---------------------------------------------------------------- WebView2 start

desktop::WebWindowAttributes view_attributes(const fs::path& folder) {
    desktop::WebWindowAttributes a;
    a.title = "web window test";
    a.inner_size_logical = {640, 400};
    // Inside the test's own temporary folder, so no browser data is shared between tests.
    a.user_data_folder = folder / "WebView2";
    return a;
}

TEST(WebView2Start, WithoutTheLoaderTheErrorNamesIt) {
    vesnor::testing::TempDir dir;
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    // Nothing puts a loader in the temporary folder, so this path names a file that does not exist
    // and loading it has to fail.
    auto window = desktop::win::create_web_window_with_loader(view_attributes(dir.path()), dir.path() / "WebView2Loader.dll");
    ASSERT_FALSE(window);
    const std::string text = window.error().chain();
    EXPECT_NE(text.find("cannot load"), std::string::npos) << text;
    EXPECT_NE(text.find("WebView2Loader.dll"), std::string::npos) << text;
    // The Win32 error 126 (0x7E) wrapped as an HRESULT: 0x8007 in the upper half, 007E in the
    // lower.
    EXPECT_NE(text.find("(0x8007007E)"), std::string::npos) << "the system's code for a missing module: " << text;
}

// The build puts the loader beside the test program (npm's copy of it).
TEST(WebView2Start, WithTheLoaderButNoRuntimeTheErrorSaysSo) {
    fs::path loader = desktop::win::default_webview2_loader_path();
    if (!fs::exists(loader)) GTEST_SKIP() << "WebView2Loader.dll was not fetched (npm ci) beside " << loader;
    vesnor::testing::TempDir dir;
    // The WebView2 loader takes a runtime folder from this variable. If the machine had it set, a
    // runtime might be found and the error expected below would not come.
    vesnor::testing::ScopedEnv no_fixed_runtime("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    auto window = desktop::win::create_web_window_with_loader(view_attributes(dir.path()), loader);
    ASSERT_FALSE(window);
    const std::string text = window.error().chain();
    EXPECT_NE(text.find("WebView2 Runtime"), std::string::npos) << text;
    // Only the prefix shared by wrapped Win32 errors is checked, so the test does not depend on
    // which of them the loader gives.
    EXPECT_NE(text.find("(0x8007"), std::string::npos) << "with the loader's code: " << text;

    // Asking for the version alone must fail in the same way, without a window being made.
    auto version = desktop::web_view_runtime_version();
    ASSERT_FALSE(version);
    EXPECT_NE(version.error().chain().find("(0x8007"), std::string::npos) << version.error().chain();
}

// ---------------------------------------------------------------- the Win32 window

// The window without a view: what the web window does besides its page.
class BareWindow final : public desktop::win::NativeWindow {
public:
    // The constructor is private, so a window can only be had through here, already opened; that
    // is also why plain new is used, as std::make_unique could not reach it. Null when opening
    // fails, with the reason noted as a test failure.
    static std::unique_ptr<BareWindow> open_with(const desktop::WebWindowAttributes& attributes) {
        std::unique_ptr<BareWindow> window(new BareWindow());
        base::Status opened = window->open(attributes);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().chain());
        return opened ? std::move(window) : nullptr;
    }
    void load_html(const std::string&) override {}
    void evaluate_script(const std::string&) override {}
    void set_view_visible(bool) override {}
    void set_covered(bool) override {}

    // How often the base class asked for the view to be fitted to the client area. Tests compare
    // it with an earlier reading, as opening may already have raised it.
    int fits = 0;

private:
    BareWindow() = default;
    void client_resized(const RECT&) override { ++fits; }
};

// Four bytes a pixel, opaque red: a side of 32 gives 1024 pixels and 4096 bytes.
desktop::RgbaImage red_square(std::uint32_t side) {
    desktop::RgbaImage image{side, side, {}};
    for (std::uint32_t i = 0; i < side * side; ++i) image.pixels.insert(image.pixels.end(), {255, 0, 0, 255});
    return image;
}

class NativeWindowTest : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so without a display no window is
    // attempted.
    void SetUp() override {
        REQUIRE_WINE_DISPLAY();
        attributes.title = "native window test";
        attributes.inner_size_logical = {640, 400};
        attributes.min_inner_size_logical = desktop::Size{320, 200};
        attributes.background = {25, 30, 40, 255};
    }
    // Reads the attributes as they stand, so a test changes them before calling. A failed
    // assertion only leaves this function, hence the ASSERT_NO_FATAL_FAILURE around each call.
    // Called again, it opens the new window before the old one is destroyed.
    void open() {
        window = BareWindow::open_with(attributes);
        ASSERT_TRUE(window);
        // Set after opening, so what happens while the window opens is not recorded. The callbacks
        // about the page stay empty, as this window has none.
        window->set_callbacks({
            .on_message = nullptr,
            .on_page_load = nullptr,
            .on_close_requested = [this] { ++close_requests; },
            .on_state_changed = [this](desktop::WindowState state) { states.push_back(state); },
            .on_resized = [this](desktop::Size size) { sizes.push_back(size); },
            .on_new_window_request = nullptr,
            .on_page_process_ended = nullptr,
        });
    }

    desktop::WebWindowAttributes attributes;
    std::unique_ptr<BareWindow> window;
    int close_requests = 0;
    std::vector<desktop::WindowState> states;
    std::vector<desktop::Size> sizes;
};

TEST_F(NativeWindowTest, OpensHiddenAtItsSizeWithoutAFrameCentredOnItsMonitor) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_FALSE(window->is_visible());
    double scale = window->scale_factor();
    EXPECT_GE(scale, 1.0);
    desktop::Size inner = window->inner_size();
    // The cast drops any fraction: at a scale of 1.25 the 640 by 400 logical size becomes 800 by
    // 500 pixels.
    EXPECT_EQ(inner.width, static_cast<std::uint32_t>(640 * scale));
    EXPECT_EQ(inner.height, static_cast<std::uint32_t>(400 * scale));
    desktop::Size outer = window->outer_size();
    EXPECT_EQ(outer.width, inner.width) << "no frame: the client area is the whole window";
    EXPECT_EQ(outer.height, inner.height);
    auto monitor = window->current_monitor();
    ASSERT_TRUE(monitor);
    desktop::Point at = window->outer_position();
    // Signed arithmetic, so a window wider than its monitor gives a negative offset instead of
    // wrapping round. A 640 wide window on a 1920 wide monitor starting at 0 belongs at (1920 -
    // 640) / 2 = 640.
    EXPECT_EQ(at.x, monitor->bounds.x + (static_cast<std::int32_t>(monitor->bounds.width) -
                                         static_cast<std::int32_t>(outer.width)) / 2);
    EXPECT_FALSE(window->monitors().empty());
    window->show();
    EXPECT_TRUE(window->is_visible());
    window->hide();
    EXPECT_FALSE(window->is_visible());
}

TEST_F(NativeWindowTest, MovesAndResizesAndReportsTheNewSize) {
    ASSERT_NO_FATAL_FAILURE(open());
    int fits = window->fits;
    window->set_outer_position({100, 120});
    EXPECT_EQ(window->outer_position().x, 100);
    EXPECT_EQ(window->outer_position().y, 120);
    // In physical pixels, unlike the logical size in the attributes: the same 500 by 300 is
    // expected back at any scale.
    window->set_inner_size({500, 300});
    EXPECT_EQ(window->inner_size().width, 500u);
    EXPECT_EQ(window->inner_size().height, 300u);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back().width, 500u);
    EXPECT_EQ(sizes.back().height, 300u);
    EXPECT_GT(window->fits, fits) << "the view is fitted to the new client area";
}

TEST_F(NativeWindowTest, TheSystemsCloseIsLeftToTheHost) {
    ASSERT_NO_FATAL_FAILURE(open());
    // Sent from the window's own thread, the message is handled before the call returns, so the
    // count can be checked at once. The system's default handling would destroy the window.
    SendMessageW(window->hwnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ(close_requests, 1);
    EXPECT_TRUE(IsWindow(window->hwnd()));
}

TEST_F(NativeWindowTest, MaximisingAHiddenWindowWaitsUntilItIsShown) {
    ASSERT_NO_FATAL_FAILURE(open());
    window->set_maximised(true);
    EXPECT_FALSE(window->is_visible());
    // While hidden, this answers with the state asked for; after show() IsZoomed asks the system
    // whether it was really applied.
    EXPECT_TRUE(window->is_maximised());
    window->show();
    EXPECT_TRUE(window->is_visible());
    EXPECT_TRUE(IsZoomed(window->hwnd()));
    ASSERT_FALSE(states.empty());
    EXPECT_TRUE(states.back().maximised);
    window->set_maximised(false);
    EXPECT_FALSE(window->is_maximised());
}

TEST_F(NativeWindowTest, MinimisingIsReportedAndKeepsTheLastSize) {
    ASSERT_NO_FATAL_FAILURE(open());
    window->show();
    // Showing the window may have reported a size; from here on only minimising can add one.
    sizes.clear();
    window->minimise();
    EXPECT_TRUE(window->is_minimised());
    ASSERT_FALSE(states.empty());
    EXPECT_TRUE(states.back().minimised);
    EXPECT_TRUE(sizes.empty()) << "an empty client area while minimised is no new size";
    // Restored through the system, not the window's own methods, so the new state has to be picked
    // up from the messages the window receives.
    ShowWindow(window->hwnd(), SW_RESTORE);
    EXPECT_FALSE(window->is_minimised());
    EXPECT_FALSE(states.back().minimised);
}

TEST_F(NativeWindowTest, MinimumSizeIsTheLogicalMinimumAtTheWindowsScale) {
    ASSERT_NO_FATAL_FAILURE(open());
    // Starts zeroed, and the message is sent by hand, so the minimum found afterwards was written
    // by the window's handler. At a scale of 1.5 it would be 480 by 300.
    MINMAXINFO info{};
    SendMessageW(window->hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    double scale = window->scale_factor();
    EXPECT_EQ(info.ptMinTrackSize.x, static_cast<LONG>(320 * scale));
    EXPECT_EQ(info.ptMinTrackSize.y, static_cast<LONG>(200 * scale));
}

TEST_F(NativeWindowTest, TheIconComesFromItsPixelsAndABrokenOneKeepsTheDefault) {
    attributes.icon = red_square(32);
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_NE(SendMessageW(window->hwnd(), WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(window->hwnd(), WM_GETICON, ICON_SMALL, 0), 0);

    desktop::RgbaImage broken = red_square(32);
    // One byte short, 4095 instead of 4096, so the pixels no longer match the 32 by 32 size.
    broken.pixels.pop_back();
    attributes.icon = broken;
    // The window must still open: a bad icon is no reason to fail.
    ASSERT_NO_FATAL_FAILURE(open());
    // Zero means the window was given no icon of its own.
    EXPECT_EQ(SendMessageW(window->hwnd(), WM_GETICON, ICON_BIG, 0), 0);
}

}  // namespace
