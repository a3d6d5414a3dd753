// Settling an interrupted mod operation at start-up: the recovery's table of
// swap states, journals that cannot be used, a folder another launcher holds,
// and a helper process that ends itself at every file operation of an install
// or an update in turn, after which the recovery settles the folder and the
// install job's retry succeeds.

#include <gtest/gtest.h>

#include "jobs_fixture.hpp"
#include "support/child_process.hpp"
#include "support/piped_child.hpp"
#include "support/test_files.hpp"
#include "mods/recovery.hpp"
#include "files/file_state_cache.hpp"

namespace vesnor::mods::testing {
namespace {

namespace fs = std::filesystem;

// Lays out what an interrupted mod operation leaves behind, a journal plus half-swapped files, and
// checks what the recovery makes of it. The first tests write the journal and files by hand; the
// crash tests get them from a helper process that stops at a chosen file operation. In both, the
// journal names the client paths, and the backup and next names beside each path tell how far its
// swap had come. A file cache is put in place beforehand where its removal, or its survival, is
// part of the result.
class ModsRecoveryTest : public JobsFixture {
protected:
    // The record is saved in the Interlude place whatever `client` says, which is how a test gets
    // a journal whose content names another edition.
    void journal(std::vector<std::string> paths, settings::ClientKind client = settings::ClientKind::Interlude) {
        ASSERT_TRUE(save_mods_transaction(settings::ClientKind::Interlude,
                                          ModsTransaction{1, client, ModOperation::Install, "hd", std::move(paths), 1}));
    }
    fs::path journal_path() const { return local_mods() / "mods_transaction_interlude.json"; }
    fs::path cache() const { return *files::file_state_cache_path(settings::ClientKind::Interlude); }
};

TEST_F(ModsRecoveryTest, EachSwapStateIsSettled) {
    struct Case {
        const char* name;
        std::optional<std::string> file, backup, next;  // before
        std::optional<std::string> after;                // the file afterwards
    };
    // The rows follow a swap from start to end. If the file itself exists it stays, whatever lies
    // beside it; if it is gone and a backup exists, the backup goes back. With only the next file
    // present, nothing is put in place, because the mod's new file had not arrived yet.
    const std::vector<Case> cases = {
        {"before the copy, partial next", "old", std::nullopt, "par", "old"},
        {"after the copy", "old", std::nullopt, "new", "old"},
        {"old file moved aside", std::nullopt, "old", "new", "old"},
        {"new file moved in", "new", "old", std::nullopt, "new"},
        {"new file of the mod, not yet in", std::nullopt, std::nullopt, "new", std::nullopt},
        {"new file of the mod, in", "new", std::nullopt, std::nullopt, "new"},
    };
    for (const Case& c : cases) {
        // Every row starts from an empty folder, so a file left by the previous row cannot pass
        // for a result of this one.
        fs::remove_all(game_);
        fs::create_directories(game_ / "system");
        auto put = [&](const char* name, const std::optional<std::string>& content) {
            if (content) vesnor::testing::write_file_text(game_ / "system" / name, *content);
        };
        // The swap names replace the extension: system/x.dll has its old content in
        // system/x.mod-backup and its new content in system/x.mod-next.
        put("x.dll", c.file);
        put("x.mod-backup", c.backup);
        put("x.mod-next", c.next);
        journal({"system/x.dll"});
        vesnor::testing::write_file_text(cache(), "{}");

        // Made anew for each row and before the recovery runs, so the message found below belongs
        // to this row.
        vesnor::testing::LogCapture logs;
        recover_mods_transaction(settings::ClientKind::Interlude, game_);
        // Existence is compared first because a row may expect no file at all, in which case there
        // is no content to read.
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
    // With a usable journal for system/x.dll this file would be removed, so its survival shows
    // that the journal was not acted on.
    vesnor::testing::write_file_text(game_ / "system/x.mod-next", "new");
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"damaged", [&] { vesnor::testing::write_file_text(journal_path(), "{\"schema\":"); }},
        {"other edition", [&] { journal({"system/x.dll"}, settings::ClientKind::Classic); }},
        {"no paths", [&] { journal({}); }},
        {"a path out of the folder", [&] { journal({"../outside.dll"}); }},
    };
    // This is the next name that ../outside.dll would lead to from the client folder, so it would
    // be lost if the path were followed.
    vesnor::testing::write_file_text(temp_.path() / "outside.mod-next", "keep");
    for (const Case& c : cases) {
        // The recovery deletes the journal each time, so every case has to write its own, and the
        // cache likewise.
        c.arrange();
        vesnor::testing::write_file_text(cache(), "{}");
        recover_mods_transaction(settings::ClientKind::Interlude, game_);
        EXPECT_TRUE(fs::exists(game_ / "system/x.mod-next")) << c.name;
        EXPECT_TRUE(fs::exists(temp_.path() / "outside.mod-next")) << c.name;
        EXPECT_FALSE(fs::exists(journal_path())) << c.name;
        // The cache goes even though no client file was touched.
        EXPECT_FALSE(fs::exists(cache())) << c.name;
    }

