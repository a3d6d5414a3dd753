// Start-up time of the real launcher on an X display (Xvfb in the benchmark):
//
//   bench_startup [--rounds N] [--goal SECONDS] [--title TEXT] [--main-min-width PX] [--log FILE]
//                 [--busy THREADS] -- LAUNCHER [ARGS...]
//
// --busy keeps that many threads spinning throughout (0: none; "all": one per
// core), a loaded machine: the splash must still map first and soon.
//
// Each round starts LAUNCHER in this process's environment and folder and
// times, from just before the fork, three moments seen on the display:
// the splash mapped, the main window mapped and the main window drawn, that
// is the launcher has logged the page's first frame (until then a cover
// picture lies over the view) and the window's pixels on the screen show it
// (more than a handful of colours, where a window the page has not painted
// yet is one flat colour). Then the
// main window is asked to close as the window system would and the round ends
// when the launcher and every process it started have ended. One round before
// the timed ones fills the web view's caches, as any earlier start has.
// It also counts the CPU time the launcher and all its processes used from
// start to end, a figure a busy machine changes less than the wall time.
// Prints each round, then medians and minimums and whether the median
// reaches the goal; exits non-zero only when a round broke. The launcher's
// output, each line marked with its time since the round's start, and the
// three moments go to the end of FILE (--log) or to this program's stderr:
// where the time of a start goes, without a tracer slowing it down.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "support/busy_cores.hpp"
#include "x11_close.hpp"

#include <fmt/format.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int rounds = 10;
    double goal_s = 1.5;
    std::string title = "Vesnor demo";
    int main_min_width = 800;  // the splash is 560 px wide, the main window far wider
    std::string log;
    unsigned busy = 0;
    std::vector<char*> command;
};

struct Round {
    std::optional<double> splash_s;
    std::optional<double> main_mapped_s;
    std::optional<double> drawn_s;
    std::optional<double> cpu_s;  // user + system of the launcher and its processes, start to end
};

constexpr auto kRoundLimit = std::chrono::seconds(60);
constexpr auto kExitLimit = std::chrono::seconds(20);
constexpr int kPollMs = 5;
constexpr int kSampleRows = 16;
constexpr std::size_t kDrawnColours = 32;
// What the launcher logs once the page has drawn its first frame.
constexpr std::string_view kPageDrawnLog = "Страница отрисована";

double cpu_of_children() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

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
        else if (arg == "--busy") {
            const std::string_view n = argv[++i];
            o.busy = n == "all" ? std::max(1u, std::thread::hardware_concurrency())
                                : static_cast<unsigned>(std::atoi(argv[i]));
        }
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
// A few rows across the window tell them apart at a small cost to the display.
bool looks_drawn(Display* d, Window w, int width, int height) {
    std::unordered_set<unsigned long> colours;
    for (int row = 1; row <= kSampleRows && colours.size() <= kDrawnColours; ++row) {
        const int y = height * row / (kSampleRows + 1);
        XImage* image = XGetImage(d, w, 0, y, static_cast<unsigned>(width), 1, AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        for (int x = 0; x < width && colours.size() <= kDrawnColours; ++x) colours.insert(XGetPixel(image, x, 0));
        XDestroyImage(image);
    }
    return colours.size() > kDrawnColours;
}

// The launcher's output, line by line, marked with the time since the round's start.
struct Timeline {
    Clock::time_point started;
    FILE* out;
    int fd = -1;  // the read end of the launcher's stdout and stderr
    std::string partial;
    bool page_reported = false;  // the launcher logged the page's first frame (the cover is then taken off)

    void note(std::string_view text) const {
        std::fprintf(out, "+%.3f %.*s\n", since(started), static_cast<int>(text.size()), text.data());
    }
    void drain() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = partial.find('\n')) != std::string::npos) {
            if (std::string_view(partial).substr(0, end).find(kPageDrawnLog) != std::string_view::npos) page_reported = true;
            note(std::string_view(partial).substr(0, end));
            partial.erase(0, end + 1);
        }
    }
};

