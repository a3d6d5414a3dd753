// The whole start-up as a user sees it: the launcher runs as its own process
// under the test display against a local update server, shows its windows,
// and is closed through its main window. Its log tells the steps it took.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/hash.hpp"
#include "support/busy_cores.hpp"
#include "support/child_process.hpp"
#include "support/gtk_wait.hpp"
#include "support/http_server.hpp"
#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "support/x11_windows.hpp"
#include "splash/splash_window.hpp"

namespace vesnor {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::ChildResult;
using testing::TempDir;
using testing::log_lines;
using testsupport::HttpReply;
using testsupport::HttpTestServer;

constexpr const char* kStartupTitle = "Проверка запуска";

// The lines of a run in normal mode, in this order (other lines may come between them).
const std::vector<std::string> kNormalOrder = {
    "[INFO] Апдейтер запущен...",
    "[INFO] WebView2 Runtime: *",
    "[INFO] Создание асинхронного рантайма...",
    "[INFO] Загрузка конфига...",
    "[INFO] Сплеш: выбор сервера и проверка версии апдейтера…",
    "[INFO] Сплеш завершён — источник обновлений: {source}",
    "[INFO] Сборка GUI (WebView)...",
    "[INFO] Запуск фоновых задач...",
    "[INFO] Запуск окна WebView...",
};

const std::vector<std::string> kPreviewOrder = {
    "[INFO] Апдейтер запущен...",
    "[INFO] WebView2 Runtime: *",
    "[INFO] Создание асинхронного рантайма...",
    "[INFO] Режим предпросмотра: design.toml",
    "[INFO] Загрузка конфига...",
    "[INFO] Сборка GUI (WebView)...",
    "[INFO] Запуск фоновых задач...",
    "[INFO] Запуск окна WebView...",
};

// An update server with a release that answers the probe and no launcher update.
struct UpdateServer {
    HttpTestServer http;

    UpdateServer() { http.serve("/release/game/interlude/current.json", testsupport::body_reply("{}")); }
    std::string source() const { return http.url("/release"); }
    std::string servers_list_path() const { return "/release/updater/home-hero-servers.json"; }
};

// The line of the game-servers task, written once before its first fetch.
const std::string kServersPanelLine = "[INFO] Панель серверов: CDN-снимок / home-hero API (локаль из настроек)";

// Without `servers_panel` the bundle names neither a game-servers nor a site address.
std::string test_bundle(const UpdateServer& server, bool servers_panel) {
    return "updater_version = \"1.0.0\"\n"
           "project_name = \"" + std::string(kStartupTitle) + "\"\n"
           "site_url = \"\"\n"
           "home_hero_servers_url = \"" + (servers_panel ? server.http.url("/hero") : std::string(" ")) + "\"\n"
           "update_server_url = \"" + server.source() + "\"\n"
           "mirrors = []\n"
           "manifest_public_key = \"\"\n"
           "window_width = 900\n"
           "window_height = 640\n"
           "[[update_mirrors]]\n"
           "name = \"Local\"\n"
           "url = \"" + server.source() + "\"\n";
}

// A scratch working directory and per-user folders for one run.
struct StartupRun {
    TempDir dir;
    fs::path work = dir.path() / "work";
    fs::path home = dir.path() / "home";
    bool servers_panel = true;

    StartupRun() {
        fs::create_directories(work);
        fs::create_directories(home / "Desktop");
        fs::create_directories(dir.path() / "roaming");
        fs::create_directories(dir.path() / "local");
    }

    // Runs the launcher; `on_main_window` runs once its main window is shown,
    // then that window is closed as a user would close it.
    ChildResult run(const UpdateServer& server, const std::vector<std::string>& args,
                    const std::function<void()>& on_main_window = [] {}) const {
        return run_program(VESNOR_TESTPROG_launcher, server, args,
                           [on_main_window](pid_t pid) { close_main_window(pid, on_main_window); });
    }