    // No journal: nothing happens, the cache stays, nothing is logged.
    vesnor::testing::write_file_text(cache(), "{}");
    vesnor::testing::LogCapture logs;
    recover_mods_transaction(settings::ClientKind::Interlude, game_);
    EXPECT_TRUE(fs::exists(cache()));
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(ModsRecoveryTest, AFolderAnotherLauncherHoldsIsLeftForALaterStart) {
    fs::create_directories(game_ / "system");
    // The half-done state from the table above: the old file is moved aside and the new one is not
    // in yet. Any settling would make system/x.dll appear, so its absence later proves that
    // nothing was done.
    vesnor::testing::write_file_text(game_ / "system/x.mod-backup", "old");
    vesnor::testing::write_file_text(game_ / "system/x.mod-next", "new");
    journal({"system/x.dll"});
    vesnor::testing::write_file_text(cache(), "{}");
    ModsSpec mods;
    mods.mods = {sample_mod("hd", "1", "system/a.dat", "vanilla a", "system/hd.new")};
    const BuiltMods built = publish(mods);
    // A real installed state is saved as well, so the test can show that neither the refused nor
    // the later recovery rewrites it.
    ASSERT_TRUE(save_mods_state(settings::ClientKind::Interlude,
                                ModsState{1, settings::ClientKind::Interlude, {{"hd", "1", 1, built.manifests.at("hd")}}}));
    const fs::path state_file = local_mods() / "mods_state_interlude.json";
    const std::string journal_before = vesnor::testing::read_file_text(journal_path());
    const std::string state_before = vesnor::testing::read_file_text(state_file);

    vesnor::testing::PipedChild other(VESNOR_TESTPROG_folder_lock, {game_.string()});
    // The recovery may start only after the helper reports that it holds the folder; otherwise the
    // two would race for it.
    ASSERT_TRUE(other.wait_for_line("taken"));
    {
        vesnor::testing::LogCapture logs;
        settings::LauncherSettings settings;
        settings.interlude_game_path = game_.string();
        // This is the start-up form, which takes the client folders from the settings. It must
        // come back normally from a held folder and leave a log line instead of failing.
        recover_mods_transactions(settings, config_);
        EXPECT_TRUE(logs.contains("Незавершённая операция с модами для interlude оставлена до следующего запуска: "
                                  "Папка игры уже обновляется другим лаунчером: " +
                                  game_.string()))
            << ::testing::PrintToString(logs.lines());
    }
    EXPECT_FALSE(fs::exists(game_ / "system/x.dll"));
    EXPECT_EQ(read("system/x.mod-backup"), "old");
    EXPECT_EQ(read("system/x.mod-next"), "new");
    // The journal has to stay byte for byte the same, since the next start depends on it to find
    // the unfinished swap.
    EXPECT_EQ(vesnor::testing::read_file_text(journal_path()), journal_before);
    EXPECT_EQ(vesnor::testing::read_file_text(state_file), state_before);
    EXPECT_TRUE(fs::exists(cache()));

    // Once the other launcher lets go, the next start settles it.
    other.close_stdin();
    // Closing the input tells the helper to let go, and waiting for its answer makes sure the
    // folder is free before the second attempt.
    ASSERT_TRUE(other.wait_for_line("released"));
    recover_mods_transaction(settings::ClientKind::Interlude, game_);
    // The backup has been put back, as in the table row for an old file moved aside.
    EXPECT_EQ(read("system/x.dll"), "old");
    EXPECT_FALSE(fs::exists(journal_path()));
    EXPECT_EQ(vesnor::testing::read_file_text(state_file), state_before);
}

TEST_F(ModsRecoveryTest, StartUpPassesOverABlankFolderSetting) {
    journal({"system/x.dll"});
    settings::LauncherSettings settings;
    settings.interlude_game_path = "  ";
    recover_mods_transactions(settings, config_);
    // A setting of spaces names no folder, so the journal is kept until a real folder is set.
    EXPECT_TRUE(fs::exists(journal_path()));
    settings.interlude_game_path = game_.string();
    recover_mods_transactions(settings, config_);
    // No file of the swap exists in this folder, yet the journal counts as settled and is deleted.
    EXPECT_FALSE(fs::exists(journal_path()));
}

// An exit code of -1 means that the helper did not end by itself with a code, which keeps such a
// run apart from both 0 and the planned 77.
struct HelperRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the crash helper to its end.
HelperRun run_helper(const std::vector<std::string>& args) {
    const vesnor::testing::ChildResult child = vesnor::testing::run_child(VESNOR_TESTPROG_mod_install_crash, args, {});
    return HelperRun{child.exited() ? child.exit_code() : -1, vesnor::testing::lf_line_ends(child.out), child.err};
}

// The crash helper installing "hd" from the published release.
class ModsCrashTest : public ModsRecoveryTest {
protected:
    // The helper is a separate process and cannot see the fixture's members, so it gets the
    // release manifest through a file. The manifest is built from release_files_, which must be
    // filled by then.
    void publish_first(const ModsSpec& mods) {
        publish_all(kVanillaRelease, mods);
        vesnor::testing::write_file_text(release_file_, base::json::write_pretty(release_manifest()));
    }