pid_t start(const Options& o, Timeline& timeline) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        ::dup2(ends[1], STDERR_FILENO);
        ::execv(o.command[0], o.command.data());
        std::perror("bench_startup: exec");
        ::_exit(127);
    }
    ::close(ends[1]);
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    timeline.fd = ends[0];
    return child;
}

// What one round sees on the display until the main window is drawn or the limit passes.
struct Watch {
    Display* d;
    const Options& o;
    Timeline& timeline;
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
            timeline.note("[bench_startup] splash mapped");
            return;
        }
        timeline.note("[bench_startup] main window mapped");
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
        FD_SET(timeline.fd, &in);
        timeval tv{0, kPollMs * 1000};
        (void)::select(std::max(fd, timeline.fd) + 1, &in, nullptr, nullptr, &tv);
    }

    bool run() {
        while (Clock::now() - started < kRoundLimit) {
            drain_events();
            timeline.drain();
            // Until the page reports its first frame, what shows is the cover over it.
            if (main != 0 && timeline.page_reported && looks_drawn(d, main, width, height)) {
                round.drawn_s = since(started);
                timeline.note("[bench_startup] main page drawn");
                return true;
            }
            wait_a_moment();
        }
        return false;
    }
};

// Waits for the launcher and, as their reaper, for every process it left,
// reading what they still write. What outlives the limit is killed (the
// launcher) or left (anything else).
void reap_all(pid_t launcher, Timeline& timeline) {
    const auto deadline = Clock::now() + kExitLimit;
    bool killed = false;
    for (;;) {
        timeline.drain();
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

std::optional<Round> one_round(Display* d, const Options& o, FILE* log, int number) {
    XSync(d, True);  // events of the previous round are dropped
    std::fprintf(log, "== round %d\n", number);
    const double cpu_before = cpu_of_children();
    Timeline timeline{Clock::now(), log, -1, {}};
    Watch watch{d, o, timeline, timeline.started, {}};
    const pid_t launcher = start(o, timeline);
    if (launcher < 0) return std::nullopt;
    const bool drawn = watch.run();
    if (watch.main != 0) vesnor::bench::ask_window_to_close(d, watch.main);
    else ::kill(launcher, SIGTERM);
    reap_all(launcher, timeline);
    ::close(timeline.fd);
    std::fflush(log);
    if (!drawn) return std::nullopt;
    watch.round.cpu_s = cpu_of_children() - cpu_before;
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
        {"main page drawn", &Round::drawn_s}, {"CPU s, start to end", &Round::cpu_s}};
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
                     "[--log FILE] [--busy THREADS|all] -- LAUNCHER [ARGS...]\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "bench_startup: no X display (DISPLAY=%s)\n", std::getenv("DISPLAY"));
        return 1;
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);  // the web view's processes come back to us when the launcher ends
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);

    std::printf("round | splash mapped s | main mapped s | main drawn s | CPU s\n");
    FILE* log = options->log.empty() ? stderr : std::fopen(options->log.c_str(), "a");
    if (log == nullptr) {
        std::perror("bench_startup: --log");
        return 1;
    }
    if (options->busy > 0) std::printf("(%u threads spinning throughout)\n", options->busy);
    const vesnor::testsupport::BusyCores load(options->busy);
    std::vector<Round> rounds;
    for (int i = 0; i <= options->rounds; ++i) {
        auto round = one_round(d, *options, log, i);
        if (!round) {
            std::fprintf(stderr, "bench_startup: round %d: the main page was not drawn within %lld s\n", i,
                         static_cast<long long>(kRoundLimit.count()));
            return 1;
        }
        std::printf("%5s | %15s | %13s | %12s | %5s\n", i == 0 ? "warm" : std::to_string(i).c_str(),
                    seconds_text(round->splash_s).c_str(), seconds_text(round->main_mapped_s).c_str(),
                    seconds_text(round->drawn_s).c_str(), seconds_text(round->cpu_s).c_str());
        std::fflush(stdout);
        if (i > 0) rounds.push_back(*round);
    }
    print_summary(rounds, *options);
    XCloseDisplay(d);
    return 0;
}
