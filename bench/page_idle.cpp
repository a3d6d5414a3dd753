// The idle cost of the main page (a report, not a test). Starts the launcher
// given after "--" (scripts/bench page: the demo launcher against the demo
// release and its feeds), waits for its main window on the X display DISPLAY
// names, leaves it alone on its home view and reads from /proc:
//
//   - the CPU time of the page's process (the newest WebKitWebProcess under
//     the launcher) over the measured seconds, as a share of one core
//     (goal: under 5 %);
//   - its resident memory when first idle, and again after ten resizes of the
//     window that end at the first size (goal: within 10 % of the first figure).
//
//   bench_page_idle [--seconds N] [--warmup N] [--size WxH] -- LAUNCHER [ARGS...]
//
// --warmup: seconds between the main window's appearance and the first
// reading, and between the last resize and the last reading (default 20);
// --seconds: the measured stretch (default 30); --size: the window's size
// while measured (default 1600x1000). The launcher is asked to close at the end.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "x11_close.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Size {
    unsigned width = 0, height = 0;
};

struct Options {
    int seconds = 30;
    int warmup = 20;
    Size size{1600, 1000};
    std::vector<std::string> launcher;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i + 1 < argc && std::string_view(argv[i]) != "--"; i += 2) {
        const std::string_view key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--seconds") {
            o.seconds = std::atoi(value.c_str());
        } else if (key == "--warmup") {
            o.warmup = std::atoi(value.c_str());
        } else if (key == "--size") {
            if (std::sscanf(value.c_str(), "%ux%u", &o.size.width, &o.size.height) != 2) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (i >= argc || std::string_view(argv[i]) != "--" || i + 1 >= argc || o.seconds <= 0) return std::nullopt;
    for (++i; i < argc; ++i) o.launcher.emplace_back(argv[i]);
    return o;
}

void sleep_seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- processes, from /proc

// The fields of /proc/<pid>/stat after the command's closing parenthesis (field 3 on).
std::vector<std::string> stat_fields(pid_t pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream in(stat.substr(close + 2));
    for (std::string f; in >> f;) fields.push_back(f);
    return fields;
}

// Field n (1-based, as proc(5) counts) of a process's stat line.
double stat_field(const std::vector<std::string>& fields, int n) {
    return fields.size() >= static_cast<std::size_t>(n - 2) ? std::atof(fields[n - 3].c_str()) : 0;
}

bool descends_from(pid_t pid, pid_t ancestor) {
    for (int depth = 0; pid > 1 && depth < 16; ++depth) {
        if (pid == ancestor) return true;
        pid = static_cast<pid_t>(stat_field(stat_fields(pid), 4));
    }
    return false;
}

// The page's process: the newest WebKitWebProcess under the launcher (the
// splash's view, made earlier, may still be there).
std::optional<pid_t> page_process(pid_t launcher) {
    std::optional<pid_t> newest;
    double newest_start = -1;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::atoi(name.c_str()));
        if (!read_text(entry.path() / "comm").starts_with("WebKitWebProces") || !descends_from(pid, launcher)) continue;
        const double start = stat_field(stat_fields(pid), 22);
        if (start > newest_start) {
            newest = pid;
            newest_start = start;
        }
    }
    return newest;
}

// User plus system time of a process, in seconds.
double cpu_seconds(pid_t pid) {
    const auto fields = stat_fields(pid);
    return (stat_field(fields, 14) + stat_field(fields, 15)) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resident memory in MiB (VmRSS).
double rss_mib(pid_t pid) {
    std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

// ---- the launcher's main window, on the X server

class XSession {
public:
    XSession() : display_(XOpenDisplay(nullptr)) {}
    ~XSession() {
        if (display_) XCloseDisplay(display_);
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    explicit operator bool() const { return display_ != nullptr; }

    // The largest window of the process on screen, if it is at least as large
    // as the smallest main window (the splash is smaller).
    std::optional<Window> main_window(pid_t pid) {
        best_ = 0;
        best_area_ = 900UL * 560UL;
        visit(DefaultRootWindow(display_), pid, 0);
        return best_ ? std::optional<Window>(best_) : std::nullopt;
    }

    void resize(Window window, Size size) {
        XResizeWindow(display_, window, size.width, size.height);
        XFlush(display_);
    }

    void ask_to_close(Window window) { vesnor::bench::ask_window_to_close(display_, window); }

private:
    std::optional<pid_t> window_pid(Window window) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom property = XInternAtom(display_, "_NET_WM_PID", False);
        std::optional<pid_t> pid;
        if (XGetWindowProperty(display_, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data && count == 1 && format == 32) {
            pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        }
        if (data) XFree(data);
        return pid;
    }

    // Top-level windows and, under a window manager, the windows in its frames.
    void visit(Window parent, pid_t pid, int depth) {
        Window root = 0, up = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, parent, &root, &up, &children, &count)) return;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
            const auto area = static_cast<unsigned long>(a.width) * static_cast<unsigned long>(a.height);
            if (window_pid(children[i]) == pid && area >= best_area_) {
                best_ = children[i];
                best_area_ = area;
            } else if (depth == 0) {
                visit(children[i], pid, depth + 1);
            }
        }
        if (children) XFree(children);
    }

    Display* display_;
    Window best_ = 0;
    unsigned long best_area_ = 0;
};

