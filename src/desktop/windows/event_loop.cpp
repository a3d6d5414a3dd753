// The event loop on Win32: the thread's message loop, with a message-only
// window that receives the proxy's wake-ups and the timers. Both are window
// messages, so they also run inside the system's own modal loops (a window
// being moved or resized), as the page's ticks must.

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "desktop/event_loop_queue.hpp"
#include "desktop/web_window.hpp"
#include "platform/windows/com_ref.hpp"
#include "platform/windows/hresult_text.hpp"

namespace vesnor::desktop {

namespace {

constexpr UINT kWakeMessage = WM_APP + 1;
constexpr const wchar_t* kLoopClass = L"VesnorEventLoop";

class Win32EventLoop final : public EventLoop {
public:
    Win32EventLoop() : shared_(std::make_shared<EventLoopProxy::Shared>()) {}
    ~Win32EventLoop() override;

    base::Status open();
    int run() override;
    void quit(int exit_code) override;
    EventLoopProxy proxy() override { return EventLoopProxy(shared_); }
    TimerId call_after(std::uint32_t delay_ms, std::function<void()> work) override {
        return add_timer(delay_ms, false, std::move(work));
    }
    TimerId call_every(std::uint32_t period_ms, std::function<void()> work) override {
        return add_timer(period_ms, true, std::move(work));
    }
    void cancel_timer(TimerId id) override;

private:
    struct Timer {
        bool repeat;
        std::function<void()> work;
    };

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    TimerId add_timer(std::uint32_t ms, bool repeat, std::function<void()> work);
    void fire(TimerId id);
    void drain();
    void pump_until_quit();
    void end();

    platform::win::ComApartment com_;  // the web view needs a single-threaded apartment on this thread
    std::shared_ptr<EventLoopProxy::Shared> shared_;
    HWND hwnd_ = nullptr;
    // Work and timers wait until run(): a view being built pumps messages
    // before the loop runs, and its caller is not ready for them yet.
    bool running_ = false;
    std::optional<int> exit_code_;
    std::map<TimerId, Timer> timers_;
    TimerId next_timer_ = 1;
};

void register_loop_class(WNDPROC procedure) {
    static const bool registered = [procedure] {
        WNDCLASSEXW type{};
        type.cbSize = sizeof(type);
        type.lpfnWndProc = procedure;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = kLoopClass;
        return RegisterClassExW(&type) != 0;
    }();
    (void)registered;  // a failure shows as the window that cannot be created
}

base::Status Win32EventLoop::open() {
    register_loop_class(&Win32EventLoop::window_proc);
    hwnd_ = CreateWindowExW(0, kLoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr)
        return base::Error("cannot create the event loop's window: " +
                     platform::win::hresult_text(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(GetLastError()))));
    HWND target = hwnd_;
    shared_->wake = [target] { PostMessageW(target, kWakeMessage, 0, 0); };
    return {};
}

Win32EventLoop::~Win32EventLoop() {
    end();
    if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

LRESULT CALLBACK Win32EventLoop::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* loop = reinterpret_cast<Win32EventLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (loop && message == kWakeMessage) {
        loop->drain();
        return 0;
    }
    if (loop && message == WM_TIMER) {
        loop->fire(static_cast<TimerId>(wparam));
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Win32EventLoop::drain() {
    if (!running_) return;  // run() drains what came before it
    while (auto work = shared_->take()) {
        (*work)();
        if (exit_code_) return;
    }
}

TimerId Win32EventLoop::add_timer(std::uint32_t ms, bool repeat, std::function<void()> work) {
    TimerId id = next_timer_++;
    if (exit_code_) return id;
    if (SetTimer(hwnd_, static_cast<UINT_PTR>(id), std::max<UINT>(ms, USER_TIMER_MINIMUM), nullptr) == 0) return id;
    timers_[id] = Timer{repeat, std::move(work)};
    return id;
}

void Win32EventLoop::cancel_timer(TimerId id) {
    if (timers_.erase(id) != 0) KillTimer(hwnd_, static_cast<UINT_PTR>(id));
}

// A due timer before run() stays set and comes round again.
void Win32EventLoop::fire(TimerId id) {
    auto it = timers_.find(id);
    if (!running_ || exit_code_ || it == timers_.end()) return;
    auto work = it->second.work;  // the work may cancel its own timer
    if (!it->second.repeat) cancel_timer(id);
    work();
}

int Win32EventLoop::run() {
    if (!exit_code_) {
        running_ = true;
        drain();
        pump_until_quit();
        running_ = false;
    }
    end();
    return exit_code_.value_or(0);
}

void Win32EventLoop::pump_until_quit() {
    MSG message{};
    while (!exit_code_) {
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            quit(static_cast<int>(message.wParam));
        } else if (got == -1) {
            quit(1);
        } else {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

void Win32EventLoop::quit(int exit_code) {
    if (exit_code_) return;
    exit_code_ = exit_code;
    shared_->close();
    if (hwnd_) PostMessageW(hwnd_, WM_NULL, 0, 0);  // GetMessage returns and sees the code
}

void Win32EventLoop::end() {
    shared_->close();
    auto timers = std::move(timers_);
    timers_.clear();
    for (auto& [id, timer] : timers) KillTimer(hwnd_, static_cast<UINT_PTR>(id));
}

}  // namespace

base::Result<std::unique_ptr<EventLoop>> create_event_loop() {
    auto loop = std::make_unique<Win32EventLoop>();
    if (base::Status opened = loop->open(); !opened) return opened.error();
    return std::unique_ptr<EventLoop>(std::move(loop));
}

}  // namespace vesnor::desktop
