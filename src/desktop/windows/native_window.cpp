/*
 * Runs a top-level Win32 window from creation to destruction and turns its messages into callbacks
 * and subclass hooks. Opening fixes the styles and the background brush, creates the window hidden
 * and empty, then sizes and places it. The window procedure finds its object through a pointer
 * stored in the window, lets the frame handling answer first and passes what nobody wants to the
 * system. Sizes requested in logical pixels are scaled by the current monitor, while the geometry
 * calls work in physical ones. The stored styles must stay those the window was made with, because
 * the frame's size is computed from them.
 */
#include "desktop/windows/native_window.hpp"

#include <dwmapi.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/os_version.hpp"
#include "platform/windows/hresult_text.hpp"
#include "desktop/windows/monitors.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::desktop::win {

namespace {

constexpr const wchar_t* kWindowClass = L"VesnorWebWindow";

// The static makes this happen once per process, so the procedure of the first call serves every
// later window. The class names no background brush, as each window paints its own in
// WM_ERASEBKGND.
void register_window_class(WNDPROC procedure) {
    static const bool registered = [procedure] {
        WNDCLASSEXW type{};
        type.cbSize = sizeof(type);
        type.style = CS_HREDRAW | CS_VREDRAW;
        type.lpfnWndProc = procedure;
        type.hInstance = GetModuleHandleW(nullptr);
        type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        type.lpszClassName = kWindowClass;
        return RegisterClassExW(&type) != 0;
    }();
    (void)registered;  // a failure shows as the window that cannot be created
}

DWORD window_style(const WebWindowAttributes& a) {
    DWORD resize = a.resizable ? WS_THICKFRAME | WS_MAXIMIZEBOX : 0;
    // Without a frame the window keeps its sizing border (the system's
    // resize at the page's grips needs it) and hides it in WM_NCCALCSIZE.
    if (!a.decorated) return WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN | resize;
    // WS_CLIPCHILDREN, in both styles, keeps the background fill from painting over child windows.
    return WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN | resize;
}

DWORD window_ex_style(const WebWindowAttributes& a) {
    // WS_EX_APPWINDOW gives the window a taskbar button, also when it is a bare popup.
    return WS_EX_APPWINDOW | (a.always_on_top ? WS_EX_TOPMOST : 0);
}

// Rounds to the nearest pixel: 101 logical at 1.5 is 151.5 and gives 152.
std::uint32_t scaled(std::uint32_t logical, double scale) {
    return static_cast<std::uint32_t>(std::lround(logical * scale));
}

LONG width_of(const RECT& r) { return r.right - r.left; }
LONG height_of(const RECT& r) { return r.bottom - r.top; }

// A 32-bit top-down colour bitmap of `image` with its alpha as the mask.
HICON icon_from(const RgbaImage& image) {
    // The length check keeps the copy loop inside both buffers: a 2 x 2 image must have exactly 16
    // bytes.
    if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096 ||
        image.pixels.size() != std::size_t{image.width} * image.height * 4)
        return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = static_cast<LONG>(image.width);
    // A negative height makes the first row the top one, matching the order of `image.pixels`.
    header.bV5Height = -static_cast<LONG>(image.height);
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour =
        CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (colour == nullptr) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    // One flat loop is enough, because rows of 32-bit pixels need no padding in a DIB.
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {  // RGBA to BGRA
        out[i] = image.pixels[i + 2];
        out[i + 1] = image.pixels[i + 1];
        out[i + 2] = image.pixels[i];
        out[i + 3] = image.pixels[i + 3];
    }
    HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
    // TRUE asks for an icon rather than a cursor, and the two zeros are the hotspot, which icons
    // do not use.
    ICONINFO info{TRUE, 0, 0, mask, colour};
    HICON icon = CreateIconIndirect(&info);
    // CreateIconIndirect copies both bitmaps, so ours go whether or not it succeeded.
    DeleteObject(colour);
    if (mask) DeleteObject(mask);
    return icon;
}

