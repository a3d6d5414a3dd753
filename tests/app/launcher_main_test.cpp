#include "app/launcher_main.hpp"
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "support/child_process.hpp"
#include "platform/process.hpp"
#include "support/test_files.hpp"

namespace vesnor {
namespace {

using platform::WindowsVersion;
using vesnor::testing::ChildOptions;
using vesnor::testing::ChildResult;
using vesnor::testing::read_file_text;
using vesnor::testing::run_child;
using vesnor::testing::log_lines;
using vesnor::testing::split_lines;
using vesnor::testing::TempDir;
namespace fs = std::filesystem;

TEST(LauncherCommandLine, OnlyAFirstPreviewSwitchWithAPathCounts) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> preview_path;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"--preview"}, std::nullopt},
        {{"--preview", "design.toml"}, "design.toml"},
        {{"--preview", "дизайн/файл.toml", "--other"}, "дизайн/файл.toml"},
        {{"--other", "--preview", "design.toml"}, std::nullopt},
        {{"--PREVIEW", "design.toml"}, std::nullopt},
        {{"--preview=design.toml"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::parse_command_line(c.args).preview_path, c.preview_path) << ::testing::PrintToString(c.args);
    }
}

TEST(LauncherVersionGate, RefusesUnknownAndOlderThanWindows7Sp1) {
    const std::string unknown = "Не удалось определить версию Windows.";
    const std::string too_old = "Для лаунчера требуется Windows 7 SP1 или новее.";
    struct Case {
        std::optional<WindowsVersion> version;
        std::string error;  // empty: supported
    };
    const Case cases[] = {
        {std::nullopt, unknown},
        {WindowsVersion{5, 1, 2600}, too_old},
        {WindowsVersion{6, 0, 6002}, too_old},
        {WindowsVersion{6, 1, 7600}, too_old},
        {WindowsVersion{6, 1, 7601}, ""},
        {WindowsVersion{6, 2, 9200}, ""},
        {WindowsVersion{6, 3, 9600}, ""},
        {WindowsVersion{10, 0, 10240}, ""},
        {WindowsVersion{7, 0, 0}, ""},
    };
    for (const auto& c : cases) {
        auto result = app::check_windows_version(c.version);
        if (c.error.empty()) {
            ASSERT_TRUE(result.ok()) << result.error().message();
            EXPECT_EQ(*result, *c.version);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().chain(), c.error);
        }
    }
}

// The Launcher binary sits in the build folder, one level above the tests folder.
fs::path launcher_binary() { return platform::executable_path()->parent_path().parent_path() / "Launcher"; }

// A scratch working directory and per-user folders, and no display, so a message box goes to stderr.
struct LauncherRun {
    TempDir dir;
    fs::path work = dir.path() / "work";

    LauncherRun() {
        fs::create_directories(work);
        fs::create_directories(dir.path() / "roaming");
        fs::create_directories(dir.path() / "local");
    }

    ChildResult run(const fs::path& program, const std::vector<std::string>& args) const {
        ChildOptions options{work,
                             {{"APPDATA", (dir.path() / "roaming").string()},
                              {"LOCALAPPDATA", (dir.path() / "local").string()},
                              {"HOME", dir.path().string()},
                              {"DISPLAY", std::nullopt},
                              {"WAYLAND_DISPLAY", std::nullopt}}};
        return run_child(program, args, options);
    }
};

