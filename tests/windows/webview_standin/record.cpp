// The stand-in's log, its names and counts, its settings from the
// environment, and the answers it posts to the calling thread.
#include <objbase.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "standin.hpp"

namespace standin {

// ---------------------------------------------------------------- text

std::string utf8(std::wstring_view text) {
    // The Windows call treats a length of zero as an error, so empty text is answered here.
    if (text.empty()) return {};
    // The first call only measures, the second writes. The length is given, so no terminator is
    // counted: "é" is one wide character and gives a size of 2.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

LPWSTR task_text(std::string_view text) {
    std::wstring w = wide(text);
    // One more than the text for the terminator: "abc" takes 4 wide characters, 8 bytes. Null is
    // returned if the allocation fails.
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
    if (out == nullptr) return nullptr;
    std::copy(w.begin(), w.end(), out);
    out[w.size()] = L'\0';
    return out;
}

std::string env(const char* name) {
    wchar_t buffer[4096];
    DWORD size = GetEnvironmentVariableW(wide(name).c_str(), buffer, static_cast<DWORD>(std::size(buffer)));
    // On success the size leaves out the terminator; when the buffer is too small it is the size
    // needed, terminator included. So 4095 characters still fit, and anything longer reads as
    // unset.
    if (size == 0 || size >= std::size(buffer)) return {};
    return utf8(std::wstring_view(buffer, size));
}

bool refused(std::string_view part) {
    // The commas at both ends make only whole names match: "controller" is found in
    // ",environment,controller,", but "control" is not. The variable is read at each call.
    std::string list = "," + env("VESNOR_STANDIN_REFUSE") + ",";
    return list.find("," + std::string(part) + ",") != std::string::npos;
}

// ---------------------------------------------------------------- the record

namespace {

// The mutex guards both the path and the numbers, as calls may come from several threads.
struct Log {
    std::mutex mutex;
    std::string path;
    std::map<std::string, int> numbers;
};

Log& log() {
    static Log instance;
    return instance;
}

std::string one_line(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // A line break becomes a backslash and an "n", and carriage returns are dropped, so each
        // record stays one line.
        if (c == '\n') out += "\\n";
        else if (c != '\r') out += c;
    }
    return out;
}

}  // namespace

void reset_scenario(const std::string& path);  // scenario.cpp

void record(const std::string& line) {
    Log& l = log();
    std::lock_guard lock(l.mutex);
    // Nothing is logged until adopt_environment_settings() has found a path.
    if (l.path.empty()) return;
    // Opened and closed for each line, so a test can read the line as soon as the call returns.
    std::ofstream out(std::filesystem::path(wide(l.path)), std::ios::binary | std::ios::app);
    out << one_line(line) << '\n';
}

void adopt_environment_settings() {
    Log& l = log();
    std::string path = env("VESNOR_STANDIN_LOG");
    {
        // The lock must end with this block: reading the scenario may call record(), which takes
        // the same mutex and would deadlock.
        std::lock_guard lock(l.mutex);
        // The log path alone marks a new run. With the same path, numbers and scenario carry on
        // where they were.
        if (path == l.path) return;
        l.path = path;
        l.numbers.clear();
    }
    reset_scenario(env("VESNOR_STANDIN_SCENARIO"));
}

std::string next_name(const std::string& kind) {
    Log& l = log();
    std::lock_guard lock(l.mutex);
    // A new kind starts at 0 in the map and is raised first, so its first name ends in 1.
    return kind + std::to_string(++l.numbers[kind]);
}

HRESULT unused_slot(const std::string& object, const char* method) {
    record(object + " unused " + method);
    return E_NOTIMPL;
}

Counts& counts() {
    static Counts instance;
    return instance;
}

// ---------------------------------------------------------------- answers

namespace {

constexpr UINT kRun = WM_APP + 1;

// One message-only window per thread that gets answers; each posted message
// runs the oldest piece of work, so work runs in the order it was posted.
class Poster {
public:
    Poster() {
        // A window class is registered once per process, while each posting thread makes its own
        // Poster, hence the static.
        static const ATOM atom = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &Poster::procedure;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"VesnorWebViewStandIn";
            return RegisterClassW(&wc);
        }();
        hwnd_ = CreateWindowExW(0, MAKEINTATOM(atom), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    }

    void post(std::function<void()> work) {
        // The queue needs no lock: post() uses its own thread's Poster, and the window's messages
        // are handled on that thread too.
        queue_.push_back(std::move(work));
        PostMessageW(hwnd_, kRun, 0, reinterpret_cast<LPARAM>(this));
    }

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message != kRun) return DefWindowProcW(hwnd, message, wparam, lparam);
        auto* self = reinterpret_cast<Poster*>(lparam);
        if (self->queue_.empty()) return 0;
        // Taken off the queue before it runs, since the work may post more or run a message loop
        // of its own, which must find the next piece and not this one again.
        std::function<void()> work = std::move(self->queue_.front());
        self->queue_.pop_front();
        work();
        return 0;
    }

    HWND hwnd_ = nullptr;
    std::deque<std::function<void()>> queue_;
};

}  // namespace

void post(std::function<void()> work) {
    // Made at a thread's first post, so the window belongs to that thread and the work runs there,
    // provided it runs a message loop.
    thread_local Poster poster;
    poster.post(std::move(work));
}

}  // namespace standin