// DWM draws the window with its alpha once blur-behind is on with an empty
// region; dwmapi.dll is looked up at run time, as a system without it draws opaque.
void enable_alpha(HWND hwnd) {
    using EnableBlurBehindFn = HRESULT(WINAPI*)(HWND, const DWM_BLURBEHIND*);
    // Stays loaded on purpose: nothing frees it after the call.
    HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    FARPROC address = dwm ? GetProcAddress(dwm, "DwmEnableBlurBehindWindow") : nullptr;
    if (address == nullptr) return;
    HRGN nowhere = CreateRectRgn(0, 0, -1, -1);
    DWM_BLURBEHIND blur{};
    blur.dwFlags = DWM_BB_ENABLE | DWM_BB_BLURREGION;
    blur.fEnable = TRUE;
    blur.hRgnBlur = nowhere;
    reinterpret_cast<EnableBlurBehindFn>(reinterpret_cast<void*>(address))(hwnd, &blur);
    // The region is still ours after the call.
    if (nowhere) DeleteObject(nowhere);
}

}  // namespace

// ---------------------------------------------------------------- creation

base::Status NativeWindow::open(const WebWindowAttributes& a) {
    register_window_class(&NativeWindow::window_proc);
    // Kept in members because frame_size() needs the same styles to work out the frame.
    style_ = window_style(a);
    ex_style_ = window_ex_style(a);
    decorated_ = a.decorated;
    min_inner_logical_ = a.min_inner_size_logical;
    transparent_ = a.transparent_if_composited && is_composited();
    Rgba fill = transparent_ ? Rgba{0, 0, 0, 0} : a.background;  // black is clear once DWM reads the alpha
    // Made before the window, so that it is there for the first WM_ERASEBKGND.
    background_ = CreateSolidBrush(RGB(fill.r, fill.g, fill.b));
    // Without WS_VISIBLE the window starts hidden, and its size of 0 x 0 is replaced in place(),
    // once there is a window whose monitor gives the scale. `this` comes back to window_proc in
    // WM_NCCREATE. On failure the assignment resets hwnd_ to null, so the destructor does not
    // touch a dead handle.
    hwnd_ = CreateWindowExW(ex_style_, kWindowClass, platform::win::to_wide(a.title).c_str(), style_, 0, 0, 0, 0, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr)
        return base::Error("cannot create the window: " +
                     platform::win::hresult_text(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(GetLastError()))));
    if (transparent_) enable_alpha(hwnd_);
    if (a.icon) set_icon(*a.icon);
    place(a);
    // The starting point for on_size(), which reports only sizes that differ from it.
    last_size_ = inner_size();
    return {};
}

