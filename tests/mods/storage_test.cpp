// Where the mods files live, their crash-safe replacement and the tolerant
// loading of the installed-mods state.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/faulty_file_ops.hpp"
#include "support/test_files.hpp"
#include "mods/storage.hpp"
#include "files/file_state_cache.hpp"

namespace vesnor::mods {
namespace {

namespace fs = std::filesystem;
using vesnor::testing::read_file_text;
using vesnor::testing::ScopedEnv;
using vesnor::testing::TempDir;
using vesnor::testing::write_file_text;

// Points LOCALAPPDATA at a temporary folder, so that the storage functions work on real files
// belonging to one test. A save writes the new text to a .next sibling, moves the current file to
// .backup and then renames .next into place; the tests inspect or break that sequence and look at
// what loading makes of the result. Loading hands back a plain ModsState, not an error, so damaged
// content shows up as an empty state of the requested edition.
class ModsStorage : public ::testing::Test {
protected:
    ModsStorage() { env_.set("LOCALAPPDATA", temp_.path().string()); }
    fs::path dir() const { return temp_.path() / "VesnorLauncher" / "mods"; }

    TempDir temp_;
    // Declared after temp_, hence destroyed before it, while the folder still exists.
    ScopedEnv env_;
};

// The edition goes into both the state and the manifest inside it, so the helper serves either
// edition.
ModsState one_mod(settings::ClientKind client) {
    return ModsState{1, client, {InstalledMod{"hd", "1", 3, ModManifest{1, "hd", client, "1", {}}}}};
}

TEST_F(ModsStorage, NamesAreBuiltFromTheEdition) {
    EXPECT_EQ(*mods_state_path(settings::ClientKind::Interlude), dir() / "mods_state_interlude.json");
    EXPECT_EQ(*mods_transaction_path(settings::ClientKind::Classic), dir() / "mods_transaction_classic.json");
    EXPECT_EQ(*mods_catalog_path(settings::ClientKind::Interlude), dir() / "catalog_interlude.json");
    EXPECT_EQ(*mods_catalog_sig_path(settings::ClientKind::Classic), dir() / "catalog_classic.sig");
    EXPECT_EQ(*mods_staging_dir(settings::ClientKind::Classic), dir() / "staging" / "classic");
    // The mods blob store is the one cache clearing empties.
    EXPECT_EQ(*mods_blob_dir(settings::ClientKind::Interlude), dir() / "cas" / "interlude");
    // The extension is replaced, not appended, and is given without its dot.
    EXPECT_EQ(sibling_with_extension(dir() / "mods_state_interlude.json", "next"), dir() / "mods_state_interlude.next");
}

TEST_F(ModsStorage, SavingReplacesTheFileAndLeavesNoSibling) {
    // Stands for a leftover of an interrupted save, which the next save has to clear away.
    write_file_text(dir() / "mods_state_interlude.backup", "stale");
    ASSERT_TRUE(save_mods_state(settings::ClientKind::Interlude, one_mod(settings::ClientKind::Interlude)));
    // The second save is the one that finds a current file and so takes the path through the
    // backup.
    ASSERT_TRUE(save_mods_state(settings::ClientKind::Interlude, ModsState{1, settings::ClientKind::Interlude, {}}));
    EXPECT_EQ(load_mods_state(settings::ClientKind::Interlude), (ModsState{1, settings::ClientKind::Interlude, {}}));
    EXPECT_FALSE(fs::exists(dir() / "mods_state_interlude.backup"));
    EXPECT_FALSE(fs::exists(dir() / "mods_state_interlude.next"));
    // Fixes the exact layout: two-space indent and no line break at the end.
    EXPECT_EQ(read_file_text(dir() / "mods_state_interlude.json"),
              "{\n  \"schema\": 1,\n  \"client\": \"interlude\",\n  \"active\": []\n}");
}

TEST_F(ModsStorage, AFailedRenameLeavesThePreviousCopy) {
    ASSERT_TRUE(save_mods_state(settings::ClientKind::Interlude, one_mod(settings::ClientKind::Interlude)));
    // Renames and deletes in order: delete backup, file -> backup, next -> file.
    testsupport::FaultyFileOps ops;
    // The third operation is next -> file. By then the old state has already been moved to its
    // backup name, so the load below succeeds only if that copy is put back, either by the save or
    // by the load.
    ops.fail_at(3, "denied (os error 5)");
    base::Status saved = save_mods_state(settings::ClientKind::Interlude, ModsState{1, settings::ClientKind::Interlude, {}}, ops);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "denied (os error 5)");
    EXPECT_EQ(load_mods_state(settings::ClientKind::Interlude), one_mod(settings::ClientKind::Interlude));
}

TEST_F(ModsStorage, LoadingFallsBackToAnEmptyState) {
    const ModsState empty{1, settings::ClientKind::Interlude, {}};
    struct Case {
        const char* name;
        std::string content;
    };
    // Each text must lead to the same empty state. In the third the record itself is complete, so
    // the reader has to insist that nothing follows it; the last two parse well but carry the
    // wrong schema or edition.
    const std::vector<Case> cases = {
        {"garbled", "{"},
        {"white space only", " \n"},
        {"text after the record", "{\"schema\":1,\"client\":\"interlude\"} x"},
        {"schema 2", "{\"schema\":2,\"client\":\"interlude\"}"},
        {"other edition", "{\"schema\":1,\"client\":\"classic\"}"},
    };
    for (const Case& c : cases) {
        write_file_text(dir() / "mods_state_interlude.json", c.content);
        EXPECT_EQ(load_mods_state(settings::ClientKind::Interlude), empty) << c.name;
        EXPECT_EQ(read_file_text(dir() / "mods_state_interlude.json"), c.content) << c.name;  // not repaired
    }
    write_file_text(dir() / "mods_state_interlude.json", "{\"schema\":1,\"client\":\"interlude\",\"x\":[1]}");
    EXPECT_EQ(load_mods_state(settings::ClientKind::Interlude), empty);
}

TEST_F(ModsStorage, AMissingStateComesBackFromItsBackup) {
    ASSERT_TRUE(save_mods_state(settings::ClientKind::Classic, one_mod(settings::ClientKind::Classic)));
    // Recreates the moment between the two renames of a save, when only the backup exists.
    fs::rename(dir() / "mods_state_classic.json", dir() / "mods_state_classic.backup");
    EXPECT_EQ(load_mods_state(settings::ClientKind::Classic), one_mod(settings::ClientKind::Classic));
    // The load renames the backup back into place and does not just read it. That uses the backup
    // up, so deleting the file next leaves no copy at all.
    EXPECT_TRUE(fs::exists(dir() / "mods_state_classic.json"));
    fs::remove(dir() / "mods_state_classic.json");
    EXPECT_EQ(load_mods_state(settings::ClientKind::Classic), (ModsState{1, settings::ClientKind::Classic, {}}));
    // An empty state is returned without being written.
    EXPECT_FALSE(fs::exists(dir() / "mods_state_classic.json"));
}

TEST_F(ModsStorage, JournalAndCacheDeletionIgnoreMissingFiles) {
    // Runs before anything has created the mods folder, so a missing folder must be tolerated as
    // well as a missing file.
    delete_mods_transaction(settings::ClientKind::Interlude);
    ASSERT_TRUE(save_mods_transaction(settings::ClientKind::Interlude, ModsTransaction{1, settings::ClientKind::Interlude,
                                                                             ModOperation::Remove, "hd", {"a"}, 4}));
    EXPECT_TRUE(fs::exists(dir() / "mods_transaction_interlude.json"));
    delete_mods_transaction(settings::ClientKind::Interlude);
    EXPECT_FALSE(fs::exists(dir() / "mods_transaction_interlude.json"));

    const fs::path cache = *files::file_state_cache_path(settings::ClientKind::Classic);
    write_file_text(cache, "{}");
    invalidate_file_state_cache(settings::ClientKind::Classic);
    EXPECT_FALSE(fs::exists(cache));
    // The second call finds the file already gone and must pass quietly.
    invalidate_file_state_cache(settings::ClientKind::Classic);
}

}  // namespace
}  // namespace vesnor::mods
