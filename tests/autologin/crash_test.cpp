// Processes killed while they write the autologin files: the
// account list and the folders file always hold one whole version, the old
// one or the new one, never an empty or cut file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/test_files.hpp"
#include "autologin/autologin_test_support.hpp"
#include "autologin/folders_file.hpp"
#include "autologin/store.hpp"

namespace vesnor::autologin {
namespace {

namespace fs = std::filesystem;
using test::ini;

// A list large enough that a kill mostly lands while it is being written.
std::string big_list(const std::string& tag) {
    std::vector<GuardAccount> accounts;
    for (int i = 0; i < 1000; ++i) accounts.push_back({tag + std::to_string(i), std::string(100, 'd'), "Pw-" + tag});
    return *render_accounts_ini(accounts);
}

FoldersFile big_folders(const std::string& tag) {
    FoldersFile file;
    for (int i = 0; i < 3000; ++i) {
        file.folders.push_back({tag + std::to_string(i), std::string(60, 'n'), i});
        file.accounts[tag + "login" + std::to_string(i)] = tag + std::to_string(i);
    }
    return file;
}

class AutologinCrash : public test::AutologinFolders {};

TEST_F(AutologinCrash, AKilledWriterLeavesAWholeAccountList) {
    const std::string a = big_list("a");
    const std::string b = big_list("b");
    const fs::path file_a = root() / "a.ini";
    const fs::path file_b = root() / "b.ini";
    testing::write_file_text(file_a, a);
    testing::write_file_text(file_b, b);
    write_accounts(b);

    for (int round = 0; round < 3; ++round) {
        test::Child writer({"write-accounts", accounts_file().string(), file_a.string(), file_b.string()});
        ASSERT_TRUE(writer.wait_for_lines("wrote", 2 + round)) << writer.error_text();
        writer.kill_hard();
        const std::string now = accounts_bytes();
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
    // A list left by a killed writer is as usable as any other: the next save goes ahead.
    EXPECT_TRUE(save_protection_accounts(AutologinStore{}));
}

// The temporary files a replacement of the list leaves beside it.
std::vector<fs::path> temporaries_beside(const fs::path& accounts_file) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(accounts_file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".tw-accounts-") && name.ends_with(".tmp")) found.push_back(entry.path());
    }
    return found;
}

TEST_F(AutologinCrash, AWriterKilledRightBeforeItsRenameLeavesTheOldListWhole) {
    const std::string old_list = ini({"bob;Pw-Alpha-7", "amy;main;Pw-Bravo-8"});
    write_accounts(old_list);
    const std::string new_list = ini({"carl;Pw-Carol-9"});
    const fs::path new_file = root() / "new.ini";
    testing::write_file_text(new_file, new_list);

    test::Child writer({"stop-before-rename", accounts_file().string(), new_file.string()});
    ASSERT_TRUE(writer.wait_for_lines("before-rename")) << writer.error_text();
    // The new list is whole on disk, only its rename is missing.
    const std::vector<fs::path> pending = temporaries_beside(accounts_file());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(testing::read_file_text(pending[0]), new_list);
    writer.kill_hard();
    ASSERT_TRUE(testing::ended_by_kill(writer.wait()));

    EXPECT_EQ(accounts_bytes(), old_list);
    // The killed writer's lock went with it: a save goes ahead and keeps every account.
    AutologinStore panel = load_autologin_store();
    ASSERT_EQ(panel.accounts.size(), 2u);
    panel.accounts.push_back({"", std::nullopt, "", "dora", "Pw-Delta-0", 2});
    auto saved = save_protection_accounts(panel);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(accounts_bytes(), ini({"bob;Pw-Alpha-7", "amy;main;Pw-Bravo-8", "dora;Pw-Delta-0"}));
}

TEST_F(AutologinCrash, AKilledWriterLeavesAWholeFoldersFile) {
    const FoldersFile a = big_folders("a");
    const FoldersFile b = big_folders("b");
    const fs::path file_a = root() / "a.json";
    const fs::path file_b = root() / "b.json";
    ASSERT_TRUE(write_autologin_folders(file_a, a));
    ASSERT_TRUE(write_autologin_folders(file_b, b));
    ASSERT_TRUE(write_autologin_folders(folders_file(), b));

    for (int round = 0; round < 3; ++round) {
        test::Child writer({"write-folders", folders_file().string(), file_a.string(), file_b.string()});
        ASSERT_TRUE(writer.wait_for_lines("wrote", 2 + round)) << writer.error_text();
        writer.kill_hard();
        const FoldersFile now = read_autologin_folders(folders_file());
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.folders.size() << " folders";
    }
}

}  // namespace
}  // namespace vesnor::autologin