NativeWindow::~NativeWindow() {
    if (hwnd_) {
        // Cuts the link first: DestroyWindow sends more messages, and by now the subclass part of
        // the object is gone. With the pointer cleared they go to DefWindowProcW.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    // The icon and the brush go after the window that uses them.
    if (icon_) DestroyIcon(icon_);
    if (background_) DeleteObject(background_);
}

void NativeWindow::place(const WebWindowAttributes& a) {
    double scale = scale_factor();
    // Sizing comes before positioning, as centring needs the final outer size.
    set_inner_size({scaled(a.inner_size_logical.width, scale), scaled(a.inner_size_logical.height, scale)});
    if (a.position) {
        set_outer_position(*a.position);
        return;
    }
    if (auto monitor = current_monitor()) set_outer_position(centred_in(monitor->bounds, outer_size()));
}

void NativeWindow::set_icon(const RgbaImage& image) {
    icon_ = icon_from(image);
    if (icon_ == nullptr) return;  // the system's default icon stays
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
}

// ---------------------------------------------------------------- state

void NativeWindow::show() {
    // Reads and clears the wish left by set_maximised(), so it counts for one show() only.
    bool maximise = std::exchange(maximise_when_shown_, false);
    ShowWindow(hwnd_, maximise ? SW_SHOWMAXIMIZED : SW_SHOW);
}

// ShowWindow would also show a hidden window: it is maximised when shown.
void NativeWindow::set_maximised(bool maximised) {
    if (!is_visible()) {
        maximise_when_shown_ = maximised;
        return;
    }
    // The IsZoomed test keeps a call with false from restoring a window that is merely minimised
    // or already normal.
    if (maximised) ShowWindow(hwnd_, SW_MAXIMIZE);
    else if (IsZoomed(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
}

// While hidden this answers with the state the next show() will bring, so a set_maximised() can be
// read back at once.
bool NativeWindow::is_maximised() const {
    return is_visible() ? IsZoomed(hwnd_) != FALSE : maximise_when_shown_;
}

void NativeWindow::begin_resize_drag(ResizeEdge edge) {
    // Indexed by the value of ResizeEdge, so the order must follow that enum; value 0, for
    // example, drags the right edge. A value beyond the table does nothing.
    static constexpr WPARAM kHitTest[] = {HTRIGHT,       HTTOP,         HTTOPRIGHT, HTTOPLEFT,
                                          HTBOTTOM,      HTBOTTOMRIGHT, HTBOTTOMLEFT, HTLEFT};
    auto index = static_cast<std::size_t>(edge);
    if (index < std::size(kHitTest)) system_drag(kHitTest[index]);
}

// As if the primary button went down on that part of the frame: the
// system's own move or size loop takes over. Failures leave the window as is.
void NativeWindow::system_drag(WPARAM hit_test) {
    POINT cursor{};
    if (!GetCursorPos(&cursor)) return;
    // The window that got the button press may hold the mouse capture, which would keep the
    // pointer's messages from the system's loop.
    ReleaseCapture();
    // Posted, not sent: the loop lasts until the button is released, and the caller returns before
    // it begins. Each coordinate is packed into 16 bits, and negative ones, left of or above the
    // primary monitor, keep their sign when read back as signed.
    PostMessageW(hwnd_, WM_NCLBUTTONDOWN, hit_test, MAKELPARAM(cursor.x, cursor.y));
}

bool NativeWindow::is_composited() const { return platform::is_windows8_or_later(platform::os_version()); }

// ---------------------------------------------------------------- geometry

Point NativeWindow::outer_position() const {
    RECT r{};
    GetWindowRect(hwnd_, &r);
    return Point{r.left, r.top};
}

void NativeWindow::set_outer_position(Point position) {
    SetWindowPos(hwnd_, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

Size NativeWindow::outer_size() const {
    RECT r{};
    GetWindowRect(hwnd_, &r);
    Rect outer = to_rect(r);
    return Size{outer.width, outer.height};
}

Size NativeWindow::inner_size() const {
    RECT r{};
    GetClientRect(hwnd_, &r);
    return Size{to_rect(r).width, to_rect(r).height};
}

// The frame around the client area: none without decorations (the client
// area is the whole window), else what the style adds.
Size NativeWindow::frame_size() const {
    if (!decorated_) return Size{};
    RECT r{0, 0, 0, 0};
    // Growing an empty rectangle leaves just the frame: left and top go negative, right and bottom
    // positive, and their distances are the total width and height it adds.
    AdjustWindowRectEx(&r, style_, FALSE, ex_style_);
    return Size{static_cast<std::uint32_t>(width_of(r)), static_cast<std::uint32_t>(height_of(r))};
}

// Win32 sets outer sizes, so the frame is added: 800 x 600 inside a frame of 16 x 39 asks for 816
// x 639. A zero side is raised to 1.
void NativeWindow::set_inner_size(Size size) {
    Size frame = frame_size();
    SetWindowPos(hwnd_, nullptr, 0, 0, static_cast<int>(std::max<std::uint32_t>(size.width, 1) + frame.width),
                 static_cast<int>(std::max<std::uint32_t>(size.height, 1) + frame.height),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The nearest monitor is used even when the window lies off every screen, so there is one to ask.
double NativeWindow::scale_factor() const { return monitor_scale(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST)); }

std::vector<MonitorInfo> NativeWindow::monitors() const { return all_monitors(); }

std::optional<MonitorInfo> NativeWindow::current_monitor() const {
    return monitor_info(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST));
}

// ---------------------------------------------------------------- messages

LRESULT CALLBACK NativeWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // The first message to carry `this`. hwnd_ is set here because handle() already needs it for
    // messages that arrive before CreateWindowExW returns.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* window = static_cast<NativeWindow*>(create->lpCreateParams);
        window->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    }
    auto* window = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // The pointer is null for messages before WM_NCCREATE, such as the first WM_GETMINMAXINFO, and
    // again during destruction.
    return window ? window->handle(message, wparam, lparam) : DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT NativeWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (handle_frame(message, wparam, lparam, result)) return result;
    switch (message) {
        // Not passed on, as DefWindowProcW would destroy the window and leave hwnd_ stale.
        case WM_CLOSE:  // the host decides
            if (callbacks_.on_close_requested) callbacks_.on_close_requested();
            return 0;
        case WM_SIZE: on_size(); return 0;
        case WM_MOVE: moved(); return 0;
        case WM_SETFOCUS: focused(); return 0;
        // Returning 1 tells the system that the background is done.
        case WM_ERASEBKGND: paint_background(reinterpret_cast<HDC>(wparam)); return 1;
        case WM_DPICHANGED: on_dpi_changed(*reinterpret_cast<const RECT*>(lparam)); return 0;
        default: return DefWindowProcW(hwnd_, message, wparam, lparam);
    }
}

// Without decorations the client area is the whole window, and a maximised
// window fills its monitor's work area, not the whole screen.
bool NativeWindow::handle_frame(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
    // Answering 0 with the proposed rectangle unchanged makes the whole window the client area.
    if (message == WM_NCCALCSIZE && !decorated_ && wparam == TRUE) {
        result = 0;
        return true;
    }
    if (message == WM_GETMINMAXINFO) {
        on_min_max_info(*reinterpret_cast<MINMAXINFO*>(lparam));
        result = 0;
        return true;
    }
    return false;
}

void NativeWindow::on_min_max_info(MINMAXINFO& info) const {
    double scale = scale_factor();
    // The system wants outer sizes: a minimum of 400 x 300 at scale 1.5 becomes 600 x 450 plus the
    // frame. With no minimum set, the system's own stays.
    if (min_inner_logical_) {
        Size frame = frame_size();
        info.ptMinTrackSize.x = static_cast<LONG>(scaled(min_inner_logical_->width, scale) + frame.width);
        info.ptMinTrackSize.y = static_cast<LONG>(scaled(min_inner_logical_->height, scale) + frame.height);
    }
    if (decorated_) return;
    MONITORINFO m{};
    m.cbSize = sizeof(m);
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &m)) return;
    // The position counts from the monitor's corner, not the desktop's: a monitor starting at 1920
    // whose work area starts at 1980 gives 60.
    info.ptMaxPosition = {m.rcWork.left - m.rcMonitor.left, m.rcWork.top - m.rcMonitor.top};
    info.ptMaxSize = {width_of(m.rcWork), height_of(m.rcWork)};
}

void NativeWindow::on_size() {
    WindowState state{IsIconic(hwnd_) != FALSE, IsZoomed(hwnd_) != FALSE};
    // WM_SIZE also comes for each step of a drag, so the state is reported only when it changes,
    // and before any new size.
    if (state.minimised != state_.minimised || state.maximised != state_.maximised) {
        state_ = state;
        if (callbacks_.on_state_changed) callbacks_.on_state_changed(state);
    }
    if (state.minimised) return;  // the client area is empty meanwhile, not resized
    RECT client{};
    GetClientRect(hwnd_, &client);
    // The view is laid out on every WM_SIZE that is not a minimise, even if the size is the same;
    // the callback below is stricter. Minimising and restoring thus reports two state changes but
    // no resize, as last_size_ was left alone meanwhile.
    client_resized(client);
    Size size = inner_size();
    if (size.width == last_size_.width && size.height == last_size_.height) return;
    last_size_ = size;
    if (callbacks_.on_resized) callbacks_.on_resized(size);
}

// A move to a monitor of another scale: the system's suggested rectangle keeps
// the window the same size to the eye.
void NativeWindow::on_dpi_changed(const RECT& suggested) {
    // Leads to WM_SIZE and WM_MOVE in turn, so the view and the callbacks learn of the change
    // through the usual path.
    SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, width_of(suggested), height_of(suggested),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void NativeWindow::paint_background(HDC dc) const {
    RECT client{};
    GetClientRect(hwnd_, &client);
    FillRect(dc, &client, background_);
}

}  // namespace vesnor::desktop::win