// ---- the run

std::optional<pid_t> start(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
    return pid;
}

bool still_running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

std::optional<Window> wait_for_main_window(XSession& x, pid_t launcher) {
    const auto deadline = Clock::now() + std::chrono::minutes(3);
    while (Clock::now() < deadline && still_running(launcher)) {
        if (auto window = x.main_window(launcher)) return window;
        sleep_seconds(0.2);
    }
    return std::nullopt;
}

// The launcher asked to close, then ended by force if it does not.
void stop(XSession& x, Window window, pid_t launcher) {
    x.ask_to_close(window);
    for (int i = 0; i < 100 && still_running(launcher); ++i) sleep_seconds(0.1);
    if (!still_running(launcher)) return;
    kill(launcher, SIGTERM);
    waitpid(launcher, nullptr, 0);
}

struct Figures {
    pid_t page = 0;
    double cpu_share = 0;
    double memory_idle = 0;
    double memory_after = 0;
};

Figures measure(const Options& o, XSession& x, Window window, pid_t launcher) {
    Figures f;
    x.resize(window, o.size);
    sleep_seconds(o.warmup);
    f.page = page_process(launcher).value_or(0);
    if (!f.page) return f;
    f.memory_idle = rss_mib(f.page);
    const double cpu_before = cpu_seconds(f.page);
    const auto t0 = Clock::now();
    sleep_seconds(o.seconds);
    f.cpu_share = (cpu_seconds(f.page) - cpu_before) / std::chrono::duration<double>(Clock::now() - t0).count();
    // Ten resizes, two seconds apart; the tenth brings the first size back.
    static constexpr Size kSizes[] = {{900, 560}, {1440, 900}, {1024, 640}, {1280, 720}, {1920, 1080}};
    for (int i = 1; i <= 10; ++i) {
        x.resize(window, i == 10 ? o.size : kSizes[i % 5]);
        sleep_seconds(2);
    }
    sleep_seconds(o.warmup);
    f.memory_after = rss_mib(f.page);
    return f;
}

void print(const Options& o, const Figures& f) {
    std::printf("page process %d, window %ux%u\n", static_cast<int>(f.page), o.size.width, o.size.height);
    std::printf("idle home view, %d s: %.1f %% of one core (goal < 5 %%)\n", o.seconds, f.cpu_share * 100);
    std::printf("memory when idle: %.0f MiB\n", f.memory_idle);
    std::printf("memory after 10 resizes: %.0f MiB (%+.1f %% of the idle figure; goal within 10 %%)\n", f.memory_after,
                (f.memory_after / f.memory_idle - 1) * 100);
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: bench_page_idle [--seconds N] [--warmup N] [--size WxH] -- LAUNCHER [ARGS...]\n";
        return 2;
    }
    XSession x;
    if (!x) {
        std::cerr << "bench_page_idle: no X display (DISPLAY)\n";
        return 1;
    }
    const auto launcher = start(options->launcher);
    if (!launcher) {
        std::cerr << "bench_page_idle: cannot start " << options->launcher.front() << "\n";
        return 1;
    }
    const auto window = wait_for_main_window(x, *launcher);
    if (!window) {
        std::cerr << "bench_page_idle: the launcher showed no main window\n";
        if (still_running(*launcher)) kill(*launcher, SIGTERM);
        return 1;
    }
    const Figures figures = measure(*options, x, *window, *launcher);
    stop(x, *window, *launcher);
    if (!figures.page) {
        std::cerr << "bench_page_idle: no page process under the launcher\n";
        return 1;
    }
    print(*options, figures);
    return 0;
}
