#pragma once
// Windows of another process on the test display, found through the
// _NET_WM_PID property that GTK sets on every top-level window. Used by tests
// that run the launcher as a process and close its windows as a user would.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesnor::test {

struct ShownWindow {
    unsigned long id = 0;  // the X window
    std::string title;
    int width = 0;
    int height = 0;
};

// The shown (viewable) top-level windows of process `pid`.
std::vector<ShownWindow> shown_windows_of(pid_t pid);

// The shown top-level windows titled `title`, of any process.
std::vector<ShownWindow> shown_windows_titled(const std::string& title);

// Waits until process `pid` shows a top-level window that `wanted` accepts;
// nullopt when the deadline passed first.
std::optional<ShownWindow> wait_for_shown_window(pid_t pid, const std::function<bool(const ShownWindow&)>& wanted,
                                                 std::chrono::milliseconds deadline);

// Asks the window to close (WM_DELETE_WINDOW, as a window manager's close button does).
bool ask_window_to_close(const ShownWindow& window);

// What the screen shows of a window, read back from the X server: the mean
// colour of its pixels (every eighth of each row and column) and how many of
// them differ from the first pixel by more than a few levels (zero for a frame
// of one flat colour).
struct WindowPixels {
    double red = 0, green = 0, blue = 0;
    std::size_t varied = 0;
    std::size_t count = 0;
};
std::optional<WindowPixels> read_window_pixels(const ShownWindow& window);

}  // namespace vesnor::test
