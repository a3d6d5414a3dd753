// Start-up time of the real launcher on an X display (Xvfb in the benchmark):
//
//   bench_startup [--rounds N] [--goal SECONDS] [--title TEXT] [--main-min-width PX] [--log FILE]
//                 -- LAUNCHER [ARGS...]
//
// Each round starts LAUNCHER in this process's environment and folder and
// times, from just before the fork, three moments seen on the display:
// the splash mapped, the main window mapped and the main window drawn, that
// is its pixels on the screen show the page (more than a handful of colours,
// where a window the page has not painted yet is one flat colour). Then the
// main window is asked to close as the window system would and the round ends
// when the launcher and every process it started have ended. One round before
// the timed ones fills the web view's caches, as any earlier start has.
// Prints each round, then medians and minimums and whether the median
// reaches the goal; exits non-zero only when a round broke. --log: the
// launcher's output goes to the end of FILE instead of this program's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int rounds = 10;
    double goal_s = 1.5;
    std::string title = "Vesnor demo";
    int main_min_width = 800;  // the splash is 560 px wide, the main window far wider
    std::string log;
    std::vector<char*> command;
};

struct Round {
    std::optional<double> splash_s;
    std::optional<double> main_mapped_s;
    std::optional<double> drawn_s;
};

constexpr auto kRoundLimit = std::chrono::seconds(60);
constexpr auto kExitLimit = std::chrono::seconds(20);
constexpr int kPollMs = 4;
constexpr std::size_t kDrawnColours = 32;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (i + 1 >= argc) return std::nullopt;
        if (arg == "--rounds") o.rounds = std::atoi(argv[++i]);
        else if (arg == "--goal") o.goal_s = std::atof(argv[++i]);
        else if (arg == "--title") o.title = argv[++i];
        else if (arg == "--main-min-width") o.main_min_width = std::atoi(argv[++i]);
        else if (arg == "--log") o.log = argv[++i];
        else return std::nullopt;
    }
    for (++i; i < argc; ++i) o.command.push_back(argv[i]);
    if (o.command.empty() || o.rounds < 1) return std::nullopt;
    o.command.push_back(nullptr);
    return o;
}

std::string window_title(Display* d, Window w) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) == 0 || name == nullptr) return {};
    std::string text = name;
    XFree(name);
    return text;
}

// A painted page has text, pictures and edges; an unpainted window is flat.
bool looks_drawn(Display* d, Window w, int width, int height) {
    XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                              ZPixmap);
    if (image == nullptr) return false;
    std::unordered_set<unsigned long> colours;
    for (int y = 0; y < height && colours.size() <= kDrawnColours; y += 3)
        for (int x = 0; x < width && colours.size() <= kDrawnColours; x += 3) colours.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    return colours.size() > kDrawnColours;
}

pid_t start(const Options& o) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (!o.log.empty()) {
            const int fd = ::open(o.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::dup2(fd, STDOUT_FILENO);
                ::dup2(fd, STDERR_FILENO);
            }
        }
        ::execv(o.command[0], o.command.data());
        std::perror("bench_startup: exec");
        ::_exit(127);
    }
    return child;
}

// What one round sees on the display until the main window is drawn or the limit passes.
struct Watch {
    Display* d;
    const Options& o;
    Clock::time_point started;
    Round round;
    Window main = 0;
    int width = 0, height = 0;

    void on_map(Window w) {
        if (window_title(d, w) != o.title) return;
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, w, &a) == 0) return;
        if (a.width < o.main_min_width) {
            if (!round.splash_s) round.splash_s = since(started);
            return;
        }
        main = w;
        width = a.width;
        height = a.height;
        round.main_mapped_s = since(started);
    }

    void drain_events() {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify && main == 0) on_map(e.xmap.window);
        }
    }

    void wait_a_moment() {
        const int fd = ConnectionNumber(d);
        fd_set in;
        FD_ZERO(&in);
        FD_SET(fd, &in);
        timeval tv{0, kPollMs * 1000};
        (void)::select(fd + 1, &in, nullptr, nullptr, &tv);
    }

    bool run() {
        while (Clock::now() - started < kRoundLimit) {
            drain_events();
            if (main != 0 && looks_drawn(d, main, width, height)) {
                round.drawn_s = since(started);
                return true;
            }
            wait_a_moment();
        }
        return false;
    }
};

