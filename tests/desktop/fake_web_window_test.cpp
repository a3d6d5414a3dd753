// The test window and loop behave as the host expects of the real ones.

#include "support/fake_web_window.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vesnor::test {
namespace {

using desktop::MonitorInfo;
using desktop::ResizeEdge;

// Work may be posted before run() starts and from another thread; it waits in the queue until
// then.
TEST(FakeEventLoop, PostedWorkRunsInOrderAndQuitEndsPosting) {
    FakeEventLoop loop;
    auto proxy = loop.proxy();
    std::vector<int> seen;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(proxy.post([&seen, i] { seen.push_back(i); }));
    });
    // Joining first fixes the order: the three numbers are queued before quit.
    poster.join();
    EXPECT_TRUE(proxy.post([&] { loop.quit(7); }));
    EXPECT_TRUE(proxy.post([&] { seen.push_back(99); }));  // queued behind quit: dropped
    EXPECT_EQ(loop.run(), 7);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    // Once the loop has ended, post reports failure instead of keeping work that would not run.
    EXPECT_FALSE(proxy.post([] {}));
}

TEST(FakeEventLoop, TimersFireInVirtualTime) {
    FakeEventLoop loop;
    int ticks = 0, once = 0;
    auto tick = loop.call_every(50, [&] { ++ticks; });
    loop.call_after(120, [&] { ++once; });
    // One millisecond short of the first tick. The next step reaches 150, which covers the
    // repeating timer at 50, 100 and 150 and the single one at 120.
    loop.advance(49);
    EXPECT_EQ(ticks, 0);
    loop.advance(101);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(once, 1);
    loop.cancel_timer(tick);
    loop.advance(500);
    EXPECT_EQ(ticks, 3);
    // The single timer dropped out after firing, so cancelling the repeating one leaves none.
    EXPECT_EQ(loop.timer_count(), 0u);
}

TEST(FakeWebWindow, StartsHiddenCentredAtScaledSize) {
    desktop::WebWindowAttributes attrs;
    // The logical size times the scale of 2.0 gives 1800 by 1120. The window's centre then lies at
    // 60 + 900 = 960 and -20 + 560 = 540, and the negative top is kept, not moved to 0.
    attrs.inner_size_logical = {900, 560};
    FakeWebWindow window(attrs, {FakeWebWindow::default_monitor()}, 2.0);
    EXPECT_FALSE(window.is_visible());
    EXPECT_EQ(window.inner_size().width, 1800u);
    EXPECT_EQ(window.inner_size().height, 1120u);
    EXPECT_EQ(window.outer_position().x, 60);
    EXPECT_EQ(window.outer_position().y, -20);
}

TEST(FakeWebWindow, MaximiseFillsWorkAreaAndRestoresNormalGeometry) {
    FakeWebWindow window;
    std::vector<bool> maximised;
    // The exact list compared at the end also shows that the move and the resize before the first
    // toggle report no state change.
    window.set_callbacks({.on_state_changed = [&](desktop::WindowState s) { maximised.push_back(s.maximised); }});
    window.set_outer_position({100, 50});
    window.set_inner_size({1000, 600});
    window.toggle_maximised();
    EXPECT_TRUE(window.is_maximised());
    EXPECT_EQ(window.inner_size().height, 1040u);
    window.toggle_maximised();
    EXPECT_EQ(window.outer_position().x, 100);
    EXPECT_EQ(window.inner_size().width, 1000u);
    EXPECT_EQ(maximised, (std::vector<bool>{true, false}));
}

TEST(FakeWebWindow, CurrentMonitorIsTheOneWithTheMostOverlap) {
    FakeWebWindow window;
    MonitorInfo left{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0};
    MonitorInfo right{{1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 1.5};
    window.set_monitors({left, right});
    // Only the 120 pixels from 1800 to 1920 lie on the left monitor; the rest of the window is on
    // the right one.
    window.set_outer_position({1800, 100});
    EXPECT_EQ(window.current_monitor()->bounds.x, 1920);
    // An index set by hand takes precedence over the overlap, as the window has not moved.
    window.set_current_monitor_index(0);
    EXPECT_EQ(window.current_monitor()->bounds.x, 0);
}

TEST(FakeWebWindow, RecordsCallsAndPassesOnlyWebAddressesForNewWindows) {
    FakeWebWindow window;
    std::vector<std::string> opened;
    window.set_callbacks({.on_new_window_request = [&](const std::string& url) { opened.push_back(url); }});
    window.begin_resize_drag(ResizeEdge::SouthEast);
    window.minimise();
    window.request_new_window("https://example.invalid/x");
    window.request_new_window("javascript:alert(1)");
    window.request_new_window("file:///etc/passwd");
    // The resize edge is logged as its number, so reordering the ResizeEdge values changes this
    // text. Requests for new windows are not logged as calls; the callback alone shows them.
    EXPECT_EQ(window.calls(), (std::vector<std::string>{"begin_resize_drag 5", "minimise"}));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.invalid/x"}));
}

}  // namespace
}  // namespace vesnor::test
