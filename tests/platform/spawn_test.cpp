/*
 * Checks how argument lists become one Windows command line and how programs are started detached
 * from the test. The quoting tests compare exact text and also read it back with a small parser,
 * so a mistake in the expected text would show as well. The start tests take error codes and a
 * harmless program from the system helpers, which lets them run on each platform. A started
 * program is observed through the record file it writes.
 */
#include "platform/spawn.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/system_facts.hpp"
#include "support/test_files.hpp"

namespace vesnor::platform {
namespace {

namespace fs = std::filesystem;

// The usual Windows parsing of one command-line argument (CommandLineToArgvW
// and the C runtime), written from its rules, to read our quoting back.
std::vector<std::string> parse_windows_arguments(std::string_view line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // Blanks at the end of the line must not add an empty argument.
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        // A space or tab ends the argument only outside quotes.
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            // Backslashes are counted before they are added, because their meaning depends on what
            // follows. Before a quote each pair gives one backslash and an odd one escapes the
            // quote: three backslashes and a quote give one backslash and a literal quote. Before
            // anything else they all stay.
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';  // "" inside quotes is a literal quote
                    ++i;
                } else {
                    // A bare quote only switches the state and adds no text, which is how ""
                    // becomes an empty argument.
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                // The run of backslashes may have ended at a separator, which must be left for the
                // outer loop.
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
            }
        }
        args.push_back(arg);
    }
    return args;
}

TEST(WindowsCommandLine, QuotesArgumentsByTheUsualRules) {
    struct Case {
        std::string arg;
        std::string quoted;
    };
    // Only an empty argument or one with a space or tab is wrapped in quotes; a quote inside is
    // escaped either way. In two\\"q the two backslashes double to four and a fifth escapes the
    // quote.
    const Case cases[] = {
        {"", R"("")"},
        {"plain", "plain"},
        {"account=hero", "account=hero"},
        {"two words", R"("two words")"},
        {"tab\there", "\"tab\there\""},
        {R"(say"hi")", R"(say\"hi\")"},
        {R"(with "quotes" and space)", R"("with \"quotes\" and space")"},
        {R"(C:\Games\L2)", R"(C:\Games\L2)"},                     // backslashes not before a quote stay single
        {R"(back\"quote)", R"(back\\\"quote)"},                   // backslash before a quote doubled, quote escaped
        {R"(two\\"q)", R"(two\\\\\"q)"},
        {R"(C:\My Games\)", R"("C:\My Games\\")"},                // trailing backslash doubled inside quotes
        {R"(end\\)", R"(end\\)"},                                  // unquoted: trailing backslashes stay
        {R"(space and trail\\)", R"("space and trail\\\\")"},
        {"password=p ass", R"("password=p ass")"},
        {"пароль с пробелом", "\"пароль с пробелом\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_quote_argument(c.arg), c.quoted) << c.arg;
        EXPECT_EQ(parse_windows_arguments(windows_quote_argument(c.arg)), std::vector<std::string>{c.arg}) << c.arg;
    }
}

TEST(WindowsCommandLine, ProgramAlwaysQuotedArgumentsReadBackWhole) {
    std::vector<std::string> args{"account=hero", "password=a \"b\" c\\", "", "x\\\\"};
    std::string line = windows_command_line(R"(C:\Games\L2\system\qx.exe)", args);
    EXPECT_EQ(line, R"("C:\Games\L2\system\qx.exe" account=hero "password=a \"b\" c\\" "" x\\)");
    // The program path has no space here, so the first space ends it. It is cut off because
    // Windows reads the program name by other rules than the arguments.
    std::vector<std::string> parsed = parse_windows_arguments(line.substr(line.find(' ') + 1));
    EXPECT_EQ(parsed, args);
    EXPECT_EQ(windows_command_line("C:\\a b\\qx.exe", {}), "\"C:\\a b\\qx.exe\"");
}

TEST(Spawn, RefusesArgumentsWithNulAndReportsMissingPrograms) {
    const auto& codes = testing::os::error_codes();
    const fs::path program = testing::os::harmless_program();
    const fs::path root = fs::temp_directory_path().root_path();
    // The length of 9 keeps the NUL inside the string. Passed on as a C string, the argument would
    // end at "pass", so it has to be refused.
    auto nul = spawn_detached(program, {std::string("pass\0word", 9)}, root);
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error().os_code(), codes.invalid_argument);

    auto missing = spawn_detached(root / "nonexistent" / "vesnor" / "program", {}, root);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().os_code(), codes.folder_not_found);
    EXPECT_EQ(missing.error().message(), base::Error::from_os(codes.folder_not_found).message());

    // The program exists this time, so the error can only come from the working folder.
    auto no_folder = spawn_detached(program, {}, root / "nonexistent" / "vesnor" / "folder");
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(no_folder.error().os_code(), codes.no_working_folder);
}

// The recording program is built for Linux only.
#ifdef VESNOR_TESTPROG_fake_game
TEST(Spawn, RelativeProgramIsFoundFromOurFolderNotTheChildsOne) {
    testing::TempDir tmp;
    fs::path record = tmp.path() / "record.json";
    testing::ScopedEnv env;
    // Set before the start, because the child learns from its environment where to write the
    // record.
    env.set("VESNOR_FAKE_GAME_RECORD", record.string());
    // Relative to our current folder, while the child is started in the temporary one. It is found
    // only if the path is resolved against our folder.
    fs::path program = fs::relative(VESNOR_TESTPROG_fake_game, fs::current_path());
    ASSERT_TRUE(program.is_relative());

    auto started = spawn_detached(program, {"one", "two words"}, tmp.path());

    ASSERT_TRUE(started.ok()) << started.error().message();
    // A detached child gives no exit to wait for, so its record is the proof that it ran.
    const auto written = testing::wait_for_json_record(record);
    ASSERT_TRUE(written) << "the program never ran";
    EXPECT_EQ((*written)["args"], nlohmann::json::array({"one", "two words"}));
    // The temporary path may contain symbolic links, while the child reports its folder with them
    // resolved.
    EXPECT_EQ(fs::path((*written)["cwd"].get<std::string>()), fs::canonical(tmp.path()));
}

#endif

TEST(Spawn, LinuxHasNoShellLaunchNorShortNames) {
    EXPECT_EQ(shell_execute_available(), testing::os::has_windows_shell());
    EXPECT_EQ(has_short_path_names(), testing::os::has_windows_shell());
    if (testing::os::has_windows_shell()) GTEST_SKIP() << "Windows has both";
    // Without a shell the call must fail with its own text, not start the program some other way.
    auto shell = shell_execute(std::string("runas"), "/bin/true", std::nullopt, "/");
    ASSERT_FALSE(shell.ok());
    EXPECT_EQ(shell.error().message(), "запуск через оболочку Windows (ShellExecute) в этой системе недоступен");
    EXPECT_EQ(short_path_name(u"/игры", nullptr, 0), 0u);
}

}  // namespace
}  // namespace vesnor::platform