// The log lines of a stream with their time of day checked and removed.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Without a display the first window cannot be built: start-up ends there with
// the fatal report, in normal mode at the splash, in preview mode at the main window.
TEST(LauncherBinary, WithoutADisplayStartupEndsAtItsFirstWindowWithTheFatalReport) {
    ASSERT_TRUE(fs::is_regular_file(launcher_binary())) << launcher_binary();
    struct Case {
        std::vector<std::string> args;
        const char* last_step;
    };
    const Case cases[] = {
        {{}, "[INFO] Сплеш: выбор сервера и проверка версии апдейтера…"},
        {{"--preview", "design.toml"}, "[INFO] Запуск окна WebView..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last_step);
        LauncherRun run;
        std::ofstream(run.work / "design.toml") << "project_name = \"Предпросмотр\"\nsite_url = \"\"\n";
        auto result = run.run(launcher_binary(), c.args);

        ASSERT_TRUE(result.exited()) << result.err;
        EXPECT_EQ(result.exit_code(), 1) << result.err;
        auto out = split_lines(result.out);
        ASSERT_GE(out.size(), 2u);
        EXPECT_TRUE(std::regex_match(out.front(), std::regex(R"(\d{2}:\d{2}:\d{2} \[INFO\] Апдейтер запущен\.\.\.)")))
            << out.front();
        EXPECT_TRUE(std::regex_match(out.back(), std::regex(R"(\d{2}:\d{2}:\d{2} \[INFO\] Выход\.)"))) << out.back();
        EXPECT_EQ(log_lines(result.out).size(), out.size()) << result.out;  // every line is a log line
        EXPECT_TRUE(contains(log_lines(result.out), c.last_step)) << result.out;
        const std::string report = read_file_text(run.work / "fatal_error.txt");
        EXPECT_FALSE(report.empty());
        EXPECT_NE(result.err.find(" [ERROR] КРИТИЧЕСКАЯ ОШИБКА: " + report + "\n"), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(run.work / "panic.txt"));
    }
}

// Start-up fails on a preview file that cannot be used: the fatal report, exit code 1.
TEST(LauncherBinary, StartupErrorWritesTheFatalReportAndExitsWithOne) {
    struct Case {
        const char* name;
        const char* file_text;  // nullptr: the file does not exist
    };
    const Case cases[] = {
        {"missing preview file", nullptr},
        {"invalid preview file", "window_width = \"wide\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherRun run;
        if (c.file_text) std::ofstream(run.work / "design.toml") << c.file_text;
        // An older report is replaced.
        std::ofstream(run.work / "fatal_error.txt") << std::string(4096, 'x');
        std::string expected;
        {
            // What the reader itself says about this file, read from the same folder.
            fs::path here = fs::current_path();
            fs::current_path(run.work);
            auto preview = settings::read_preview_file("design.toml");
            fs::current_path(here);
            ASSERT_FALSE(preview.ok());
            expected = preview.error().chain();
        }

        auto result = run.run(launcher_binary(), {"--preview", "design.toml"});

        ASSERT_TRUE(result.exited()) << result.err;
        EXPECT_EQ(result.exit_code(), 1);
        EXPECT_EQ(read_file_text(run.work / "fatal_error.txt"), expected);
        auto out = log_lines(result.out);
        ASSERT_FALSE(out.empty()) << result.out;
        EXPECT_EQ(out.front(), "[INFO] Апдейтер запущен...");
        EXPECT_EQ(out.back(), "[INFO] Выход.");
        EXPECT_NE(result.err.find(" [ERROR] КРИТИЧЕСКАЯ ОШИБКА: " + expected + "\n"), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("Launcher — ошибка запуска: " + expected + "\n"), std::string::npos) << result.err;
    }
}

// The version gate through the launcher's own main body, with the version forced in a child program.
TEST(LauncherBinary, VersionGateEndsStartup) {
    struct Case {
        const char* version;
        const char* error;  // the start of the fatal report's text
    };
    static constexpr const char* kLegacyRuntimeRefused =
        "На Windows 7/8/8.1 требуется Microsoft Edge WebView2 Runtime 109 (x64). Обнаружена версия ";
    const Case cases[] = {
        {"unknown", "Не удалось определить версию Windows."},
        {"6.0.6002", "Для лаунчера требуется Windows 7 SP1 или новее."},
        {"6.1.7600", "Для лаунчера требуется Windows 7 SP1 или новее."},
        // These pass the gate; on Windows 7 to 8.1 the runtime step then asks for runtime 109,
        // which the web view linked here is not.
        {"6.1.7601", kLegacyRuntimeRefused},
        {"6.3.9600", kLegacyRuntimeRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        LauncherRun run;
        auto result = run.run(VESNOR_TESTPROG_launcher, {c.version});
        ASSERT_TRUE(result.exited()) << result.err;
        EXPECT_EQ(result.exit_code(), 1);
        const std::string report = read_file_text(run.work / "fatal_error.txt");
        EXPECT_TRUE(report.starts_with(c.error)) << report;
        EXPECT_NE(result.err.find(" [ERROR] КРИТИЧЕСКАЯ ОШИБКА: " + report + "\n"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("Launcher — ошибка запуска: " + report + "\n"), std::string::npos);
        EXPECT_EQ(log_lines(result.out), (std::vector<std::string>{"[INFO] Апдейтер запущен...", "[INFO] Выход."}));
    }
}

}  // namespace
}  // namespace vesnor