    // Runs `program` (the launcher or a copy of it) with the test bundle; `watch` runs meanwhile.
    ChildResult run_program(const fs::path& program, const UpdateServer& server, const std::vector<std::string>& args,
                            std::function<void(pid_t)> watch) const {
        std::vector<std::string> all = launcher_args(server);
        all.insert(all.end(), args.begin(), args.end());

        ChildOptions options{work,
                             {{"APPDATA", (dir.path() / "roaming").string()},
                              {"LOCALAPPDATA", (dir.path() / "local").string()},
                              {"HOME", home.string()},
                              {"XDG_CONFIG_HOME", std::nullopt},
                              {"XDG_DATA_HOME", std::nullopt},
                              {"XDG_DESKTOP_DIR", std::nullopt}},
                             {}};
        options.while_running = std::move(watch);
        return testing::run_child(program, all, options);
    }

    // The arguments of the launcher test program: the Windows version and the bundle, written for `server`.
    std::vector<std::string> launcher_args(const UpdateServer& server) const {
        const fs::path bundle = dir.path() / "bundle.toml";
        std::ofstream(bundle) << test_bundle(server, servers_panel);
        return {"10.0.19045", "--bundle", bundle.string()};
    }

    static void close_main_window(pid_t pid, const std::function<void()>& on_main_window) {
        auto window = test::wait_for_shown_window(pid, is_main_window, std::chrono::seconds(90));
        if (!window) {
            ADD_FAILURE() << "the main window was never shown";
            kill(pid, SIGKILL);
            return;
        }
        on_main_window();
        test::ask_window_to_close(*window);
    }

    // The splash has the same title; the main window is the one of the bundle's size.
    static bool is_main_window(const test::ShownWindow& w) {
        return w.title == kStartupTitle && w.width != int(splash::kSplashWidth);
    }

    bool has_desktop_link() const {
        const fs::path desktop = home / "Desktop";
        return std::any_of(fs::directory_iterator(desktop), fs::directory_iterator{},
                           [](const fs::directory_entry& e) { return e.path().extension() == ".desktop"; });
    }
};

bool line_matches(const std::string& line, std::string expected, const std::string& source) {
    if (auto at = expected.find("{source}"); at != std::string::npos) expected.replace(at, 8, source);
    if (expected.ends_with('*')) return line.starts_with(expected.substr(0, expected.size() - 1));
    return line == expected;
}

// The expected lines appear in the log in their order; the first one missing, or "".
std::string first_missing(const std::vector<std::string>& lines, const std::vector<std::string>& expected,
                          const std::string& source) {
    auto at = lines.begin();
    for (const std::string& wanted : expected) {
        at = std::find_if(at, lines.end(), [&](const std::string& l) { return line_matches(l, wanted, source); });
        if (at == lines.end()) return wanted;
        ++at;
    }
    return "";
}

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
}

std::size_t count_lines(const std::string& stream, const std::string& line) {
    const auto lines = log_lines(stream);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// The run ended with zero, its log has `order` in that order, and no line starts with `absent`.
void expect_clean_run(const ChildResult& result, const std::vector<std::string>& order, const std::string& source,
                      const std::string& absent) {
    ASSERT_TRUE(result.exited()) << result.out << result.err;
    EXPECT_EQ(result.exit_code(), 0) << result.err;
    const auto lines = log_lines(result.out);
    EXPECT_EQ(first_missing(lines, order, source), "") << result.out;
    EXPECT_FALSE(has_line_starting(lines, absent)) << result.out;
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_DISPLAY(); }
};

TEST_F(Startup, NormalModeRunsItsStepsInOrderAndClosingTheMainWindowEndsWithZero) {
    UpdateServer server;
    StartupRun run;
    bool servers_list_asked = false;
    auto result = run.run(server, {}, [&] {
        servers_list_asked = server.http.wait_for_requests(server.servers_list_path(), 1, std::chrono::seconds(30));
    });

    ASSERT_NO_FATAL_FAILURE(expect_clean_run(result, kNormalOrder, server.source(), "[INFO] Режим предпросмотра"));
    EXPECT_TRUE(servers_list_asked) << "the game-servers task did not ask the update source";
    EXPECT_EQ(count_lines(result.out, kServersPanelLine), 1u) << result.out;
    EXPECT_TRUE(run.has_desktop_link()) << "the desktop shortcut setting is on by default";
    EXPECT_FALSE(fs::exists(run.work / "fatal_error.txt"));
}

