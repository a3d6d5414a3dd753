// The whole start-up as a user sees it: the launcher runs as its own process
// under the test display against a local update server, shows its windows,
// and is closed through its main window. Its log tells the steps it took.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "support/gtk_wait.hpp"
#include "support/http_server.hpp"
#include "support/test_files.hpp"
#include "support/x11_windows.hpp"
#include "user/splash/splash_window.hpp"

namespace vesnor {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::ChildResult;
using testing::TempDir;
using testing::log_lines;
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
        const fs::path bundle = dir.path() / "bundle.toml";
        std::ofstream(bundle) << test_bundle(server, servers_panel);
        std::vector<std::string> all{"10.0.19045", "--bundle", bundle.string()};
        all.insert(all.end(), args.begin(), args.end());

        ChildOptions options{work,
                             {{"APPDATA", (dir.path() / "roaming").string()},
                              {"LOCALAPPDATA", (dir.path() / "local").string()},
                              {"HOME", home.string()},
                              {"XDG_CONFIG_HOME", std::nullopt},
                              {"XDG_DATA_HOME", std::nullopt},
                              {"XDG_DESKTOP_DIR", std::nullopt}},
                             {}};
        options.while_running = [on_main_window](pid_t pid) { close_main_window(pid, on_main_window); };
        return testing::run_child(VESNOR_TESTPROG_launcher, all, options);
    }

    static void close_main_window(pid_t pid, const std::function<void()>& on_main_window) {
        // The splash has the same title; the main window is the one of the bundle's size.
        auto window = test::wait_for_shown_window(
            pid, [](const test::ShownWindow& w) { return w.title == kStartupTitle && w.width != int(kSplashWidth); },
            std::chrono::seconds(90));
        if (!window) {
            ADD_FAILURE() << "the main window was never shown";
            kill(pid, SIGKILL);
            return;
        }
        on_main_window();
        test::ask_window_to_close(*window);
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

}  // namespace
}  // namespace vesnor
