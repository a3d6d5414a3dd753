/*
 * Finds, waits for, closes and samples the top-level windows on an X display, so tests can check a
 * graphical program from outside. Each public function opens its own connection, closed again when
 * it returns, and a display that cannot be opened gives an empty or false result. Lookups walk the
 * root window's direct children and keep the viewable ones. Waiting repeats that walk whenever the
 * server reports a change. Where a window may vanish between two requests, X errors are silenced
 * for that stretch.
 */
#include "support/x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace vesnor::test {
namespace {

// unique_ptr does not call its deleter for null, so a failed open never reaches XCloseDisplay.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

bool belongs_to(Display* display, Window window, pid_t pid) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    // One 32-bit item is requested. A window without the property succeeds with no data, and so
    // belongs to no process.
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &rest,
                           &data) != Success || data == nullptr) {
        return false;
    }
    // Xlib hands over items of format 32 as unsigned longs, which are 8 bytes on 64-bit Linux, so
    // the data must be read as that type and not as a 32-bit integer.
    const bool match = type == XA_CARDINAL && format == 32 && count == 1 &&
                       static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
    XFree(data);
    return match;
}

std::string title_of(Display* display, Window window) {
    // GTK writes the UTF-8 title to _NET_WM_NAME; WM_NAME may be a legacy encoding.
    const Atom name_atom = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length counts 32-bit units, so at most 4096 bytes of title are read. A window without
    // this property gets an empty title.
    if (XGetWindowProperty(display, window, name_atom, 0, 1024, False, utf8, &type, &format, &count, &rest, &data) ==
            Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return title;
}

std::optional<XWindowAttributes> viewable_attributes(Display* display, Window window) {
    XWindowAttributes attributes{};
    // IsViewable means the window and all its ancestors are mapped; it may still be covered by
    // others or lie off the screen.
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    return attributes;
}

// pid 0: the windows of every process.
std::vector<ShownWindow> shown_windows(Display* display, pid_t pid) {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<ShownWindow> found;
    // The query lists direct children of the root only, from the bottom of the stack to the top,
    // and the result keeps that order.
    if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count) == 0) return found;
    for (unsigned int i = 0; i < count; ++i) {
        if (pid > 0 && !belongs_to(display, children[i], pid)) continue;
        auto attributes = viewable_attributes(display, children[i]);
        if (!attributes) continue;
        found.push_back({children[i], title_of(display, children[i]), attributes->width, attributes->height});
    }
    if (children != nullptr) XFree(children);
    return found;
}

DisplayHandle open_display() { return DisplayHandle(XOpenDisplay(nullptr)); }

// Xlib's default handler ends the process on an error such as BadWindow; this one lets the program
// go on.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// Asks for the title and process id changes of every top-level window. A
// window may go away meanwhile; its error is not this wait's concern.
void watch_properties(Display* display) {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count) == 0) return;
    // Errors of earlier requests are brought in first, so they still reach the previous handler.
    XSync(display, False);
    auto* previous = XSetErrorHandler(&ignore_error);
    for (unsigned int i = 0; i < count; ++i) XSelectInput(display, children[i], PropertyChangeMask);
    // XSelectInput gets no reply, so its errors arrive later. This round trip collects them before
    // the previous handler returns; otherwise a vanished window could end the test.
    XSync(display, False);
    XSetErrorHandler(previous);
    if (children != nullptr) XFree(children);
}

// Waits for the X server to report a change and takes the events it sent;
// false when none came before `until`.
bool wait_for_events(Display* display, std::chrono::steady_clock::time_point until) {
    // Events may already sit in Xlib's own queue, where poll on the socket would not see them, so
    // the queue is checked before each sleep. XPending also sends out requests still waiting in
    // the buffer.
    while (XPending(display) == 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        // The milliseconds were cut to a whole number, so one is added to avoid waking early: 5.7
        // ms left gives 5, and poll waits up to 6. An interrupting signal only leads to another
        // round with the time left recomputed.
        if (::poll(&ready, 1, static_cast<int>(left) + 1) < 0 && errno != EINTR) return false;
    }
    // What the events say is not used; they are emptied out so that the next wait sleeps until
    // something new happens, and the caller looks at the windows afresh.
    XEvent event;
    while (XPending(display) > 0) XNextEvent(display, &event);
    return true;
}

}  // namespace

std::vector<ShownWindow> shown_windows_of(pid_t pid) {
    DisplayHandle display = open_display();
    if (!display) return {};
    return shown_windows(display.get(), pid);
}

std::vector<ShownWindow> shown_windows_titled(const std::string& title) {
    std::vector<ShownWindow> found = shown_windows_of(0);
    // The title must match in full, not just contain the text.
    std::erase_if(found, [&](const ShownWindow& window) { return window.title != title; });
    return found;
}

