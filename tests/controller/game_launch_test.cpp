#include "controller/game_launch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/folder_lock.hpp"
#include "settings/i18n_launcher.hpp"
#include "platform/folders.hpp"
#include "platform/named_lock.hpp"
#include "platform/path_text.hpp"
#include "support/child_processes.hpp"
#include "support/piped_child.hpp"
#include "support/queued.hpp"
#include "support/test_files.hpp"

namespace vesnor {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;
using testing::drain;

// The fake game copied into place under `relative` of `folder`.
fs::path install_fake_game(const fs::path& folder, const fs::path& relative) {
    fs::path exe = folder / relative;
    fs::create_directories(exe.parent_path());
    fs::copy_file(VESNOR_TESTPROG_fake_game, exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
    return exe;
}

// What the fake game wrote beside itself; waits for it, the game runs on its own.
nlohmann::json wait_for_record(const fs::path& exe) {
    return testing::wait_for_json_record(exe.parent_path() / "fake_game_record.json").value_or(nullptr);
}

struct Launch {
    std::vector<controller::UiEvent> events;
    std::vector<std::string> log_lines;
};

Launch launch(const std::string& game_exe, const fs::path& folder, const std::optional<controller::GameAccount>& account) {
    auto [sender, receiver] = base::rt::channel<controller::UiEvent>();
    LogCapture logs;
    controller::launch_game_client(game_exe, folder, sender, account);
    return {drain(receiver), logs.lines()};
}

std::string u8(const fs::path& p) { return platform::path_to_utf8(p); }

// The client the cases start, named for this test process alone: a mod job of
// a test running beside it would take a "qx.exe" for a running client.
const std::string& started_client() {
    static const std::string name = "system/" + testing::unique_program_name("vesnor-game-", ".exe");
    return name;
}

TEST(GameLaunch, StartsTheGameInItsFolderWithTheAutologinArguments) {
    TempDir tmp;
    fs::path folder = tmp.path() / platform::utf8_path("Игры L2");  // space and Cyrillic letters
    fs::path exe = install_fake_game(folder, started_client());
    const std::string password = "p a\"ss\\ word";

    Launch result = launch(started_client(), folder, controller::GameAccount{"hero", password});

    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<controller::ui::GameLaunched>(result.events[0]));
    nlohmann::json record = wait_for_record(exe);
    ASSERT_FALSE(record.is_null());
    EXPECT_EQ(record["args"], nlohmann::json::array({"account=hero", "password=" + password}));
    // The same folder, however it is spelt (Windows may start the game under its short name).
    const fs::path cwd = platform::utf8_path(record["cwd"].get<std::string>());
    EXPECT_EQ(platform::final_folder_path(cwd).value_or(cwd), platform::final_folder_path(folder).value_or(folder));

    ASSERT_EQ(result.log_lines.size(), 2u);
    EXPECT_NE(result.log_lines[0].find(fmt::format("[INFO] Запуск игры: {} (cwd: {}, autologin=true)",
                                                   u8(folder / started_client()), u8(folder))),
              std::string::npos)
        << result.log_lines[0];
    EXPECT_NE(result.log_lines[1].find("[INFO] Клиент запущен, pid="), std::string::npos) << result.log_lines[1];
    for (const auto& line : result.log_lines) EXPECT_EQ(line.find("p a"), std::string::npos) << line;
}

TEST(GameLaunch, WithoutAccountTheGameGetsNoArgumentsAndTheExecutableTextIsTrimmed) {
    TempDir tmp;
    fs::path exe = install_fake_game(tmp.path(), started_client());

    Launch result = launch(" \t " + started_client() + " \u00A0", tmp.path(), std::nullopt);

    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<controller::ui::GameLaunched>(result.events[0]));
    nlohmann::json record = wait_for_record(exe);
    ASSERT_FALSE(record.is_null());
    EXPECT_EQ(record["args"], nlohmann::json::array());
    EXPECT_EQ(fs::path(record["cwd"].get<std::string>()), fs::canonical(tmp.path()));
    ASSERT_FALSE(result.log_lines.empty());
    EXPECT_NE(result.log_lines[0].find("autologin=false)"), std::string::npos);
}

