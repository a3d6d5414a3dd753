/*
 * Runs loads and saves of the account list and the folders file against real files in the
 * fixture's folders. A load also records which accounts the panel was shown, and a save uses that
 * record to tell an account deleted in the panel from one that somebody else added on disk. The
 * order of calls is therefore part of each scenario: write the files, load, change the disk or the
 * panel, save, then compare what is on disk. Hooks inside the save, a child process holding the
 * lock and symbolic links bring about the cases that plain calls cannot reach.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/atomic_file.hpp"
#include "support/test_files.hpp"
#include "settings/i18n_launcher.hpp"
#include "autologin/autologin_test_support.hpp"
#include "autologin/folders_file.hpp"
#include "autologin/store.hpp"

namespace vesnor::autologin {
namespace {

namespace fs = std::filesystem;
using test::expect_no_secret;
using test::ini;

using test::kDamaged;

// The id stays empty, as for an account new to the panel, so these tests rely on the login to
// match an account with the one on disk.
AutologinAccount panel_account(std::string login, std::string password, std::int32_t order,
                               std::optional<std::string> folder = std::nullopt, std::string title = "") {
    return {"", std::move(folder), std::move(title), std::move(login), std::move(password), order};
}

// Keeps the store's order, so comparing the result checks the sorting as well as the content.
std::vector<std::string> logins(const AutologinStore& store) {
    std::vector<std::string> out;
    for (const AutologinAccount& a : store.accounts) out.push_back(a.login);
    return out;
}

// How many times the accounts list was replaced while the value lived.
class ListReplacements {
public:
    ListReplacements() {
        // The hook sees the temporary file of a replacement just before its rename; the name's
        // prefix picks out the list from other files replaced the same way.
        platform::set_before_replace_rename_hook_for_testing([this](const fs::path& temp) {
            if (temp.filename().string().starts_with(".tw-accounts-")) ++count_;
        });
    }
    // The hook holds this object's address, so a copy would count nothing and its destructor would
    // take the hook away from the original.
    ListReplacements(const ListReplacements&) = delete;
    ListReplacements& operator=(const ListReplacements&) = delete;
    // Clears the hook rather than restoring an earlier one, so only one user of it can be active
    // at a time.
    ~ListReplacements() { platform::set_before_replace_rename_hook_for_testing(nullptr); }
    int count() const { return count_; }

private:
    int count_ = 0;
};

// The mask drops the set-user, set-group and sticky bits and leaves the nine read, write and
// execute bits.
fs::perms permission_bits(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

class AutologinStoreTest : public test::AutologinFolders {
protected:
    // Saves, expecting success; every error text is checked for passwords.
    AutologinStore save(const AutologinStore& panel) {
        auto saved = save_protection_accounts(panel);
        if (!saved) expect_no_secret(saved.error().message());
        EXPECT_TRUE(saved) << saved.error().message();
        // A failed save yields an empty store, so the test goes on to its other checks instead of
        // reading a value that is not there.
        return saved ? *saved : AutologinStore{};
    }
    std::string save_error(const AutologinStore& panel) {
        auto saved = save_protection_accounts(panel);
        EXPECT_FALSE(saved);
        // An unexpected success is already recorded as a failure; the empty text only avoids
        // reading an error that does not exist.
        if (saved) return {};
        expect_no_secret(saved.error().message());
        return saved.error().message();
    }
};

// carl was never shown to the panel, so his absence from it is no deletion. The panel's accounts
// go first by their order (0, 1, 5), then carl.
TEST_F(AutologinStoreTest, AnAccountAddedOutsideIsKeptAfterThePanels) {
    write_accounts(ini({"bob;Pw-Alpha-7", "amy;Pw-Bravo-8"}));
    AutologinStore panel = load_autologin_store();
    ASSERT_EQ(logins(panel), (std::vector<std::string>{"bob", "amy"}));

    // The protection component adds an account while the panel is open.
    write_accounts(ini({"bob;Pw-Alpha-7", "amy;Pw-Bravo-8", "carl;Pw-Carol-9"}));
    panel.accounts[1].title = "main";
    panel.accounts.push_back(panel_account("dora", "Pw-Delta-0", 5));
    const AutologinStore merged = save(panel);

    // Spelled out to pin the format itself: the section line, CRLF endings, numbering from 0, and
    // a description field only where there is one.
    EXPECT_EQ(accounts_bytes(), "[Account]\r\naccount0=bob;Pw-Alpha-7\r\naccount1=amy;main;Pw-Bravo-8\r\n"
                                "account2=dora;Pw-Delta-0\r\naccount3=carl;Pw-Carol-9\r\n");
    EXPECT_EQ(logins(merged), (std::vector<std::string>{"bob", "amy", "dora", "carl"}));
    // carl has no order from the panel; 3 is his place in the written list, counted from 0.
    EXPECT_EQ(merged.accounts[3].order, 3);
    EXPECT_TRUE(merged.accounts[3].id.starts_with("ini-"));
}

TEST_F(AutologinStoreTest, MergeRulesOfTheSave) {
    struct Case {
        const char* name;
        std::string on_disk;           // before the load
        std::vector<AutologinAccount> panel;
        std::string expected;
    };
    // With orders 5, 1, 1 the two equal ones keep the panel's sequence, giving a, b, c. In a title
    // ";" turns into "," because it separates the fields of a line, and a tab turns into a space.
    const std::vector<Case> cases = {
        {"an account the panel was shown and deleted goes", ini({"bob;Pw-Alpha-7", "amy;Pw-Bravo-8"}),
         {panel_account("amy", "Pw-Bravo-8", 0)}, ini({"amy;Pw-Bravo-8"})},
        {"the panel's spelling, description and password win", ini({"Bob;old;Pw-Alpha-7"}),
         {panel_account("BOB", "Pw-Echo-11", 0, std::nullopt, "new")}, ini({"BOB;new;Pw-Echo-11"})},
        {"orders 5, 1, 1", "",
         {panel_account("c", "p5", 5), panel_account("a", "p1", 1), panel_account("b", "p1b", 1)},
         ini({"a;p1", "b;p1b", "c;p5"})},
        {"trimmed login, cleaned title", "", {panel_account(" bob ", "Pw-Alpha-7", 0, std::nullopt, " a;b\tc ")},
         ini({"bob;a,b c;Pw-Alpha-7"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty text stands for no file at all. The removal matters because the row before has
        // left its own list behind.
        if (c.on_disk.empty()) {
            fs::remove(accounts_file());
        } else {
            write_accounts(c.on_disk);
        }
        (void)load_autologin_store();
        // The load just before marks the accounts on disk as shown. Without it the first row's bob
        // would count as unseen and be kept.
        save(AutologinStore{{}, c.panel});
        EXPECT_EQ(accounts_bytes(), c.expected);
    }
}

TEST_F(AutologinStoreTest, NothingToChangeWritesNoAccountList) {
    // An empty panel with no list creates none.
    (void)load_autologin_store();
    EXPECT_EQ(save(AutologinStore{}), AutologinStore{});
    EXPECT_FALSE(fs::exists(accounts_file()));
    // The folders file is written even when there is nothing to put in it, unlike the list.
    EXPECT_EQ(testing::read_file_text(folders_file()), "{\n  \"folders\": [],\n  \"accounts\": {}\n}");

    // The same store again: the list keeps its file, the folders file is written anew.
    write_accounts(ini({"bob;Pw-Alpha-7"}));
    AutologinStore panel = load_autologin_store();
    panel.folders.push_back({"f", "Main", 0});
    panel.accounts[0].folder_id = "f";
    // Comparing bytes could not tell an untouched list from one rewritten with the same content,
    // so replacements are counted.
    ListReplacements replacements;
    const AutologinStore merged = save(panel);
    EXPECT_EQ(replacements.count(), 0);
    EXPECT_EQ(merged.accounts[0].folder_id, std::optional<std::string>("f"));
    // Placements live only in this file, keyed by login, which is why moving bob into a folder
    // leaves the list alone.
    EXPECT_EQ(read_autologin_folders(folders_file()), (FoldersFile{{{"f", "Main", 0}}, {{"bob", "f"}}}));
}

TEST_F(AutologinStoreTest, FoldersAndPlacements) {
    write_accounts(ini({"zed;Pw-Alpha-7"}));
    testing::write_file_text(folders_file(), R"({"folders":[{"id":"f","name":"F"}],"accounts":{"zed":"f"}})");
    (void)load_autologin_store();
    write_accounts(ini({"zed;Pw-Alpha-7", "yan;Pw-Bravo-8"}));  // someone else adds yan

    // The folder with the blank id gets a new one and comes first by its order 0, " Main " is
    // trimmed, and amy's unknown folder id becomes no folder. Bob's placement is stored under the
    // lower-case key "bob".
    const AutologinStore merged = save(AutologinStore{
        {{"f", " Main ", 1}, {"  ", "new", 0}},
        {panel_account("Bob", "Pw-Carol-9", 0, "f"), panel_account("amy", "Pw-Delta-0", 1, "no-such-folder")}});
    ASSERT_EQ(merged.folders.size(), 2u);
    EXPECT_EQ(merged.folders[0].name, "new");
    EXPECT_EQ(merged.folders[1], (AutologinFolder{"f", "Main", 1}));
    ASSERT_EQ(logins(merged), (std::vector<std::string>{"Bob", "amy", "yan"}));
    EXPECT_EQ(merged.accounts[0].folder_id, std::optional<std::string>("f"));
    EXPECT_EQ(merged.accounts[1].folder_id, std::nullopt);
    EXPECT_EQ(merged.accounts[2].folder_id, std::nullopt);  // kept from the file, outside any folder
    // zed was shown and is gone from the panel: gone from the list and its placement too.
    EXPECT_EQ(read_autologin_folders(folders_file()).accounts, (std::map<std::string, std::string>{{"bob", "f"}}));
}

// One unreadable line refuses the whole list, even though bob's line is fine. The load then gives
// an empty store and logs why, and a save stops, since writing the panel's accounts would lose
// whatever could not be read.
TEST_F(AutologinStoreTest, ADamagedListIsNeverRewritten) {
    const std::string damaged = "[Account]\r\naccount0=bob;Pw-Alpha-7\r\nrubbish\r\n";
    write_accounts(damaged);
    EXPECT_EQ(load_autologin_store(), AutologinStore{});
    bool warned = false;
    for (const std::string& line : log_lines()) {
        warned = warned || line.find(std::string("Авто-вход: файл аккаунтов защиты не прочитан: ") + kDamaged) !=
                               std::string::npos;
    }
    EXPECT_TRUE(warned);
    EXPECT_EQ(save_error(AutologinStore{{}, {panel_account("amy", "Pw-Bravo-8", 0)}}), kDamaged);
    EXPECT_EQ(accounts_bytes(), damaged);
}

TEST_F(AutologinStoreTest, ASaveAfterAFailedLoadKeepsTheAccountsOnDisk) {
    write_accounts(ini({"bob;Pw-Alpha-7", "amy;Pw-Bravo-8"}));
    ASSERT_EQ(load_autologin_store().accounts.size(), 2u);
    write_accounts("damaged");
    // The failed load has to wipe the record of bob and amy as shown. If it stayed, the next save,
    // holding only carl, would take both for deleted.
    ASSERT_EQ(load_autologin_store(), AutologinStore{});  // the panel now shows nothing
    write_accounts(ini({"bob;Pw-Alpha-7", "amy;Pw-Bravo-8"}));  // repaired meanwhile

    save(AutologinStore{{}, {panel_account("carl", "Pw-Carol-9", 0)}});
    EXPECT_EQ(accounts_bytes(), ini({"carl;Pw-Carol-9", "bob;Pw-Alpha-7", "amy;Pw-Bravo-8"}));
}

TEST_F(AutologinStoreTest, ASaveAfterARefusedLoadKeepsTheFoldersAndPlacementsToo) {
    write_accounts(ini({"bob;Pw-Alpha-7", "amy;Pw-Bravo-8"}));
    testing::write_file_text(folders_file(), R"({"folders":[{"id":"f","name":"Main"}],"accounts":{"bob":"f"}})");
    ASSERT_EQ(load_autologin_store().folders.size(), 1u);
    write_accounts("damaged");
    // Unlike load_autologin_store, this load hands the reason back with the empty store, so that
    // the panel can show it.
    const PanelLoad refused = load_panel_store();
    EXPECT_EQ(refused.store, AutologinStore{});  // the panel now shows nothing, and why
    EXPECT_EQ(refused.problem, base::notice_text("autologinFileDamaged"));  // marked: the page says it in its language
    EXPECT_EQ(settings::localize_notice("ru", refused.problem), kDamaged);
    write_accounts(ini({"bob;Pw-Alpha-7", "amy;Pw-Bravo-8"}));  // repaired meanwhile

    // Nothing was shown, so the panel's folder g is added to f from the disk instead of replacing
    // it, and bob keeps his place in f.
    const AutologinStore merged =
        save(AutologinStore{{{"g", "New", 1}}, {panel_account("carl", "Pw-Carol-9", 0, "g")}});
    EXPECT_EQ(accounts_bytes(), ini({"carl;Pw-Carol-9", "bob;Pw-Alpha-7", "amy;Pw-Bravo-8"}));
    EXPECT_EQ(read_autologin_folders(folders_file()),
              (FoldersFile{{{"f", "Main", 0}, {"g", "New", 1}}, {{"bob", "f"}, {"carl", "g"}}}));
    ASSERT_EQ(logins(merged), (std::vector<std::string>{"carl", "bob", "amy"}));
    EXPECT_EQ(merged.accounts[1].folder_id, std::optional<std::string>("f"));

    // Shown now: the next save is the panel's whole word on folders.
    save(AutologinStore{{}, {panel_account("carl", "Pw-Carol-9", 0)}});
    // A successful save counts as showing its result, which held bob, amy and folder f. Leaving
    // them out of the following save therefore removes them, and carl, sent without a folder,
    // loses his placement.
    EXPECT_EQ(read_autologin_folders(folders_file()), FoldersFile{});
}

TEST_F(AutologinStoreTest, ASaveBeforeAnyLoadKeepsTheAccountsAndFoldersOnDisk) {
    write_accounts(ini({"bob;Pw-Alpha-7"}));
    testing::write_file_text(folders_file(), R"({"folders":[{"id":"f","name":"Main"}],"accounts":{"bob":"f"}})");
    // With no load before it, the save cannot take bob's absence for a deletion, so he follows amy
    // and his folder and placement stay.
    save(AutologinStore{{}, {panel_account("amy", "Pw-Bravo-8", 0)}});
    EXPECT_EQ(accounts_bytes(), ini({"amy;Pw-Bravo-8", "bob;Pw-Alpha-7"}));
    EXPECT_EQ(read_autologin_folders(folders_file()), (FoldersFile{{{"f", "Main", 0}}, {{"bob", "f"}}}));
}

TEST_F(AutologinStoreTest, RefusedBeforeAnythingIsTouched) {
    // Outer spaces would be trimmed, but "b ad" still has one inside. The message counts accounts
    // from 1, and the valid first account is not written either: all are checked before a folder
    // or file is made.
    const std::string error = save_error(AutologinStore{{}, {panel_account("ok", "Pw-Alpha-7", 0),
                                                            panel_account(" b ad ", "Pw-Bravo-8", 1)}});
    EXPECT_EQ(error, "Аккаунт №2: логин не может содержать пробелы и «;»");
    EXPECT_FALSE(fs::exists(root() / "programdata"));
    EXPECT_FALSE(fs::exists(folders_file()));

    // No per-user folder at all: no paths.
    testing::ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
    testing::ScopedEnv no_appdata("APPDATA", std::nullopt);
    testing::ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
    testing::ScopedEnv no_home("HOME", std::nullopt);
    // Where paths can still be found without these variables, the two checks are left out.
    if (!resolve_autologin_paths()) {
        EXPECT_EQ(save_error(AutologinStore{}), "Не удалось определить путь к файлу аккаунтов защиты");
        EXPECT_EQ(load_autologin_store(), AutologinStore{});
    }
}

TEST_F(AutologinStoreTest, AFolderThatCannotBeMadeIsReported) {
    // A plain file in the way makes creating the folder fail for root as well, whom permission
    // bits would not stop.
    testing::write_file_text(root() / "programdata", "a file where the folder should be");
    const std::string error = save_error(AutologinStore{});
    // Only the start is compared, because the system's own reason follows the colon.
    EXPECT_TRUE(error.starts_with("Не удалось создать " + accounts_file().parent_path().string() + ": ")) << error;
}

TEST_F(AutologinStoreTest, AChangeBetweenTheTwoReadsIsNotOverwritten) {
    write_accounts(ini({"bob;Pw-Alpha-7"}));
    (void)load_autologin_store();
    const std::string theirs = ini({"bob;Pw-Alpha-7", "eve;Pw-Echo-11"});
    // The save reads the list once to merge and again before writing; this step falls between the
    // two. The hook stays set for the second half, where it creates the list that the first read
    // did not find.
    set_account_list_step_hook_for_testing([&](AccountListStep step) {
        if (step == AccountListStep::BetweenReads) write_accounts(theirs);
    });
    EXPECT_EQ(save_error(AutologinStore{{}, {panel_account("amy", "Pw-Bravo-8", 0)}}),
              "Файл аккаунтов защиты изменился во время сохранения, повторите");
    EXPECT_EQ(accounts_bytes(), theirs);

    // A file that appears between the reads counts as a change too.
    fs::remove(accounts_file());
    (void)load_autologin_store();
    // Here the first read finds no file and the second finds one, so a missing list has to be
    // compared like any other content.
    EXPECT_EQ(save_error(AutologinStore{{}, {panel_account("amy", "Pw-Bravo-8", 0)}}),
              "Файл аккаунтов защиты изменился во время сохранения, повторите");
    EXPECT_EQ(accounts_bytes(), theirs);
}

TEST_F(AutologinStoreTest, ABusyLockFailsTheSaveAndAKilledHolderDoesNot) {
    write_accounts(ini({"bob;Pw-Alpha-7"}));
    (void)load_autologin_store();
    const AutologinStore panel{{}, {panel_account("amy", "Pw-Bravo-8", 0)}};
    {
        // The lock is held by a separate process, as the game would hold it.
        test::Child holder({"hold", accounts_file().string()});
        // Waiting for the child's word makes sure the lock is taken before the save tries it.
        ASSERT_TRUE(holder.wait_for_lines("held")) << holder.error_text();
        EXPECT_EQ(save_error(panel), "Файл аккаунтов занят игрой, повторите");
        EXPECT_EQ(accounts_bytes(), ini({"bob;Pw-Alpha-7"}));
        // Killed outright, the child gets no chance to release the lock itself, so the save below
        // succeeds only if the lock ends with its holder.
        holder.kill_hard();
        expect_no_secret(holder.error_text());
    }
    save(panel);
    EXPECT_EQ(accounts_bytes(), ini({"amy;Pw-Bravo-8"}));
}

TEST_F(AutologinStoreTest, AListTooLargeToReadBackIsNotWritten) {
    write_accounts(ini({"bob;Pw-Alpha-7"}));
    (void)load_autologin_store();
    std::string wide;
    for (int i = 0; i < 128; ++i) wide += "中";
    std::string login_tail;
    for (int i = 0; i < 124; ++i) login_tail += "中";
    AutologinStore panel;
    // The character takes three bytes in UTF-8, so a title and a password are 384 bytes each and a
    // login at least 373. Over 1024 accounts that is more than 1.1 million bytes, though no field
    // is longer than 128 characters. The leading number keeps the logins distinct.
    for (int i = 0; i < 1024; ++i) panel.accounts.push_back(panel_account(std::to_string(i) + login_tail, wide, i, {}, wide));
    EXPECT_EQ(save_error(panel), "Файл аккаунтов защиты слишком большой");
    EXPECT_EQ(accounts_bytes(), ini({"bob;Pw-Alpha-7"}));
    // The folders file must not run ahead of a refused list, or it would hold placements for
    // accounts that were never saved.
    EXPECT_FALSE(fs::exists(folders_file()));
}

TEST_F(AutologinStoreTest, TheLockIsHeldUntilTheListIsWritten) {
    write_accounts(ini({"bob;Pw-Alpha-7"}));
    (void)load_autologin_store();
    std::vector<bool> held;  // at each replacement of the list, just before its rename
    platform::set_before_replace_rename_hook_for_testing([&](const fs::path& temp) {
        if (temp.filename().string().starts_with(".tw-accounts-")) held.push_back(test::accounts_lock_is_held(accounts_file()));
    });
    auto saved = save_protection_accounts(AutologinStore{{}, {panel_account("amy", "Pw-Bravo-8", 0)}});
    // Cleared before the assertion, which may leave the test at once, while the hook still refers
    // to the local vector.
    platform::set_before_replace_rename_hook_for_testing(nullptr);
    ASSERT_TRUE(saved) << saved.error().message();
    // Exactly one entry: the list was replaced once, with the lock held. Had the hook not run, the
    // empty vector would fail here too.
    EXPECT_EQ(held, std::vector<bool>{true});
    EXPECT_FALSE(test::accounts_lock_is_held(accounts_file()));  // and released after
}

TEST_F(AutologinStoreTest, ALinkInPlaceOfTheListOrItsFolderIsRefused) {
    const fs::path elsewhere = root() / "elsewhere";
    fs::create_directories(elsewhere);
    testing::write_file_text(elsewhere / "Accounts.ini", ini({"eve;Pw-Echo-11"}));
    const AutologinStore panel{{}, {panel_account("amy", "Pw-Bravo-8", 0)}};

    fs::create_directories(accounts_file().parent_path());
    fs::create_symlink(elsewhere / "Accounts.ini", accounts_file());
    EXPECT_EQ(save_error(panel), "Файл аккаунтов защиты является ссылкой; он не изменён");

    // Removes the link itself and not the file it points to, so the list elsewhere is still there
    // for the second case.
    fs::remove_all(accounts_file().parent_path());
    fs::create_directory_symlink(elsewhere, accounts_file().parent_path());
    EXPECT_EQ(save_error(panel), "Папка файла аккаунтов защиты является ссылкой; в неё ничего не записано");

    EXPECT_EQ(testing::read_file_text(elsewhere / "Accounts.ini"), ini({"eve;Pw-Echo-11"}));
    // One entry means that no temporary or other file was left in the folder behind the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(folders_file()));
}

TEST_F(AutologinStoreTest, TheListAndItsFolderAreOwnerOnly) {
    // Nothing has made the list or its folder before, so the permissions checked are those the
    // save itself gives them.
    save(AutologinStore{{}, {panel_account("amy", "Pw-Bravo-8", 0)}});
    EXPECT_EQ(permission_bits(accounts_file()), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(permission_bits(accounts_file().parent_path()), fs::perms::owner_all);
}

}  // namespace
}  // namespace vesnor::autologin
