// Taking an installed mod out: its new files go, its replaced files are left
// for the restore job, the journal is on disk before the first file is
// touched and stays when the removal fails half-way.

#include <gtest/gtest.h>

#include "platform/path_text.hpp"
#include "support/faulty_file_ops.hpp"
#include "transaction_harness.hpp"
#include "mods/removal.hpp"
#include "files/file_state_cache.hpp"

namespace vesnor::mods::testing {
namespace {

namespace fs = std::filesystem;

// Runs remove_mod against a client folder in which two mods, hd and other, were installed through
// the fixture's own transaction. Each test then compares the returned value with what is left on
// disk: client files, the installed-mods state and, in some tests, the journal. A removal that
// gets past its first checks writes the journal, deletes the mod's new files and ends by dropping
// the journal, so a journal still there marks a removal that stopped midway. FaultyFileOps records
// the order of file operations, and can also make a chosen one fail.
class ModRemovalTest : public TransactionFixture {
protected:
    ModRemovalTest() {
        // The vanilla texts must equal those given to sample_mod below, because an install is
        // refused when a file differs from the one the mod was built against.
        install_release({{"system/a.dat", "vanilla a"}, {"system/b.ini", "vanilla b"}, {"data/c.dat", "vanilla c"}});
        ModsSpec spec;
        spec.mods = {sample_mod("hd", "1", "system/a.dat", "vanilla a", "system/hd.new"),
                     sample_mod("other", "1", "data/c.dat", "vanilla c", "data/other.new")};
        // Publishing comes first, since install() fetches the manifest from the server. The
        // installs use EXPECT_EQ because the ASSERT macros return and cannot stand in a
        // constructor.
        publish(spec);
        EXPECT_EQ(install("hd"), "");
        EXPECT_EQ(install("other"), "");
    }

    fs::path journal_path() const { return local_mods() / "mods_transaction_interlude.json"; }
    // Keeps the stored order, so the tests that expect hd before other also rely on the order of
    // the two installs.
    std::vector<std::string> installed_ids() const {
        std::vector<std::string> ids;
        for (const InstalledMod& mod : load_mods_state(settings::ClientKind::Interlude).active) ids.push_back(mod.id);
        return ids;
    }
};

TEST_F(ModRemovalTest, TheModsNewFilesGoAndItsReplacedFilesAreNamed) {
    // A game folder named in Cyrillic stays the same folder.
    const fs::path folder = temp_.path() / platform::utf8_path("Игры/Веснор «Хроники»");
    fs::create_directories(folder.parent_path());
    // Both mods were installed under the old folder name, so this removal also shows that nothing
    // it needs is tied to the path used at install time.
    fs::rename(game_, folder);
    const fs::path cache = *files::file_state_cache_path(settings::ClientKind::Interlude);
    // Planted so that its absence at the end proves the removal dropped it.
    vesnor::testing::write_file_text(cache, "{}");

    auto replaced = remove_mod(settings::ClientKind::Interlude, folder, "hd");
    ASSERT_TRUE(replaced) << replaced.error().chain();
    EXPECT_EQ(*replaced, (std::vector<std::string>{"system/a.dat"}));
    EXPECT_FALSE(fs::exists(folder / "system/hd.new"));
    EXPECT_EQ(vesnor::testing::read_file_text(folder / "system/a.dat"), "hd 1 content of system/a.dat");
    EXPECT_TRUE(fs::exists(folder / "data/other.new"));
    EXPECT_EQ(installed_ids(), (std::vector<std::string>{"other"}));
    EXPECT_FALSE(fs::exists(journal_path()));
    EXPECT_FALSE(fs::exists(cache));
}

TEST_F(ModRemovalTest, TheJournalIsOnDiskBeforeTheFirstFileGoes) {
    testsupport::FaultyFileOps ops;
    ASSERT_TRUE(remove_mod(settings::ClientKind::Interlude, game_, "hd", ops));
    const std::vector<std::string> log = ops.log();
    // A rename that never happened gives log.end(), which is not less than the deletion found
    // below, so the final check also fails when no journal was written.
    const auto journal_in_place = std::find(log.begin(), log.end(), "rename mods_transaction_interlude.next");
    const auto first_deletion = std::find(log.begin(), log.end(), "remove hd.new");
    ASSERT_NE(first_deletion, log.end()) << ::testing::PrintToString(log);
    EXPECT_LT(journal_in_place, first_deletion) << ::testing::PrintToString(log);
}

TEST_F(ModRemovalTest, AFailureLeavesTheJournalForTheStartUpRecovery) {
    testsupport::FaultyFileOps counting;
    // A trial run on the other mod finds the number of the deletion. It carries over to hd because
    // both mods have the same shape, one replaced file and one new file.
    ASSERT_TRUE(remove_mod(settings::ClientKind::Interlude, game_, "other", counting));
    // The deletion of the new file, counted among renames and deletes.
    std::size_t deletion = 0;
    for (const std::string& op : counting.log()) {
        // Only renames and deletes count, as fail_at does by default. Counting before the break
        // makes the number one-based: remove, rename, remove other.new would give 3.
        if (op.starts_with("rename ") || op.starts_with("remove ")) ++deletion;
        if (op == "remove other.new") break;
    }

    testsupport::FaultyFileOps ops;
    ops.fail_at(deletion, "Permission denied (os error 13)");
    auto removed = remove_mod(settings::ClientKind::Interlude, game_, "hd", ops);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().chain(), "не удалось удалить новый файл system/hd.new: Permission denied (os error 13)");
    EXPECT_TRUE(fs::exists(game_ / "system/hd.new"));
    // The trial run really removed other; hd is still listed because the failed removal never
    // reached the update of the state.
    EXPECT_EQ(installed_ids(), (std::vector<std::string>{"hd"}));
    auto journal = base::json::read<ModsTransaction>(vesnor::testing::read_file_text(journal_path()));
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->operation, ModOperation::Remove);
    EXPECT_EQ(journal->mod_id, "hd");
    // The journal names the replaced file only, not system/hd.new.
    EXPECT_EQ(journal->touched_paths, (std::vector<std::string>{"system/a.dat"}));
    EXPECT_GT(journal->started_at, 0u);
}