    // Ended at operation `n`; its exit code and what it printed.
    HelperRun run_ended_at(std::size_t n) {
        // The order of the arguments is a contract with the helper program; the last one is the
        // file operation at which it ends itself.
        return run_helper({server_.base_url(), key_.public_key_hex(), game_.string(), release_file_.string(), "hd",
                           std::to_string(n)});
    }
    // The number is far above what these small installs need, so the helper is never stopped and
    // runs to its end.
    HelperRun run_whole() { return run_ended_at(1000000); }

    // The install ended at each of its file operations in turn, each time from
    // what `arrange` lays anew. After each, the recovery leaves no journal and
    // no swap name, `settled` looks at the folder, the install job's retry
    // succeeds and `retried` looks again.
    void end_at_each_operation(const std::function<void()>& arrange, const std::function<void()>& settled,
                               const std::function<void()>& retried) {
        arrange();
        // The unstopped run gives the number of operations, so the loop follows the install when
        // steps are added or removed.
        const HelperRun whole = run_whole();
        ASSERT_EQ(whole.exit_code, 0) << whole.out << whole.err;
        ASSERT_TRUE(whole.out.starts_with("ops="));
        // Skips the four characters of "ops="; stoul then reads digits up to the first other
        // character, so "ops=12" gives 12.
        const std::size_t total = std::stoul(whole.out.substr(4));
        // Guards against a count so small that the loop would pass without having tested much.
        ASSERT_GT(total, 5u);
        // Operations are counted from 1 and the last is included, so a stop at the very end of the
        // install is covered too.
        for (std::size_t n = 1; n <= total; ++n) {
            SCOPED_TRACE("ended at operation " + std::to_string(n));
            arrange();
            const HelperRun ended = run_ended_at(n);
            // Code 77 is the planned stop. A 0 would mean that the install finished before
            // reaching operation n, for example because it took fewer steps than the counted run.
            ASSERT_EQ(ended.exit_code, 77) << ended.out << ended.err;

            // Runs in the test's own process, after the helper has ended, as the next start of the
            // launcher would.
            recover_mods_transaction(settings::ClientKind::Interlude, game_);
            EXPECT_FALSE(fs::exists(journal_path()));
            // Neither backup nor next files may be left, whichever operation was cut off.
            EXPECT_TRUE(swap_names().empty());
            settled();

            // The retry starts from what the recovery left, not from a fresh folder, so it has to
            // cope with a mod that is wholly, partly or not at all in place.
            const std::vector<std::string> retry = event_texts(run_install("hd", false));
            // Exactly one report of success, so a retry that reports it twice fails as well.
            EXPECT_EQ(std::count(retry.begin(), retry.end(), "ModProgress: hd Установлен"), 1)
                << ::testing::PrintToString(retry);
            EXPECT_EQ(retry.back(), "NotBusy");
            retried();
        }
    }