TEST(GameLaunch, AbsoluteExecutableStillRunsInTheGameFolder) {
    TempDir tmp;
    fs::path folder = tmp.path() / "game";
    fs::create_directories(folder);
    fs::path exe = install_fake_game(tmp.path(), "elsewhere/client.exe");

    Launch result = launch(u8(exe), folder, std::nullopt);

    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<controller::ui::GameLaunched>(result.events[0]));
    nlohmann::json record = wait_for_record(exe);
    ASSERT_FALSE(record.is_null());
    // The same folder, however it is spelt (Windows may start the game under its short name).
    const fs::path cwd = platform::utf8_path(record["cwd"].get<std::string>());
    EXPECT_EQ(platform::final_folder_path(cwd).value_or(cwd), platform::final_folder_path(folder).value_or(folder));
}

TEST(GameLaunch, MissingExecutableIsReportedWithItsFullPath) {
    TempDir tmp;
    Launch result = launch("system/qx.exe", tmp.path(), controller::GameAccount{"hero", "secret"});

    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_EQ(std::get<controller::ui::Error>(result.events[0]).text,
              "Файл игры не найден: " + u8(tmp.path() / "system/qx.exe"));
    EXPECT_TRUE(result.log_lines.empty());
}

TEST(GameLaunch, NothingStartsWhileAnotherLauncherHoldsTheGameFolder) {
    TempDir tmp;
    const fs::path folder = tmp.path() / "game";
    fs::path exe = install_fake_game(folder, started_client());
    testing::PipedChild other(VESNOR_TESTPROG_folder_lock, {folder.string()});
    ASSERT_EQ(other.read_line(), "taken");

    Launch refused = launch(started_client(), folder, controller::GameAccount{"hero", "secret"});
    EXPECT_EQ(refused.events,
              (std::vector<controller::UiEvent>{controller::ui::Error{base::notice_text("gameFolderBusy", {{"folder", u8(folder)}})}}));
    EXPECT_TRUE(refused.log_lines.empty()) << "no start was logged";

    // Released: the game starts, and the folder is free again once the start returned.
    other.close_stdin();
    ASSERT_EQ(other.read_line(), "released");
    Launch started = launch(started_client(), folder, std::nullopt);
    EXPECT_EQ(started.events, (std::vector<controller::UiEvent>{controller::ui::GameLaunched{}}));
    EXPECT_FALSE(wait_for_record(exe).is_null());
    auto free_again = platform::try_lock_folder(folder);
    ASSERT_TRUE(free_again);
    EXPECT_TRUE(free_again->has_value());
}

TEST(GameLaunch, ExecutableThatCannotRunIsReportedWithTheSystemError) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "system/qx.exe");  // exists, but is a folder

    Launch result = launch("system/qx.exe", tmp.path(), controller::GameAccount{"hero", "secret"});

    ASSERT_EQ(result.events.size(), 1u);
    // Marked for the window; in Russian it reads as the log's line.
    const std::string& shown = std::get<controller::ui::Error>(result.events[0]).text;
    EXPECT_EQ(shown, base::notice_text("gameStartFailed", {{"reason", "Permission denied (os error 13)"},
                                                    {"path", u8(tmp.path() / "system/qx.exe")}}));
    EXPECT_EQ(settings::localize_notice("ru", shown),
              "Не удалось запустить клиент: Permission denied (os error 13)\n" + u8(tmp.path() / "system/qx.exe"));
    EXPECT_EQ(settings::localize_notice("en", shown),
              "Could not start the game client: Permission denied (os error 13)\n" + u8(tmp.path() / "system/qx.exe"));
    ASSERT_EQ(result.log_lines.size(), 2u);
    EXPECT_NE(result.log_lines[1].find("[ERROR] Не удалось запустить клиент: Permission denied (os error 13)"),
              std::string::npos);
    for (const auto& line : result.log_lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST(GameLaunch, ArgumentsAndFullPath) {
    EXPECT_TRUE(controller::game_arguments(std::nullopt).empty());
    EXPECT_EQ(controller::game_arguments(controller::GameAccount{"hero", " p w "}),
              (std::vector<std::string>{"account=hero", "password= p w "}));
    EXPECT_EQ(controller::game_full_path(" system/qx.exe ", "/games/l2"), fs::path("/games/l2/system/qx.exe"));
    EXPECT_EQ(controller::game_full_path("/opt/qx.exe", "/games/l2"), fs::path("/opt/qx.exe"));
}

TEST(GameLaunch, ShellParameterText) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"account=hero", "password=secret"}, "account=hero password=secret"},
        {{"account=hero", "password=two words"}, R"(account=hero "password=two words")"},
        {{"account=hero", R"(password=a"b)"}, R"(account=hero "password=a\"b")"},
        {{"account=hero", R"(password=C:\x\)"}, R"(account=hero password=C:\x\)"},
        {{"account=hero", "password=tab\there"}, "account=hero password=tab\there"},
    };
    for (const auto& c : cases) EXPECT_EQ(controller::shell_parameter_text(c.args), c.text);
}