TEST_F(ModRemovalTest, RefusalsBeforeTheJournalChangeNothing) {
    struct Case {
        const char* name;
        std::string mod_id;
        std::function<void(testsupport::FaultyFileOps&)> arrange;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"not installed", "nope", [](testsupport::FaultyFileOps&) {}, "мод 'nope' не установлен"},
        {"journal not written", "hd", [](testsupport::FaultyFileOps& ops) {
             // With Counted::Every the very first operation fails whatever its kind; the default
             // would let everything before the first rename or delete through.
             ops.fail_at(1, "диск переполнен", testsupport::FaultyFileOps::Counted::Every);
         },
         "диск переполнен"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::FaultyFileOps ops;
        c.arrange(ops);
        auto removed = remove_mod(settings::ClientKind::Interlude, game_, c.mod_id, ops);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().chain(), c.error);
        EXPECT_TRUE(fs::exists(game_ / "system/hd.new"));
        // Neither case changes anything, so both can run on the same two installs.
        EXPECT_EQ(installed_ids(), (std::vector<std::string>{"hd", "other"}));
    }
}

TEST_F(ModRemovalTest, ANewFileOutsideTheClientFolderIsRefused) {
    ModsState state = load_mods_state(settings::ClientKind::Interlude);
    // The first active entry is hd and its second file is the one it adds. The path is planted in
    // the saved state because remove_mod gets no server and works from that record.
    state.active[0].manifest.files[1].relative_path = "../outside.new";
    ASSERT_TRUE(save_mods_state(settings::ClientKind::Interlude, state));
    // A real file there makes a wrong deletion visible.
    vesnor::testing::write_file_text(temp_.path() / "outside.new", "keep");

    auto removed = remove_mod(settings::ClientKind::Interlude, game_, "hd");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().chain(), "путь выходит за корень клиента: ../outside.new");
    EXPECT_EQ(vesnor::testing::read_file_text(temp_.path() / "outside.new"), "keep");
    EXPECT_EQ(installed_ids(), (std::vector<std::string>{"hd", "other"}));
    EXPECT_TRUE(fs::exists(journal_path()));  // for the start-up recovery
}

}  // namespace
}  // namespace vesnor::mods::testing
