#pragma once
// The Win32 top-level window behind a web window: frame or no frame,
// geometry in physical pixels, minimise and maximise state, the system's
// move and resize at the pointer, the icon, and what the system reports. It
// does everything a WebWindow does except the view, which a subclass adds
// through the hooks below.

#include <windows.h>

#include "desktop/web_window.hpp"

namespace vesnor::desktop::win {

class NativeWindow : public WebWindow {
public:
    ~NativeWindow() override;
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    void set_callbacks(WebWindowCallbacks callbacks) override { callbacks_ = std::move(callbacks); }

    void show() override;
    void hide() override { ShowWindow(hwnd_, SW_HIDE); }
    bool is_visible() const override { return IsWindowVisible(hwnd_) != FALSE; }

    void minimise() override { ShowWindow(hwnd_, SW_MINIMIZE); }
    bool is_minimised() const override { return IsIconic(hwnd_) != FALSE; }
    void set_maximised(bool maximised) override;
    bool is_maximised() const override;

    void begin_move_drag() override { system_drag(HTCAPTION); }
    void begin_resize_drag(ResizeEdge edge) override;

    Point outer_position() const override;
    void set_outer_position(Point position) override;
    Size outer_size() const override;
    Size inner_size() const override;
    void set_inner_size(Size size) override;
    double scale_factor() const override;

    std::vector<MonitorInfo> monitors() const override;
    std::optional<MonitorInfo> current_monitor() const override;
    // Windows 8 and later always composite; Windows 7 is drawn opaque even
    // with its optional composition on.
    bool is_composited() const override;
    void* native_handle() const override { return hwnd_; }

    HWND hwnd() const { return hwnd_; }
    // Whether the window was made see-through (transparent_if_composited on a composited screen).
    bool transparent() const { return transparent_; }

protected:
    NativeWindow() = default;

    // Makes the hidden window; called once by the subclass's factory.
    base::Status open(const WebWindowAttributes& attributes);

    // The client area changed (not while minimised); the view fills it.
    virtual void client_resized(const RECT& client) { (void)client; }
    // The window moved on the screen.
    virtual void moved() {}
    // The window got the keyboard focus.
    virtual void focused() {}

    const WebWindowCallbacks& callbacks() const { return callbacks_; }

private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    bool handle_frame(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);
    void on_size();
    void on_min_max_info(MINMAXINFO& info) const;
    void on_dpi_changed(const RECT& suggested);
    void paint_background(HDC dc) const;
    void place(const WebWindowAttributes& attributes);
    void set_icon(const RgbaImage& image);
    void system_drag(WPARAM hit_test);
    Size frame_size() const;

    HWND hwnd_ = nullptr;
    DWORD style_ = 0;
    DWORD ex_style_ = 0;
    bool decorated_ = false;
    bool transparent_ = false;
    HBRUSH background_ = nullptr;
    HICON icon_ = nullptr;
    std::optional<Size> min_inner_logical_;
    bool maximise_when_shown_ = false;
    WindowState state_;
    Size last_size_;
    WebWindowCallbacks callbacks_;
};

}  // namespace vesnor::desktop::win
