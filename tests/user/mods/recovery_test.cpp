// Settling an interrupted mod operation at start-up: the recovery's table of
// swap states, journals that cannot be used, a folder another launcher holds,
// and a helper process that ends itself at every file operation of an install
// in turn, after which the recovery settles the folder and a new install
// succeeds.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "jobs_fixture.hpp"
#include "support/piped_child.hpp"
#include "support/test_files.hpp"
#include "user/mods/recovery.hpp"
#include "user/patcher/file_state_cache.hpp"

namespace vesnor::mods::testing {
namespace {

namespace fs = std::filesystem;

// Builds the state an interrupted install leaves behind: a journal naming the files, the swap
// files beside them and a file state cache. The tests then run the recovery and look at what
// remains of each.
class ModsRecoveryTest : public JobsFixture {
protected:
    // The journal is always saved in Interlude's place, while `client` is the edition written
    // inside it. Passing another edition gives a journal that contradicts its own location.
    void journal(std::vector<std::string> paths, ClientKind client = ClientKind::Interlude) {
        ASSERT_TRUE(save_mods_transaction(ClientKind::Interlude,
                                          ModsTransaction{1, client, ModOperation::Install, "hd", std::move(paths), 1}));
    }
    fs::path journal_path() const { return local_mods() / "mods_transaction_interlude.json"; }
    fs::path cache() const { return *patcher::file_state_cache_path(ClientKind::Interlude); }
};

TEST_F(ModsRecoveryTest, EachSwapStateIsSettled) {
    struct Case {
        const char* name;
        // No value means that the file does not exist, which is not the same as an empty file.
        std::optional<std::string> file, backup, next;  // before
        std::optional<std::string> after;                // the file afterwards
    };
    // In these rows a file already in place stays, a backup returns only when the file is missing,
    // and a leftover next file is never moved in. In the third row x.dll is absent, the backup
    // holds "old" and next holds "new", so x.dll ends as "old". In the fifth there is neither file
    // nor backup, so nothing may remain.
    const std::vector<Case> cases = {
        {"before the copy, partial next", "old", std::nullopt, "par", "old"},
        {"after the copy", "old", std::nullopt, "new", "old"},
        {"old file moved aside", std::nullopt, "old", "new", "old"},
        {"new file moved in", "new", "old", std::nullopt, "new"},
        {"new file of the mod, not yet in", std::nullopt, std::nullopt, "new", std::nullopt},
        {"new file of the mod, in", "new", std::nullopt, std::nullopt, "new"},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty folder, or the swap files of the one before could decide
        // its result.
        fs::remove_all(game_);
        fs::create_directories(game_ / "system");
        // Swap files sit beside the target with its extension replaced: x.dll goes with
        // x.mod-backup and x.mod-next.
        auto put = [&](const char* name, const std::optional<std::string>& content) {
            if (content) vesnor::testing::write_file_text(game_ / "system" / name, *content);
        };
        put("x.dll", c.file);
        put("x.mod-backup", c.backup);
        put("x.mod-next", c.next);
        journal({"system/x.dll"});
        // The cache has to exist beforehand, or the check that recovery removed it would prove
        // nothing.
        vesnor::testing::write_file_text(cache(), "{}");

        vesnor::testing::LogCapture logs;
        recover_mods_transaction(ClientKind::Interlude, game_);
        EXPECT_EQ(fs::exists(game_ / "system/x.dll"), c.after.has_value()) << c.name;
        if (c.after) {
            EXPECT_EQ(read("system/x.dll"), *c.after) << c.name;
        }
        EXPECT_FALSE(fs::exists(game_ / "system/x.mod-backup")) << c.name;
        EXPECT_FALSE(fs::exists(game_ / "system/x.mod-next")) << c.name;
        EXPECT_FALSE(fs::exists(journal_path())) << c.name;
        EXPECT_FALSE(fs::exists(cache())) << c.name;
        EXPECT_TRUE(logs.contains(
            "Обнаружена незавершённая операция с модами для interlude; проверка восстановит файлы"))
            << c.name;
    }
}

TEST_F(ModsRecoveryTest, UnusableJournalsAreDeletedWithoutTouchingFiles) {
    // A usable journal for system/x.dll would have this file removed, so its survival shows that
    // the journal was not acted on.
    vesnor::testing::write_file_text(game_ / "system/x.mod-next", "new");
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // Each row spoils the journal in one way: JSON cut short, an edition that does not match, an
    // empty list, and a path that climbs out of the game folder.
    const std::vector<Case> cases = {
        {"damaged", [&] { vesnor::testing::write_file_text(journal_path(), "{\"schema\":"); }},
        {"other edition", [&] { journal({"system/x.dll"}, ClientKind::Classic); }},
        {"no paths", [&] { journal({}); }},
        {"a path out of the folder", [&] { journal({"../outside.dll"}); }},
    };
    // Stands where the swap file of "../outside.dll" would be, so a recovery that followed that
    // path would be noticed.
    vesnor::testing::write_file_text(temp_.path() / "outside.mod-next", "keep");
    for (const Case& c : cases) {
        c.arrange();
        vesnor::testing::write_file_text(cache(), "{}");
        recover_mods_transaction(ClientKind::Interlude, game_);
        EXPECT_TRUE(fs::exists(game_ / "system/x.mod-next")) << c.name;
        EXPECT_TRUE(fs::exists(temp_.path() / "outside.mod-next")) << c.name;
        EXPECT_FALSE(fs::exists(journal_path())) << c.name;
        // The cache goes even though the journal is of no use: an operation was cut short, so
        // remembered file states can't be relied on.
        EXPECT_FALSE(fs::exists(cache())) << c.name;
    }

    // No journal: nothing happens, the cache stays, nothing is logged.
    vesnor::testing::write_file_text(cache(), "{}");
    // Capturing starts only now, so log lines from the cases above do not count.
    vesnor::testing::LogCapture logs;
    recover_mods_transaction(ClientKind::Interlude, game_);
    EXPECT_TRUE(fs::exists(cache()));
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(ModsRecoveryTest, AFolderAnotherLauncherHoldsIsLeftForALaterStart) {
    // This is the state with the old file moved aside. Recovery would put "old" back as x.dll, so
    // a missing x.dll later shows that nothing was touched.
    fs::create_directories(game_ / "system");
    vesnor::testing::write_file_text(game_ / "system/x.mod-backup", "old");
    vesnor::testing::write_file_text(game_ / "system/x.mod-next", "new");
    journal({"system/x.dll"});
    vesnor::testing::write_file_text(cache(), "{}");
    ModsSpec mods;
    mods.mods = {sample_mod("hd", "1", "system/a.dat", "vanilla a", "system/hd.new")};
    const BuiltMods built = publish(mods);
    // Gives the folder a recorded mod, so the test can show that the state file stays the same
    // byte for byte, both while the folder is held and after it is settled.
    ASSERT_TRUE(save_mods_state(ClientKind::Interlude,
                                ModsState{1, ClientKind::Interlude, {{"hd", "1", 1, built.manifests.at("hd")}}}));
    const fs::path state_file = local_mods() / "mods_state_interlude.json";
    const std::string journal_before = vesnor::testing::read_file_text(journal_path());
    const std::string state_before = vesnor::testing::read_file_text(state_file);

    vesnor::testing::PipedChild other(VESNOR_TESTPROG_folder_lock, {game_.string()});
    // Waiting for "taken" fixes the order: without it recovery could run before the other process
    // has the lock.
    ASSERT_TRUE(other.wait_for_line("taken"));
    {
        vesnor::testing::LogCapture logs;
        LauncherSettings settings;
        settings.interlude_game_path = game_.string();
        recover_mods_transactions(settings, config_);
        EXPECT_TRUE(logs.contains("Незавершённая операция с модами для interlude оставлена до следующего запуска: "
                                  "Папка игры уже обновляется другим лаунчером: " +
                                  game_.string()))
            << ::testing::PrintToString(logs.lines());
    }
    EXPECT_FALSE(fs::exists(game_ / "system/x.dll"));
    EXPECT_EQ(read("system/x.mod-backup"), "old");
    EXPECT_EQ(read("system/x.mod-next"), "new");
    EXPECT_EQ(vesnor::testing::read_file_text(journal_path()), journal_before);
    EXPECT_EQ(vesnor::testing::read_file_text(state_file), state_before);
    EXPECT_TRUE(fs::exists(cache()));

    // Once the other launcher lets go, the next start settles it.
    other.close_stdin();
    // Closing the input only asks the holder to let go; recovery must wait until it reports that
    // it has.
    ASSERT_TRUE(other.wait_for_line("released"));
    recover_mods_transaction(ClientKind::Interlude, game_);
    EXPECT_EQ(read("system/x.dll"), "old");
    EXPECT_FALSE(fs::exists(journal_path()));
    EXPECT_EQ(vesnor::testing::read_file_text(state_file), state_before);
}

TEST_F(ModsRecoveryTest, StartUpPassesOverABlankFolderSetting) {
    journal({"system/x.dll"});
    LauncherSettings settings;
    settings.interlude_game_path = "  ";
    recover_mods_transactions(settings, config_);
    EXPECT_TRUE(fs::exists(journal_path()));
    // The same journal is settled once the folder is given, so the blank setting alone held it
    // back the first time.
    settings.interlude_game_path = game_.string();
    recover_mods_transactions(settings, config_);
    EXPECT_FALSE(fs::exists(journal_path()));
}

struct HelperRun {
    // Stays -1 when no pipe could be made or a signal ended the helper, so neither can pass for an
    // expected exit code.
    int exit_code = -1;
    std::string out;
};

// Runs the crash helper to its end.
HelperRun run_helper(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t child = ::fork();
    // A successful execv never returns, so the child reaches _exit only when the program could not
    // be started. _exit skips the exit handlers and buffered output copied from the test process.
    // The 126 then fails the checks for 0 and 77.
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(VESNOR_TESTPROG_mod_install_crash));
        // execv takes pointers to non-const char. The strings belong to args, which outlives the
        // call.
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(126);
    }
    ::close(out[1]);
    HelperRun run;
    char buffer[256];
    // The loop ends when no write end is open, which is why the parent closed its own first.
    // Reading comes before waitpid, as a child blocked on a full pipe would never end.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A first run counts the file operations of a whole install. Then, for each number up to that
// count, the folder is rebuilt, the helper ends itself at that operation, recovery settles the
// folder and a normal install must succeed.
TEST_F(ModsRecoveryTest, AnInstallEndedAtAnyFileOperationIsSettledAndCanBeRetried) {
    ModsSpec mods;
    mods.mods = {sample_mod("hd", "1", "system/a.dat", "vanilla a", "system/hd.new")};
    publish_all(kVanillaRelease, mods);
    const fs::path release_file = temp_.path() / "release.json";
    vesnor::testing::write_file_text(release_file, json::write_pretty(release_manifest()));
    auto helper_args = [&](std::size_t n) {
        return std::vector<std::string>{server_.base_url(), key_.public_key_hex(), game_.string(),
                                        release_file.string(), "hd", std::to_string(n)};
    };

    // How many operations a whole install makes.
    const HelperRun whole = run_helper(helper_args(1000000));
    // A million lies far above the real count, so the helper runs to its end and prints the total.
    ASSERT_EQ(whole.exit_code, 0) << whole.out;
    ASSERT_TRUE(whole.out.starts_with("ops="));
    // Skips the four characters of "ops=", so "ops=42" gives 42.
    const std::size_t total = std::stoul(whole.out.substr(4));
    // With a count near zero the loop below would pass while testing almost nothing.
    ASSERT_GT(total, 5u);

    for (std::size_t n = 1; n <= total; ++n) {
        SCOPED_TRACE("ended at operation " + std::to_string(n));
        // The retry of the round before left the mod installed, so both the files and the saved
        // mod state are put back to a plain release.
        fs::remove_all(game_);
        install_release(kVanillaRelease);
        ASSERT_TRUE(save_mods_state(ClientKind::Interlude, ModsState{1, ClientKind::Interlude, {}}));
        // 77 marks a helper that ended itself at operation n. A 0 would mean the install finished
        // before reaching it.
        ASSERT_EQ(run_helper(helper_args(n)).exit_code, 77);

        recover_mods_transaction(ClientKind::Interlude, game_);
        EXPECT_FALSE(fs::exists(journal_path()));
        EXPECT_TRUE(swap_names().empty());
        // Each file holds the release's content or the mod's, never a mix or nothing.
        const std::string a = read("system/a.dat");
        EXPECT_TRUE(a == "vanilla a" || a == "hd 1 content of system/a.dat") << a;
        // The plain release has no such file, so it may be missing here; if it is present, it must
        // be complete.
        if (fs::exists(game_ / "system/hd.new")) {
            EXPECT_EQ(read("system/hd.new"), "hd 1 new file");
        }

        // The retry, with the check of the install job first, succeeds.
        const std::vector<std::string> retry = event_texts(run_install("hd", false));
        // Exactly one such event: none would mean a failed retry, and two a result reported twice.
        EXPECT_EQ(std::count(retry.begin(), retry.end(), "ModProgress: hd Установлен"), 1) << ::testing::PrintToString(retry);
        EXPECT_EQ(retry.back(), "NotBusy");
        EXPECT_EQ(read("system/a.dat"), "hd 1 content of system/a.dat");
        EXPECT_EQ(read("system/hd.new"), "hd 1 new file");
    }
}

}  // namespace
}  // namespace vesnor::mods::testing