// The start through the shell after Windows asked for elevation: the default
// action first, then "runas"; the shell call is scripted, as Linux has none.
TEST(GameLaunch, ShellStartTriesTheDefaultActionThenRunas) {
    TempDir tmp;
    fs::path folder = tmp.path() / "game";
    fs::path exe = install_fake_game(folder, "system/qx.exe");
    struct Call {
        std::optional<std::string> verb;
        fs::path file;
        std::optional<std::string> parameters;
        fs::path directory;
    };
    struct Case {
        std::vector<base::Result<std::int64_t>> results;
        std::size_t calls;
        std::optional<std::string> error;  // shown under the error message
    };
    const Case cases[] = {
        {{std::int64_t{42}}, 1, std::nullopt},
        {{std::int64_t{33}}, 1, std::nullopt},
        {{std::int64_t{32}, std::int64_t{42}}, 2, std::nullopt},
        {{std::int64_t{5}, std::int64_t{-1}}, 2,
         "ShellExecute вернул код -1 (если вы отклонили запрос UAC — нажмите «Играть» ещё раз)."},
        {{base::Error("нет оболочки")}, 1, "нет оболочки"},
    };
    for (const auto& c : cases) {
        std::vector<Call> calls;
        controller::ShellExecuteFn shell = [&](const std::optional<std::string>& verb, const fs::path& file,
                                   const std::optional<std::string>& parameters,
                                   const fs::path& directory) -> base::Result<std::int64_t> {
            calls.push_back({verb, file, parameters, directory});
            return c.results.at(calls.size() - 1);
        };
        auto [sender, receiver] = base::rt::channel<controller::UiEvent>();
        LogCapture logs;
        controller::launch_game_client_through_shell(folder / "system/../system/qx.exe", folder,
                                         {"account=hero", "password=two words"}, sender, shell);
        std::vector<controller::UiEvent> events = drain(receiver);

        ASSERT_EQ(calls.size(), c.calls);
        EXPECT_EQ(calls[0].verb, std::nullopt);
        if (calls.size() > 1) {
            EXPECT_EQ(calls[1].verb, "runas");
        }
        for (const auto& call : calls) {
            EXPECT_EQ(call.file, fs::canonical(exe));
            EXPECT_EQ(call.directory, fs::canonical(folder));
            EXPECT_EQ(call.parameters, R"(account=hero "password=two words")");
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(logs.contains("[INFO] Клиент требует повышения прав — запуск через ShellExecute (UAC)…"));
        if (!c.error) {
            EXPECT_TRUE(std::holds_alternative<controller::ui::GameLaunched>(events[0]));
            EXPECT_TRUE(logs.contains("[INFO] Запуск передан оболочке Windows (при необходимости появится UAC)."));
        } else {
            EXPECT_EQ(settings::localize_notice("ru", std::get<controller::ui::Error>(events[0]).text),
                      "Не удалось запустить клиент (нужно подтверждение UAC или права администратора).\n" + *c.error +
                          "\n" + u8(folder / "system/../system/qx.exe"));
            EXPECT_TRUE(logs.contains("[ERROR] ShellExecute: " + *c.error));
        }
    }
}

TEST(GameLaunch, ShellStartWithoutArgumentsGivesNoParameterText) {
    TempDir tmp;
    fs::path exe = install_fake_game(tmp.path(), "qx.exe");
    std::vector<std::optional<std::string>> parameters;
    controller::ShellExecuteFn shell = [&](const std::optional<std::string>&, const fs::path&,
                               const std::optional<std::string>& p, const fs::path&) -> base::Result<std::int64_t> {
        parameters.push_back(p);
        return std::int64_t{42};
    };
    auto [sender, receiver] = base::rt::channel<controller::UiEvent>();
    LogCapture logs;
    controller::launch_game_client_through_shell(exe, tmp.path(), {}, sender, shell);
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_EQ(parameters[0], std::nullopt);
}

TEST(GameLaunch, ShellStartNeedsTheCanonicalPaths) {
    TempDir tmp;
    fs::path exe = install_fake_game(tmp.path(), "qx.exe");
    int calls = 0;
    controller::ShellExecuteFn shell = [&](const std::optional<std::string>&, const fs::path&, const std::optional<std::string>&,
                               const fs::path&) -> base::Result<std::int64_t> {
        ++calls;
        return std::int64_t{42};
    };
    struct Case {
        fs::path full;
        fs::path folder;
        std::string reason;
    };
    const Case cases[] = {
        {tmp.path() / "gone.exe", tmp.path(),
         "Не удалось получить полный путь к клиенту: No such file or directory (os error 2)"},
        {exe, tmp.path() / "gone",
         "Не удалось получить полный путь к папке игры: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto [sender, receiver] = base::rt::channel<controller::UiEvent>();
        LogCapture logs;
        controller::launch_game_client_through_shell(c.full, c.folder, {}, sender, shell);
        std::vector<controller::UiEvent> events = drain(receiver);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(settings::localize_notice("ru", std::get<controller::ui::Error>(events[0]).text),
                  "Не удалось запустить клиент (нужно подтверждение UAC или права администратора).\n" + c.reason + "\n" +
                      u8(c.full));
    }
    EXPECT_EQ(calls, 0);
}

// GetShortPathNameW stand-in: knows one long path and its short form.
struct ShortNames {
    std::u16string known;
    std::u16string short_form;
    std::uint32_t first_answer_extra = 1;  // the terminator
    std::optional<std::uint32_t> second_answer;
    int calls = 0;

    static ShortNames none() { return {u"", u"", 1, std::nullopt, 0}; }
    static ShortNames of(std::u16string known, std::u16string short_form,
                         std::optional<std::uint32_t> second_answer = std::nullopt) {
        return {std::move(known), std::move(short_form), 1, second_answer, 0};
    }

    std::uint32_t operator()(const std::u16string& path, char16_t* buffer, std::uint32_t size) {
        ++calls;
        if (path != known) return 0;
        auto needed = static_cast<std::uint32_t>(short_form.size()) + first_answer_extra;
        if (buffer == nullptr || size < needed) return needed;
        if (second_answer) return *second_answer;
        std::copy(short_form.begin(), short_form.end(), buffer);
        return static_cast<std::uint32_t>(short_form.size());
    }
};

TEST(GameLaunchPath, ExtendedPrefixesAndShortNames) {
    const std::u16string cyr = u"C:\\Игры\\L2\\system\\qx.exe";
    struct Case {
        std::u16string input;
        ShortNames names;
        std::u16string expected;
        int calls;
    };
    const Case cases[] = {
        {u"C:\\Games\\L2", ShortNames::none(), u"C:\\Games\\L2", 0},  // ASCII: no system call
        {u"\\\\?\\C:\\Games\\L2", ShortNames::none(), u"C:\\Games\\L2", 0},
        {u"\\\\?\\UNC\\server\\share\\L2", ShortNames::none(), u"\\\\server\\share\\L2", 0},
        {u"\\\\server\\share\\L2", ShortNames::none(), u"\\\\server\\share\\L2", 0},
        {cyr, ShortNames::of(cyr, u"C:\\IGRY~1\\L2\\system\\qx.exe"), u"C:\\IGRY~1\\L2\\system\\qx.exe", 2},
        {u"\\\\?\\" + cyr, ShortNames::of(cyr, u"C:\\IGRY~1\\L2\\system\\qx.exe"), u"C:\\IGRY~1\\L2\\system\\qx.exe", 2},
        {cyr, ShortNames::none(), cyr, 1},                                      // the volume has no short names
        {cyr, ShortNames::of(cyr, u"C:\\Игры\\L2\\system\\qx.exe"), cyr, 2},    // short form not ASCII
        {cyr, ShortNames::of(cyr, u"C:\\IGRY~1\\L2", 0), cyr, 2},                  // second call failed
        {cyr, ShortNames::of(cyr, u"C:\\IGRY~1\\L2", 13), cyr, 2},                 // f == n
        {cyr, ShortNames::of(cyr, u"C:\\IGRY~1\\L2", 40), cyr, 2},                 // f > n
    };
    for (const auto& c : cases) {
        ShortNames names = c.names;
        std::u16string got = controller::resolve_game_launch_path_text(
            c.input, [&](const std::u16string& p, char16_t* b, std::uint32_t s) { return names(p, b, s); });
        EXPECT_TRUE(got == c.expected) << platform::path_to_utf8(fs::path(got));
        EXPECT_EQ(names.calls, c.calls) << platform::path_to_utf8(fs::path(c.input));
    }
}

TEST(GameLaunchPath, LinuxPathsAreHandedOverAsTheyAre) {
    fs::path p = platform::utf8_path("/home/игрок/Игры L2/system/qx.exe");
    EXPECT_EQ(controller::resolve_game_launch_path(p), p);
}

}  // namespace
}  // namespace vesnor
