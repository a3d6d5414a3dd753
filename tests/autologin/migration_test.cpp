/*
 * Runs the start-up step that moves an older JSON store into the accounts list and the folders
 * file, with the decryption function supplied by the tests. A typical test writes the older file,
 * calls run(), then compares the new log lines and the files on disk. When the move succeeds the
 * older file and its backup are deleted; when it fails the older file stays, so a later run can
 * try again. Two test hooks let other programs' writes and lock checks happen at chosen moments of
 * a save.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.hpp"
#include "platform/atomic_file.hpp"
#include "support/test_files.hpp"
#include "autologin/autologin_test_support.hpp"
#include "autologin/folders_file.hpp"
#include "autologin/migration.hpp"

namespace vesnor::autologin {
namespace {

namespace fs = std::filesystem;
using test::expect_no_secret;
using test::ini;

// The test's data protection: a blob is "sealed:" followed by the plain text;
// anything else fails as a blob of another user would.
constexpr std::string_view kSeal = "sealed:";

// A blob holding just the prefix succeeds with an empty string, which lets a test tell an empty
// result from a failed call.
base::Result<std::string> test_unprotect(std::span<const std::uint8_t> blob) {
    const std::string bytes(blob.begin(), blob.end());
    if (!bytes.starts_with(kSeal)) return base::Error("Key not valid for use in specified state. (os error -2146893813)");
    return bytes.substr(kSeal.size());
}

// The space after "dpapi:" and the one at the end are deliberate: the migration has to accept
// protected text with blanks around the base64.
std::string protect(std::string_view password) {
    std::string sealed(kSeal);
    sealed += password;
    std::string out = "dpapi: ";
    out += base::base64::encode(sealed);
    out += ' ';
    return out;
}

class AutologinMigration : public test::AutologinFolders {
protected:
    void write_legacy(const std::string& text) {
        testing::write_file_text(legacy_file(), text);
        // The backup is planted along with the older file so that tests can see whether it shares
        // that file's fate.
        testing::write_file_text(backup_file(), "older backup");
    }
    // The suffix goes after the full name, giving "autologin.json.bak"; replacing the extension
    // would name another file.
    fs::path backup_file() const { return fs::path(legacy_file().string() + ".bak"); }

    // Runs the start-up step; returns the lines it logged.
    std::vector<std::string> run() {
        // The capture keeps the lines of the whole test, so the count taken here separates this
        // run from earlier ones when a test calls run() twice.
        const std::size_t before = log_lines().size();
        run_autologin_migration(test_unprotect);
        const auto all = log_lines();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
};

bool has(const std::vector<std::string>& lines, std::string_view text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST_F(AutologinMigration, NoOlderFileDoesNothing) {
    EXPECT_TRUE(run().empty());
    // With nothing to move, the step must not even create the folder that the list would live in.
    EXPECT_FALSE(fs::exists(root() / "programdata"));
    EXPECT_FALSE(fs::exists(folders_file()));
}

TEST_F(AutologinMigration, AccountsOfEveryKindAreCountedAndMoved) {
    write_accounts(ini({"Known;Pw-Alpha-7"}));
    // "new" and "Twin" are added, which makes 2. "known" matches "Known" in the list and "twin"
    // matches the "Twin" just added, which makes 2 already there. "nopw" is the 1 without a
    // password, and the blank login is in none of the counts.
    write_legacy(R"({"folders":[{"id":"f","name":"Main","order":1},{"id":" ","name":"blank"}],"accounts":[)"
                 R"({"login":"new","password":")" + protect("Pw-Prot-13") + R"(","folder_id":"f","order":2},)"
                 R"({"login":"nopw","password":"","order":0},)"
                 R"({"login":"known","password":"Pw-Old-12","order":1},)"
                 R"({"login":"  ","password":"Pw-Fox-14","order":3},)"
                 R"({"login":"Twin","password":"Pw-Echo-11","order":4},)"
                 R"({"login":"twin","password":"Pw-Delta-0","order":5}]})");
    const auto lines = run();
    EXPECT_TRUE(has(lines, "Авто-вход: перенос в файл защиты — добавлено 2, уже было 2, без пароля пропущено 1, "
                           "старый файл удалён"))
        << (lines.empty() ? "" : lines.back());
    // "Known" keeps the password from the list; the older file's "Pw-Old-12" does not replace it.
    EXPECT_EQ(accounts_bytes(), ini({"Known;Pw-Alpha-7", "new;Pw-Prot-13", "Twin;Pw-Echo-11"}));
    // The folder with a blank id is left out, and "new" is the one moved account that named a
    // folder.
    EXPECT_EQ(read_autologin_folders(folders_file()), (FoldersFile{{{"f", "Main", 1}}, {{"new", "f"}}}));
    EXPECT_FALSE(fs::exists(legacy_file()));
    EXPECT_FALSE(fs::exists(backup_file()));
}

TEST_F(AutologinMigration, FoldersAndPlacementsAlreadyThereStay) {
    testing::write_file_text(folders_file(),
                             R"({"folders":[{"id":"f","name":"Mine","order":0}],"accounts":{"bob":"f"}})");
    write_legacy(R"({"folders":[{"id":"f","name":"Theirs"},{"id":"g","name":"G"},{"id":"g","name":"G2"}],)"
                 R"("accounts":[{"login":"Bob","password":"Pw-Alpha-7","folder_id":"g"},)"
                 R"({"login":"amy","password":"Pw-Bravo-8","folder_id":"g"}]})");
    run();
    // What the folders file already says wins: "f" stays "Mine" and "bob" stays in "f" although
    // the older file puts him in "g". Both older folders with the id "g" come over, and "amy" gets
    // her placement.
    EXPECT_EQ(read_autologin_folders(folders_file()),
              (FoldersFile{{{"f", "Mine", 0}, {"g", "G", 0}, {"g", "G2", 0}}, {{"bob", "f"}, {"amy", "g"}}}));
    EXPECT_EQ(accounts_bytes(), ini({"Bob;Pw-Alpha-7", "amy;Pw-Bravo-8"}));
}

TEST_F(AutologinMigration, AnUndecryptableAccountKeepsTheOlderFileAndASecondRunAddsNothing) {
    // Accounts are numbered from 1 in file order, so the blob without the seal is №2 and the text
    // that is not base64 is №3. Both give the player the same message.
    const std::string older = R"({"accounts":[{"login":"ok","password":"Pw-Bravo-8"},)"
                              R"({"login":" other ","password":"dpapi:)" + base::base64::encode("foreign blob") + R"("},)"
                              R"({"login":"bad64","password":"dpapi:***"}],"folders":[{"id":"f","name":"F"}]})";
    write_legacy(older);
    // The first run moves "ok" and the folder; the second finds both in place, so neither may
    // appear twice although the older file is read again.
    for (int run_number = 1; run_number <= 2; ++run_number) {
        SCOPED_TRACE(run_number);
        const auto lines = run();
        EXPECT_TRUE(has(lines, "Авто-вход: перенос в файл защиты не завершён, старый файл сохранён: "
                               "Аккаунт №2: пароль не расшифрован (другой пользователь Windows?); "
                               "Аккаунт №3: пароль не расшифрован (другой пользователь Windows?)"));
        EXPECT_TRUE(has(lines, "DPAPI decrypt failed: CryptUnprotectData failed: Key not valid"));
        EXPECT_EQ(accounts_bytes(), ini({"ok;Pw-Bravo-8"}));
        EXPECT_EQ(read_autologin_folders(folders_file()).folders, (std::vector<AutologinFolder>{{"f", "F", 0}}));
        EXPECT_EQ(testing::read_file_text(legacy_file()), older);
        EXPECT_TRUE(fs::exists(backup_file()));
    }
}

TEST_F(AutologinMigration, FailuresKeepTheOlderFile) {
    struct Case {
        const char* name;
        std::string older;
        std::string ending;
    };
    // The second text is 1,048,577 bytes, one over 1 MiB. The third password starts with a space,
    // which the list's format does not allow. The last one decrypts to an empty string and counts
    // as a failed decryption, not as an account without a password.
    const std::vector<Case> cases = {
        {"not JSON", "{not json", "старый файл повреждён"},
        {"more than 1 MiB", std::string(1024 * 1024 + 1, ' '), "старый файл в неизвестной кодировке"},
        {"a rule broken", R"({"accounts":[{"login":"amy","password":" Pw-Bravo-8"}]})",
         "Аккаунт №1: пароль не может содержать «;» и пробелы по краям"},
        {"empty protected text", R"({"accounts":[{"login":"amy","password":"dpapi:)" + base::base64::encode("sealed:") + R"("}]})",
         "Аккаунт №1: пароль не расшифрован (другой пользователь Windows?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so the comparison at the end of the loop is with this case's
        // text.
        write_legacy(c.older);
        const auto lines = run();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().find("[WARN]") != std::string::npos) << lines.back();
        EXPECT_TRUE(lines.back().ends_with(c.ending + "\n")) << lines.back();
        EXPECT_EQ(testing::read_file_text(legacy_file()), c.older);
    }
}

TEST_F(AutologinMigration, ABusyListChangesNothing) {
    write_legacy(R"({"accounts":[{"login":"amy","password":"Pw-Bravo-8"}]})");
    // The child needs this folder to exist before it can take the lock, and the migration has not
    // created it yet.
    fs::create_directories(accounts_file().parent_path());
    test::Child holder({"hold", accounts_file().string()});
    ASSERT_TRUE(holder.wait_for_lines("held")) << holder.error_text();
    const auto lines = run();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with("старый файл сохранён: Файл аккаунтов занят игрой, повторите\n")) << lines.back();
    EXPECT_FALSE(fs::exists(accounts_file()));
    // Placements must not be saved when the list was refused, or they would name accounts that
    // were not moved.
    EXPECT_FALSE(fs::exists(folders_file()));
    EXPECT_TRUE(fs::exists(legacy_file()));
}

// What the list and the other files hold after a migration that must not have finished.
class AutologinMigrationRefused : public AutologinMigration {
protected:
    // "amy" is in none of the lists these tests set up, so the step has an account to add and
    // cannot finish without a write.
    static constexpr const char* kOlder = R"({"accounts":[{"login":"amy","password":"Pw-Bravo-8"}]})";

    // Runs the step; its Warn line must end with `ending`, and the older file stays.
    void expect_kept(const std::string& ending) {
        // The older file is written here, so a test has to prepare its list or hook before calling
        // this.
        write_legacy(kOlder);
        const auto lines = run();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().ends_with("старый файл сохранён: " + ending + "\n")) << lines.back();
        EXPECT_EQ(testing::read_file_text(legacy_file()), kOlder);
        // Folders are saved after the list has been written and read back, so a failure at either
        // point leaves no folders file.
        EXPECT_FALSE(fs::exists(folders_file()));
    }
};

TEST_F(AutologinMigrationRefused, ADamagedListIsNeitherReadAsEmptyNorRewritten) {
    // One line that is not an entry makes the whole list damaged. Were it read as empty, saving
    // "amy" would wipe out "bob".
    const std::string damaged = "[Account]\r\naccount0=bob;Pw-Alpha-7\r\nrubbish\r\n";
    write_accounts(damaged);
    expect_kept(test::kDamaged);
    EXPECT_EQ(accounts_bytes(), damaged);
}

TEST_F(AutologinMigrationRefused, AChangeBetweenTheTwoReadsIsNotOverwritten) {
    write_accounts(ini({"bob;Pw-Alpha-7"}));
    const std::string theirs = ini({"bob;Pw-Alpha-7", "eve;Pw-Echo-11"});
    // The hook writes without taking the lock, as a program that ignores it would. The second read
    // then differs from the first, and the save stops instead of dropping "eve". The fixture's
    // destructor clears the hook.
    set_account_list_step_hook_for_testing([&](AccountListStep step) {
        if (step == AccountListStep::BetweenReads) write_accounts(theirs);
    });
    expect_kept("Файл аккаунтов защиты изменился во время сохранения, повторите");
    EXPECT_EQ(accounts_bytes(), theirs);
}

TEST_F(AutologinMigrationRefused, AnAccountMissingWhenReadBackKeepsTheOlderFile) {
    // A program that takes no lock puts its own list back right after ours was written.
    set_account_list_step_hook_for_testing([&](AccountListStep step) {
        // This step comes after the lock is released and before the read-back, so "amy" was
        // written and is gone again. Without the read-back the older file would be deleted and her
        // password lost.
        if (step == AccountListStep::Released) write_accounts(ini({"bob;Pw-Alpha-7"}));
    });
    expect_kept("после записи нет аккаунта «amy»");
}

TEST_F(AutologinMigration, TheLockIsHeldUntilTheListIsWritten) {
    write_legacy(R"({"accounts":[{"login":"amy","password":"Pw-Bravo-8"}]})");
    std::vector<bool> held;  // at each replacement of the list, just before its rename
    // The filter on the temporary name keeps replacements of other files out of the record. The
    // check tries the lock from another thread, because the thread running this hook is the one
    // that holds it.
    platform::set_before_replace_rename_hook_for_testing([&](const fs::path& temp) {
        if (temp.filename().string().starts_with(".tw-accounts-")) held.push_back(test::accounts_lock_is_held(accounts_file()));
    });
    const auto lines = run();
    // This hook refers to the local `held` and the fixture does not clear it, so it has to be
    // reset before the test ends.
    platform::set_before_replace_rename_hook_for_testing(nullptr);
    EXPECT_TRUE(has(lines, "добавлено 1, уже было 0, без пароля пропущено 0, старый файл удалён"));
    // A single entry also shows that the list was replaced exactly once.
    EXPECT_EQ(held, std::vector<bool>{true});
}

TEST_F(AutologinMigration, AnEmptyOlderStoreStillFinishes) {
    testing::write_file_text(folders_file(), R"({"folders":[{"id":"f","name":"F"}]})");
    // An object without accounts or folders is a valid older store, so it counts as moved and is
    // deleted, and the folder already present stays.
    write_legacy("{}");
    const auto lines = run();
    EXPECT_TRUE(has(lines, "добавлено 0, уже было 0, без пароля пропущено 0, старый файл удалён"));
    EXPECT_EQ(read_autologin_folders(folders_file()), (FoldersFile{{{"f", "F", 0}}, {}}));
    EXPECT_FALSE(fs::exists(legacy_file()));
    EXPECT_FALSE(fs::exists(accounts_file()));  // nothing to add: no list written
}

TEST_F(AutologinMigration, SummaryOfTheOperation) {
    write_legacy(R"({"accounts":[{"login":"amy","password":"Pw-Bravo-8"},{"login":"AMY","password":"Pw-Carol-9"}]})");
    // Calls the operation directly to see its result, which run() shows just as log lines.
    auto summary = migrate_legacy_autologin(legacy_file(), *resolve_autologin_paths(), test_unprotect);
    ASSERT_TRUE(summary) << summary.error().message();
    // One added, one already there, none without a password: "AMY" is the same login as the "amy"
    // added before it.
    EXPECT_EQ(*summary, (MigrationSummary{1, 1, 0}));

    // The first call deleted the older file, so this one fails on reading it. The start-up step,
    // by contrast, stays silent when there is no older file.
    auto missing = migrate_legacy_autologin(legacy_file(), *resolve_autologin_paths(), test_unprotect);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("старый файл не прочитан: ")) << missing.error().message();
    expect_no_secret(missing.error().message());
}

}  // namespace
}  // namespace vesnor::autologin