void ask_to_close(Display* d, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

// Waits for the launcher and, as their reaper, for every process it left.
// What outlives the limit is killed (the launcher) or left (anything else).
void reap_all(pid_t launcher) {
    const auto deadline = Clock::now() + kExitLimit;
    bool killed = false;
    for (;;) {
        const pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
        if (ended < 0 && errno == ECHILD) return;
        if (ended > 0) continue;
        if (Clock::now() > deadline + kExitLimit) {
            std::fprintf(stderr, "bench_startup: a process the launcher started is still running; going on\n");
            return;
        }
        if (!killed && Clock::now() > deadline) {
            std::fprintf(stderr, "bench_startup: the launcher did not end; killing it\n");
            ::kill(launcher, SIGKILL);
            killed = true;
        }
        ::usleep(10'000);
    }
}

std::optional<Round> one_round(Display* d, const Options& o) {
    XSync(d, True);  // events of the previous round are dropped
    Watch watch{d, o, Clock::now(), {}};
    const pid_t launcher = start(o);
    if (launcher < 0) return std::nullopt;
    const bool drawn = watch.run();
    if (watch.main != 0) ask_to_close(d, watch.main);
    else ::kill(launcher, SIGTERM);
    reap_all(launcher);
    if (!drawn) return std::nullopt;
    return watch.round;
}

std::string seconds_text(const std::optional<double>& s) { return s ? fmt::format("{:.3f}", *s) : "-"; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<double> column(const std::vector<Round>& rounds, std::optional<double> Round::*field) {
    std::vector<double> values;
    for (const auto& r : rounds)
        if (r.*field) values.push_back(*(r.*field));
    return values;
}

void print_summary(const std::vector<Round>& rounds, const Options& o) {
    std::printf("\n| moment from process start | median s | min s | max s |\n|---|---|---|---|\n");
    const std::pair<const char*, std::optional<double> Round::*> rows[] = {
        {"splash mapped", &Round::splash_s}, {"main window mapped", &Round::main_mapped_s},
        {"main page drawn", &Round::drawn_s}};
    for (const auto& [name, field] : rows) {
        const auto v = column(rounds, field);
        if (v.empty()) continue;
        std::printf("| %-25s | %8.3f | %5.3f | %5.3f |\n", name, median(v), *std::min_element(v.begin(), v.end()),
                    *std::max_element(v.begin(), v.end()));
    }
    const double drawn = median(column(rounds, &Round::drawn_s));
    std::printf("\nGoal: start to the main page drawn ≤ %.2f s (median of %zu rounds): %.3f s, %s\n", o.goal_s,
                rounds.size(), drawn, drawn <= o.goal_s ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: bench_startup [--rounds N] [--goal SECONDS] [--title TEXT] [--main-min-width PX] "
                     "[--log FILE] -- LAUNCHER [ARGS...]\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "bench_startup: no X display (DISPLAY=%s)\n", std::getenv("DISPLAY"));
        return 1;
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);  // the web view's processes come back to us when the launcher ends
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);

    std::printf("round | splash mapped s | main mapped s | main drawn s\n");
    std::vector<Round> rounds;
    for (int i = 0; i <= options->rounds; ++i) {
        auto round = one_round(d, *options);
        if (!round) {
            std::fprintf(stderr, "bench_startup: round %d: the main page was not drawn within %lld s\n", i,
                         static_cast<long long>(kRoundLimit.count()));
            return 1;
        }
        std::printf("%5s | %15s | %13s | %12s\n", i == 0 ? "warm" : std::to_string(i).c_str(),
                    seconds_text(round->splash_s).c_str(), seconds_text(round->main_mapped_s).c_str(),
                    seconds_text(round->drawn_s).c_str());
        std::fflush(stdout);
        if (i > 0) rounds.push_back(*round);
    }
    print_summary(rounds, *options);
    XCloseDisplay(d);
    return 0;
}
