// The idle cost of the main page (a report, not a test). The main window with
// the built-in page runs on the display DISPLAY names (Xvfb with a 1600x1000
// screen), shows the demo's news, change log, streams and game servers, is
// focused and left alone on its home view. Read from /proc:
//
//   - the CPU time of the page's process (WebKitWebProcess) over the
//     measured seconds, as a share of one core (goal: under 5 %);
//   - its resident memory when first idle, and again after ten resizes of the
//     window, back at the first size (goal: within 10 % of the first figure).
//
//   bench_page_idle [--seconds N] [--warmup N] [--feeds DIR] [--size WxH] [--page FILE] [--shot PNG]
//
// --warmup: seconds between the page's first frame and the first reading
// (default 15); --seconds: the measured stretch (default 30); --feeds: the
// folder with news.json, changelog.json, launcher-streams.json and
// home-hero-servers.en.json (default: the demo's); --size: the window's inner
// size (default 1280x800); --page: an assembled page to show instead of the
// built-in one (say, the page of an earlier commit, for figures before a change);
// --shot: a picture of the view when first idle, for a person to look at.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "platform/web_window.hpp"
#include "user/gui/main_window.hpp"

namespace {

using namespace vesnor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    int seconds = 30;
    int warmup = 15;
    fs::path feeds = fs::path(VESNOR_SOURCE_DIR) / "demo" / "feeds" / "updater";
    platform::Size size{1280, 800};
    std::optional<fs::path> page;
    std::optional<fs::path> shot;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--seconds") {
            o.seconds = std::stoi(value);
        } else if (key == "--warmup") {
            o.warmup = std::stoi(value);
        } else if (key == "--feeds") {
            o.feeds = value;
        } else if (key == "--shot") {
            o.shot = value;
        } else if (key == "--page") {
            o.page = value;
        } else if (key == "--size") {
            unsigned w = 0, h = 0;
            if (std::sscanf(value.c_str(), "%ux%u", &w, &h) != 2) return std::nullopt;
            o.size = {w, h};
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0) return std::nullopt;
    return o;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- the page's process, from /proc

// The children of this process, from every thread's list of the children it started.
std::vector<pid_t> children_of_self() {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::istringstream list(read_text(task.path() / "children"));
        for (pid_t pid = 0; list >> pid;) children.push_back(pid);
    }
    return children;
}

std::optional<pid_t> page_process() {
    for (pid_t pid : children_of_self()) {
        std::string comm = read_text(fmt::format("/proc/{}/comm", pid));
        if (comm.starts_with("WebKitWebProces")) return pid;
    }
    return std::nullopt;
}

// User plus system time of a process, in seconds (fields 14 and 15 of its stat line).
double cpu_seconds(pid_t pid) {
    const std::string stat = read_text(fmt::format("/proc/{}/stat", pid));
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resident memory in MiB (VmRSS of /proc/<pid>/status).
double rss_mib(pid_t pid) {
    std::istringstream status(read_text(fmt::format("/proc/{}/status", pid)));
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("VmRSS:")) continue;
        std::istringstream value(line.substr(6));
        double kib = 0;
        value >> kib;
        return kib / 1024.0;
    }
    return 0;
}

// Saves what the screen shows of the window as a PNG.
void save_snapshot(platform::WebWindow& window, const fs::path& file) {
    GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window.native_handle()));
    if (!shown) return;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(shown, 0, 0, gdk_window_get_width(shown), gdk_window_get_height(shown));
    if (!shot) return;
    gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
}

// ---- the run

// What the page reports of itself through the page channel: its update-source
// command carries the text (the window hands it to the controller's channel).
constexpr const char* kAskFocus =
    "window.ipc.postMessage(JSON.stringify({cmd:'set_update_server',"
    "url:'focus='+document.hasFocus()+' hidden='+document.hidden}));";

class IdleRun {
public:
    explicit IdleRun(Options options) : options_(std::move(options)) {}

    int run() {
        gui::MainWindowArgs args = window_args();
        gui::MainWindowSeams seams = window_seams();
        auto status = gui::run_main_window(std::move(args), std::move(seams));
        if (!status) {
            std::cerr << "bench_page_idle: " << status.error().chain() << "\n";
            return 1;
        }
        return exit_code_.value_or(1);
    }

private:
    gui::MainWindowArgs window_args() {
        gui::MainWindowArgs args;
        args.ui_events_rx = std::move(ui_.second);
        args.ui_events = ui_.first;
        args.commands = commands_.first;
        args.runtime = &runtime_;
        LauncherSettings settings;
        settings.language = "en";
        args.settings = std::make_shared<SharedSettings>(settings);
        args.bundle.project_name = "Vesnor idle page";
        args.bundle.window_width = options_.size.width;
        args.bundle.window_height = options_.size.height;
        args.bundle.site_url = "";
        args.server_panel = true;
        args.version_text = "v1.0.0";
        return args;
    }

    gui::MainWindowSeams window_seams() {
        gui::MainWindowSeams seams;
        seams.window_state_file = state_dir_ / "state.toml";
        seams.design_base = state_dir_;
        seams.exit_process = [this](int code) { exit_code_ = code; };
        seams.start_thread = [](std::function<void()>) {};  // the feeds come from the files, below
        if (options_.page) seams.page_html = read_text(*options_.page);
        seams.create_window = [this](platform::EventLoop& loop, const platform::WebWindowAttributes& attributes)
            -> Result<std::unique_ptr<platform::WebWindow>> {
            auto made = platform::create_web_window(loop, attributes);
            if (made) drive(loop, *made.value());
            return made;
        };
        return seams;
    }