std::optional<ShownWindow> wait_for_shown_window(pid_t pid, const std::function<bool(const ShownWindow&)>& wanted,
                                                 std::chrono::milliseconds deadline) {
    DisplayHandle display = open_display();
    if (!display) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + deadline;
    // Top-level windows made, shown or resized are told to whoever watches the
    // root window; watched before the first look, so no change is missed.
    XSelectInput(display.get(), DefaultRootWindow(display.get()), SubstructureNotifyMask);
    for (;;) {
        // Windows made since the last round are not watched yet, so this runs every time. It comes
        // before the look: a title set in between then leaves an event that wakes the wait below.
        // The look also comes before the deadline check, so even a deadline of zero gets one.
        watch_properties(display.get());
        for (ShownWindow& window : shown_windows(display.get(), pid)) {
            if (wanted(window)) return window;
        }
        if (!wait_for_events(display.get(), until)) return std::nullopt;
    }
}

bool ask_window_to_close(const ShownWindow& window) {
    DisplayHandle display = open_display();
    if (!display) return false;
    XEvent event{};
    // This is the message a window manager sends when the user clicks the close button:
    // WM_PROTOCOLS carrying WM_DELETE_WINDOW. The program can still ask its user or refuse.
    event.xclient.type = ClientMessage;
    event.xclient.window = window.id;
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. True means only that the message was sent, not that the window closed.
    const bool sent = XSendEvent(display.get(), window.id, False, NoEventMask, &event) != 0;
    XFlush(display.get());
    return sent;
}

namespace {

// The window's rectangle that lies on the screen, in the window's own coordinates.
struct WindowPart {
    int x = 0, y = 0, width = 0, height = 0;
};

std::optional<WindowPart> visible_part(Display* display, const ShownWindow& window) {
    const Window root = DefaultRootWindow(display);
    int left = 0, top = 0;
    Window child = 0;
    // Translating the window's own corner (0, 0) gives its position on the screen, negative when
    // it begins off the left or top edge.
    if (!XTranslateCoordinates(display, window.id, root, 0, 0, &left, &top, &child)) return std::nullopt;
    const int screen_width = DisplayWidth(display, DefaultScreen(display));
    const int screen_height = DisplayHeight(display, DefaultScreen(display));
    WindowPart part;
    // On a screen 1920 wide, a window 800 wide at left -100 gives x = 100 and width min(800, 2020)
    // - 100 = 700. At left 1500 it gives x = 0 and width 420. At left 2000 the width is -80, so
    // nothing is visible and the result is nullopt.
    part.x = std::max(0, -left);
    part.y = std::max(0, -top);
    part.width = std::min(window.width, screen_width - left) - part.x;
    part.height = std::min(window.height, screen_height - top) - part.y;
    if (part.width <= 0 || part.height <= 0) return std::nullopt;
    return part;
}

}  // namespace

std::optional<WindowPixels> read_window_pixels(const ShownWindow& window) {
    DisplayHandle display = open_display();
    if (!display || window.width <= 0 || window.height <= 0) return std::nullopt;
    // Settles earlier requests under the previous handler before errors are silenced.
    XSync(display.get(), False);
    auto* previous = XSetErrorHandler(&ignore_error);  // the window may have gone meanwhile
    XImage* image = nullptr;
    // X reads only what lies on the screen: a window larger than the screen is read in its visible part.
    if (auto part = visible_part(display.get(), window)) {
        image = XGetImage(display.get(), window.id, part->x, part->y, static_cast<unsigned>(part->width),
                          static_cast<unsigned>(part->height), AllPlanes, ZPixmap);
    }
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    if (image == nullptr) return std::nullopt;
    // Scales one colour of a pixel to 0..255 by its mask. For pixel 0x804020 and mask 0xff0000 the
    // shift is 16, the mask becomes 0xff and the result is 0x80 = 128. With the 5-bit mask 0xf800
    // a full value of 31 gives 31 * 255 / 31 = 255. An empty mask gives 0, divided by 1 instead of
    // by zero.
    auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<int>((pixel >> shift) & mask) * 255 / static_cast<int>(mask == 0 ? 1 : mask);
    };
    WindowPixels out;
    const unsigned long first = XGetPixel(image, 0, 0);
    const int first_rgb[3] = {channel(first, image->red_mask), channel(first, image->green_mask),
                              channel(first, image->blue_mask)};
    // Every eighth pixel in both directions is enough: 800 by 600 gives 100 * 75 = 7500 samples.
    for (int y = 0; y < image->height; y += 8) {
        for (int x = 0; x < image->width; x += 8) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const int rgb[3] = {channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                                channel(pixel, image->blue_mask)};
            out.red += rgb[0];
            out.green += rgb[1];
            out.blue += rgb[2];
            // A sample counts as varied when its three differences from the top-left pixel add up
            // to more than 6: 2 + 2 + 2 does not count, 3 + 2 + 2 does. Slight shading thus still
            // passes as one flat colour.
            if (std::abs(rgb[0] - first_rgb[0]) + std::abs(rgb[1] - first_rgb[1]) + std::abs(rgb[2] - first_rgb[2]) > 6)
                ++out.varied;
            ++out.count;
        }
    }
    XDestroyImage(image);
    if (out.count == 0) return std::nullopt;
    // The sums become averages from 0 to 255, while count and varied stay numbers of samples.
    out.red /= static_cast<double>(out.count);
    out.green /= static_cast<double>(out.count);
    out.blue /= static_cast<double>(out.count);
    return out;
}

}  // namespace vesnor::test
