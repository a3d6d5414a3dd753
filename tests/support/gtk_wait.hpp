#pragma once
// Window tests: a display check and an event-driven wait on the GTK main
// context (no sleeps; the deadline only stops a test that would hang).

#include <chrono>
#include <functional>
#include <string>

namespace vesnor::test {

// True when DISPLAY (or WAYLAND_DISPLAY) names a display GTK can open.
bool have_display();

// Skips the current test when there is no display to show its windows on.
#define REQUIRE_DISPLAY()                \
    if (!::vesnor::test::have_display()) \
    GTEST_SKIP() << "window test: no display (set DISPLAY, e.g. under Xvfb)"

// Dispatches window-system and web view events until `done` holds or the
// deadline passes; answers `done()`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(60));

// A click of `button` (1 primary, 3 secondary) at (x, y) inside the content
// of the shown window titled `title`, delivered through the window system;
// false when there is no such window.
bool click_in_window(const std::string& title, int x, int y, unsigned button = 1);

}  // namespace vesnor::test