    // One step after the other on the window's own timer.
    void drive(platform::EventLoop& loop, platform::WebWindow& window) {
        loop_ = &loop;
        window_ = &window;
        loop.call_every(100, [this] { tick(); });
    }

    double since(Clock::time_point t) const { return std::chrono::duration<double>(Clock::now() - t).count(); }

    void tick() {
        while (auto c = commands_.second.try_receive())
            if (auto* said = std::get_if<command::SetUpdateSource>(&*c.value)) focus_report_ = said->url;
        if (!window_->is_visible()) return;
        if (!shown_) return begin();
        if (!measured_cpu_) return measure_cpu();
        if (resizes_done_ < kResizes) return resize();
        if (!memory_after_) return measure_memory_after();
    }

    void begin() {
        shown_ = Clock::now();
        show_feeds();
        gtk_window_present(GTK_WINDOW(window_->native_handle()));
    }

    void show_feeds() {
        json::Value patch{{"newsFeedData", read_json("news.json")},
                          {"changelogFeedData", read_json("changelog.json")},
                          {"streamsFeedData", read_json("launcher-streams.json")}};
        window_->evaluate_script("window.LauncherUI.applyPatch(" + json::write_compact(patch) + ");");
        ui_.first.send(ui::HeroServers{read_json("home-hero-servers.en.json")});
    }

    json::Value read_json(const char* name) {
        auto value = json::parse(read_text(options_.feeds / name));
        if (!value) {
            std::cerr << "bench_page_idle: " << (options_.feeds / name).string() << ": " << value.error().chain()
                      << "\n";
            return nullptr;
        }
        return std::move(*value);
    }

    void measure_cpu() {
        if (since(*shown_) < options_.warmup) return;
        if (!cpu_start_) {
            pid_ = page_process();
            if (!pid_) return fail("no page process found");
            window_->evaluate_script(kAskFocus);
            memory_first_ = rss_mib(*pid_);
            if (options_.shot) save_snapshot(*window_, *options_.shot);
            cpu_start_ = {Clock::now(), cpu_seconds(*pid_)};
            return;
        }
        if (since(cpu_start_->first) < options_.seconds) return;
        const double share = (cpu_seconds(*pid_) - cpu_start_->second) / since(cpu_start_->first);
        fmt::print("page process {}: {}\n", *pid_, focus_report_);
        fmt::print("idle home view, {} s: {:.1f} % of one core (goal < 5 %)\n", options_.seconds, share * 100);
        fmt::print("memory when idle: {:.0f} MiB\n", memory_first_);
        measured_cpu_ = true;
        last_resize_ = Clock::now();
    }

    // Ten resizes, two seconds apart; the tenth brings the first size back.
    void resize() {
        if (since(last_resize_) < 2.0) return;
        static constexpr platform::Size kSizes[] = {{1600, 1000}, {900, 560}, {1440, 900}, {1024, 640}, {1280, 720}};
        ++resizes_done_;
        const platform::Size to = resizes_done_ == kResizes ? options_.size : kSizes[resizes_done_ % 5];
        window_->set_inner_size(to);
        last_resize_ = Clock::now();
    }

    // The page settles (zoom, re-baked pictures) and the process gives back what it can.
    void measure_memory_after() {
        if (since(last_resize_) < options_.warmup) return;
        const double after = rss_mib(*pid_);
        fmt::print("memory after {} resizes: {:.0f} MiB ({:+.1f} % of the idle figure; goal within 10 %)\n",
                   kResizes, after, (after / memory_first_ - 1) * 100);
        memory_after_ = after;
        loop_->quit(0);
    }

    void fail(const std::string& why) {
        std::cerr << "bench_page_idle: " << why << "\n";
        loop_->quit(1);
    }

    static constexpr int kResizes = 10;
    Options options_;
    fs::path state_dir_ = fs::temp_directory_path() / fmt::format("vesnor-page-idle-{}", getpid());
    std::pair<UiEventSender, UiEventReceiver> ui_ = rt::channel<UiEvent>();
    std::pair<CommandSender, CommandReceiver> commands_ = rt::channel<ControllerCommand>();
    rt::Runtime runtime_;
    platform::EventLoop* loop_ = nullptr;
    platform::WebWindow* window_ = nullptr;
    std::optional<int> exit_code_;
    std::optional<Clock::time_point> shown_;
    std::optional<pid_t> pid_;
    std::optional<std::pair<Clock::time_point, double>> cpu_start_;
    std::string focus_report_ = "(no answer)";
    double memory_first_ = 0;
    bool measured_cpu_ = false;
    int resizes_done_ = 0;
    Clock::time_point last_resize_;
    std::optional<double> memory_after_;
};

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: bench_page_idle [--seconds N] [--warmup N] [--feeds DIR] [--size WxH] [--page FILE] [--shot PNG]\n";
        return 2;
    }
    // The launcher's own folders stay untouched: the window's storage goes to a scratch folder.
    const fs::path scratch = fs::temp_directory_path() / fmt::format("vesnor-page-idle-{}", getpid());
    fs::create_directories(scratch);
    setenv("APPDATA", (scratch / "roaming").c_str(), 1);
    setenv("LOCALAPPDATA", (scratch / "local").c_str(), 1);
    const int code = IdleRun(std::move(*options)).run();
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return code;
}
