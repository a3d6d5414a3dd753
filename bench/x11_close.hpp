#pragma once
// Asking an X window to close, for the benchmarks that drive the launcher on a display.

#include <X11/Xlib.h>

namespace vesnor::bench {

// As a window manager's close button does: WM_DELETE_WINDOW, which the window may refuse.
inline void ask_window_to_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

}  // namespace vesnor::bench