    // Initialised from temp_, which is a base class member and so already exists at this point.
    fs::path release_file_ = temp_.path() / "release.json";
};

TEST_F(ModsCrashTest, AnInstallEndedAtAnyFileOperationIsSettledAndCanBeRetried) {
    ModsSpec mods;
    mods.mods = {sample_mod("hd", "1", "system/a.dat", "vanilla a", "system/hd.new")};
    publish_first(mods);
    // Removes the client folder first, because install_release only writes the release's own files
    // and would leave system/hd.new from the last round.
    auto fresh_client = [&] {
        fs::remove_all(game_);
        install_release(kVanillaRelease);
        // The saved state must be emptied along with the folder; otherwise it would still record
        // "hd" as installed over plain release files.
        ASSERT_TRUE(save_mods_state(settings::ClientKind::Interlude, ModsState{1, settings::ClientKind::Interlude, {}}));
    };
    auto settled = [&] {
        // Each file holds the release's content or the mod's, never a mix or nothing.
        const std::string a = read("system/a.dat");
        EXPECT_TRUE(a == "vanilla a" || a == "hd 1 content of system/a.dat") << a;
        // The new file may rightly be absent, as the install can have ended before it was moved
        // in; if it is there it must be complete.
        if (fs::exists(game_ / "system/hd.new")) {
            EXPECT_EQ(read("system/hd.new"), "hd 1 new file");
        }
    };
    auto installed = [&] {
        EXPECT_EQ(read("system/a.dat"), "hd 1 content of system/a.dat");
        EXPECT_EQ(read("system/hd.new"), "hd 1 new file");
    };
    end_at_each_operation(fresh_client, settled, installed);
}

// Puts a copy of the folder `from` in place of `to`.
void copy_folder_over(const fs::path& from, const fs::path& to) {
    // Copying alone would add to the folder and overwrite in it, but keep files that `from` does
    // not have, such as swap names from an earlier round.
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

// A suite of its own: each of the two runs a helper per file operation.
class ModsUpdateCrashTest : public ModsCrashTest {};

TEST_F(ModsUpdateCrashTest, AnUpdateEndedAtAnyFileOperationIsSettledAndCanBeRetried) {
    // Revision 1 adds system/old.new, which revision 2 no longer has.
    ModSpec first = sample_mod("hd", "1", "system/a.dat", "vanilla a", "system/hd.new");
    first.files.push_back(ModFileSpec{"system/old.new", "hd 1 old file", std::nullopt});
    ModsSpec mods;
    mods.mods = {first};
    publish_first(mods);
    // Installs revision 1 in full through the helper, which must happen while the server still
    // offers that revision.
    ASSERT_EQ(run_whole().exit_code, 0);
    ASSERT_EQ(read("system/old.new"), "hd 1 old file");
    const fs::path saved_game = temp_.path() / "saved_game";
    const fs::path saved_mods = temp_.path() / "saved_mods";
    // The client folder and the mods data are saved as a pair, because the recorded state has to
    // describe the files that are actually there.
    copy_folder_over(game_, saved_game);
    copy_folder_over(local_mods(), saved_mods);
    mods.mods = {sample_mod("hd", "2", "system/a.dat", "vanilla a", "system/hd.new")};
    // Publishes into the same served folder, so from here on an install of "hd" gets revision 2.
    // The release file for the helper stays as it was, since the game's release does not change.
    publish(mods);

    auto revision_1_installed = [&] {
        copy_folder_over(saved_game, game_);
        copy_folder_over(saved_mods, local_mods());
    };
    auto settled = [&] {
        // Each file holds one revision's content whole, or is gone once deleted.
        const std::string a = read("system/a.dat");
        // The release content "vanilla a" is not accepted here: a broken-off update must leave one
        // of the two revisions in place, not fall back to the unmodded file.
        EXPECT_TRUE(a == "hd 1 content of system/a.dat" || a == "hd 2 content of system/a.dat") << a;
        // Read without asking whether it exists, because both revisions contain this file and it
        // may not be missing after the recovery.
        const std::string added = read("system/hd.new");
        EXPECT_TRUE(added == "hd 1 new file" || added == "hd 2 new file") << added;
        if (fs::exists(game_ / "system/old.new")) {
            EXPECT_EQ(read("system/old.new"), "hd 1 old file");
        }
    };
    auto updated = [&] {
        // Revision 2 does not list this file, so the update has to delete what revision 1 had
        // added.
        EXPECT_FALSE(fs::exists(game_ / "system/old.new"));
        EXPECT_EQ(read("system/a.dat"), "hd 2 content of system/a.dat");
        EXPECT_EQ(read("system/hd.new"), "hd 2 new file");
        EXPECT_EQ(read("system/b.ini"), "vanilla b");
        const ModsState state = load_mods_state(settings::ClientKind::Interlude);
        // The update replaces the record of revision 1; a second record beside it would mean that
        // "hd" was counted twice.
        ASSERT_EQ(state.active.size(), 1u);
        EXPECT_EQ(state.active[0].revision, "2");
    };
    end_at_each_operation(revision_1_installed, settled, updated);
}

}  // namespace
}  // namespace vesnor::mods::testing