// On a loaded machine the splash still comes first: it is shown with its page
// drawn before the main window is shown. Only the order is checked here; how
// soon is for the start-up benchmark (bench_startup --busy).
TEST_F(Startup, WithEveryCoreBusyTheSplashIsDrawnBeforeTheMainWindowShows) {
    UpdateServer server;
    StartupRun run;
    bool splash_drawn = false;
    std::size_t splash_looks = 0;  // how often the splash was seen shown, drawn or not
    bool main_shown = false;
    const testsupport::BusyCores busy;
    auto result = run.run_program(VESNOR_TESTPROG_launcher, server, {}, [&](pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        std::optional<test::ShownWindow> main;
        while (!main && std::chrono::steady_clock::now() < deadline) {
            for (const auto& w : test::shown_windows_of(pid)) {
                if (StartupRun::is_main_window(w)) {
                    main = w;
                } else if (!splash_drawn && w.title == kStartupTitle) {
                    ++splash_looks;
                    auto pixels = test::read_window_pixels(w);
                    splash_drawn = pixels && pixels->varied > pixels->count / 20;
                }
            }
            if (!main) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        main_shown = main.has_value();
        if (!main) return (void)kill(pid, SIGKILL);
        test::ask_window_to_close(*main);
    });
    ASSERT_TRUE(main_shown) << result.out;
    EXPECT_TRUE(splash_drawn) << "the main window came before the splash showed its page (seen shown "
                              << splash_looks << " times)\n" << result.out;
    EXPECT_EQ(result.exit_code(), 0) << result.err;
}

TEST_F(Startup, WithoutAGameServersOrSiteAddressNoGameServersTaskRuns) {
    UpdateServer server;
    StartupRun run;
    run.servers_panel = false;
    auto result = run.run(server, {});

    ASSERT_NO_FATAL_FAILURE(expect_clean_run(result, kNormalOrder, server.source(), kServersPanelLine));
    EXPECT_EQ(server.http.request_count(server.servers_list_path()), 0u);
}

// Only "--preview" as the very first argument, spelled exactly, with a path after it, selects preview mode.
TEST_F(Startup, CommandLinesThatAreNotPreviewModeRunTheSplash) {
    const std::vector<std::vector<std::string>> cases = {
        {"--preview"},
        {"--PREVIEW", "design.toml"},
        {"extra", "--preview", "design.toml"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        UpdateServer server;
        StartupRun run;
        std::ofstream(run.work / "design.toml") << "project_name = \"Другой\"\n";
        auto result = run.run(server, args);

        ASSERT_NO_FATAL_FAILURE(expect_clean_run(result, kNormalOrder, server.source(), "[INFO] Режим предпросмотра"));
    }
}

TEST_F(Startup, PreviewModeSkipsTheSplashAndTheShortcutAndStillStartsTheServersPanel) {
    UpdateServer server;
    StartupRun run;
    // The preview file's values stand for the whole bundle in preview mode.
    std::ofstream(run.work / "design.toml") << "project_name = \"" << kStartupTitle << "\"\n"
                                            << "site_url = \"\"\n"
                                            << "home_hero_servers_url = \"" << server.http.url("/hero") << "\"\n"
                                            << "update_server_url = \"" << server.source() << "///\"\n"
                                            << "window_width = 900\nwindow_height = 640\n";
    bool servers_list_asked = false;
    auto result = run.run(server, {"--preview", "design.toml"}, [&] {
        servers_list_asked = server.http.wait_for_requests(server.servers_list_path(), 1, std::chrono::seconds(30));
    });

    ASSERT_NO_FATAL_FAILURE(expect_clean_run(result, kPreviewOrder, server.source(), "[INFO] Сплеш"));
    // The trailing "/" characters are gone from the source the game-servers task asks.
    EXPECT_TRUE(servers_list_asked) << result.out;
    EXPECT_EQ(count_lines(result.out, kServersPanelLine), 1u) << result.out;
    EXPECT_FALSE(run.has_desktop_link());
    EXPECT_EQ(server.http.request_count("/release/game/interlude/current.json"), 0u) << "no server probe";
}

// ---------------------------------------------------------------- the launcher's own update

// "version.json" under the release's updater folder, offering `program` as `version`.
void publish_launcher(UpdateServer& server, const std::string& version, const std::string& program) {
    testsupport::LauncherVersionSpec spec;
    spec.version = version;
    spec.sha256 = base::hash::sha256_hex(program);
    server.http.serve("/release/updater/version.json",
                      testsupport::body_reply(testsupport::launcher_version_json(spec, nullptr)));
    server.http.serve("/release/updater/Launcher.exe", testsupport::body_reply(program));
}

// The published launcher is this very program, though its "version.json"
// names a newer version than it was built with: it is not installed, the log
// says why, and the launcher runs.
TEST_F(Startup, PublishedLauncherThatIsThisProgramIsSkippedAndTheLauncherRuns) {
    UpdateServer server;
    publish_launcher(server, "9.9.9", testing::read_file_text(VESNOR_TESTPROG_launcher));
    StartupRun run;
    auto result = run.run(server, {});

    ASSERT_NO_FATAL_FAILURE(expect_clean_run(result, kNormalOrder, server.source(), "[INFO] Найдено обновление"));
    const auto lines = log_lines(result.out);
    EXPECT_TRUE(has_line_starting(lines, "[WARN] Обновление 9.9.9 пропущено: это файл запущенного лаунчера"))
        << result.out;
    EXPECT_EQ(count_lines(result.out, "[INFO] Апдейтер запущен..."), 1u) << result.out;
    EXPECT_EQ(server.http.request_count("/release/updater/Launcher.exe"), 0u);
}

// The operator published a launcher built with the same version as the one
// players run, under a newer "version.json": players update once, the new
// launcher does not take the same offer again, and it runs.
TEST_F(Startup, LauncherPublishedWithAnOldBuiltInVersionIsInstalledOnce) {
    UpdateServer server;
    StartupRun run;
    const fs::path bin = run.dir.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(VESNOR_TESTPROG_launcher, bin / "Launcher");
    // Another file, the same program: it still says "1.0.0" in the test bundle.
    const std::string published = testing::read_file_text(bin / "Launcher") + "\n# published\n";
    publish_launcher(server, "9.9.9", published);
    // The successor is started without arguments: it finds them here.
    std::string saved;
    for (const auto& arg : run.launcher_args(server)) saved += arg + "\n";
    testing::write_file_text(bin / "launcher_args.txt", saved);

    auto result = run.run_program(bin / "Launcher", server, {}, [&server](pid_t) {
        // The first launcher ends after the update; its successor shows the main window.
        auto window = test::wait_for_shown_window(0, StartupRun::is_main_window, std::chrono::seconds(90));
        if (!window) {
            ADD_FAILURE() << "no launcher showed its main window: it keeps updating itself";
            server.http.serve("/release/updater/version.json", HttpReply{404, "gone"});  // ends the loop
            window = test::wait_for_shown_window(0, StartupRun::is_main_window, std::chrono::seconds(90));
        }
        if (window) test::ask_window_to_close(*window);
    });

    ASSERT_TRUE(result.exited()) << result.out << result.err;
    EXPECT_EQ(result.exit_code(), 0) << "the first launcher ends after starting its successor";
    EXPECT_EQ(server.http.request_count("/release/updater/Launcher.exe"), 1u) << result.out;
    EXPECT_EQ(count_lines(result.out, "[INFO] Апдейтер запущен..."), 2u) << result.out;
    const auto lines = log_lines(result.out);
    EXPECT_TRUE(has_line_starting(lines, "[INFO] Предыдущий запуск установил обновление лаунчера (sha256 " +
                                             base::hash::sha256_hex(published)))
        << result.out;
    EXPECT_TRUE(has_line_starting(lines, "[WARN] Обновление 9.9.9 пропущено: это файл запущенного лаунчера"))
        << result.out;
    EXPECT_TRUE(testing::read_file_text(bin / "Launcher") == published);
    EXPECT_FALSE(fs::exists(bin / "launcher_update.download.exe"));
}

}  // namespace
}  // namespace vesnor
