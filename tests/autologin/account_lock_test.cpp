/*
 * Checks how the accounts list is locked and replaced. The lock's name is a hash of a case-folded
 * key built from the folder and file name, so processes that reach one file by different spellings
 * compete for one lock. The name test works on plain strings; the fixture tests use scratch
 * folders and a child process that prints "held" once it has the lock. The list's folder must
 * exist before a lock is asked for, since locking does not create it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/hash.hpp"
#include "platform/named_lock.hpp"
#include "autologin/account_lock.hpp"
#include "autologin/autologin_test_support.hpp"

namespace vesnor::autologin {
namespace {

namespace fs = std::filesystem;

TEST(AutologinLockName, KeyTextAndNameFromTheFinalPath) {
    struct Case {
        const char* folder;
        const char* file;
        const char* key;
    };
    // Folding covers Cyrillic as well as ASCII. Slashes inside the folder stay as given, but the
    // file name is joined with a backslash, so "/var/lib/Tharnwall/AutoLogin/X" and "Accounts.ini"
    // give "/var/lib/tharnwall/autologin/x\accounts.ini". The byte FF is not valid UTF-8 and turns
    // into EF BF BD, the replacement character.
    const std::vector<Case> cases = {
        {R"(\\?\C:\ProgramData\Tharnwall\AutoLogin\Qexland II Project)", "Accounts.ini",
         R"(\\?\c:\programdata\tharnwall\autologin\qexland ii project\accounts.ini)"},
        {R"(\\?\UNC\Server\Share\ДАННЫЕ)", "Accounts.INI", R"(\\?\unc\server\share\данные\accounts.ini)"},
        {"/var/lib/Tharnwall/AutoLogin/X", "Accounts.ini", R"(/var/lib/tharnwall/autologin/x\accounts.ini)"},
        {"/tmp/bad\xFF", "a", "/tmp/bad\xEF\xBF\xBD\\a"},
    };
    for (const Case& c : cases) {
        const std::string key = accounts_lock_key_text(c.folder, c.file);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(accounts_lock_name(key), "Global\\Tharnwall.AccountList.v1." + base::hash::blake3_hex(c.key));
    }
    // Spellings that differ in letter case meet at one name; another folder does not.
    EXPECT_EQ(accounts_lock_name(accounts_lock_key_text(R"(\\?\C:\A)", "Accounts.ini")),
              accounts_lock_name(accounts_lock_key_text(R"(\\?\c:\a)", "ACCOUNTS.ini")));
    EXPECT_NE(accounts_lock_name(accounts_lock_key_text(R"(\\?\C:\A)", "Accounts.ini")),
              accounts_lock_name(accounts_lock_key_text(R"(\\?\C:\B)", "Accounts.ini")));
    // An empty key still gives a full name: the prefix plus 64 hex digits, the text of a 32-byte
    // BLAKE3 digest.
    EXPECT_EQ(accounts_lock_name("").size(), std::string("Global\\Tharnwall.AccountList.v1.").size() + 64);
}

class AutologinLock : public test::AutologinFolders {
protected:
    // The base fixture just points the environment at scratch paths; without this step the lock
    // calls would fail on the missing folder.
    void SetUp() override { fs::create_directories(accounts_file().parent_path()); }
};

TEST_F(AutologinLock, MissingFolderOrFileName) {
    auto missing = lock_accounts_file(root() / "nowhere" / "Accounts.ini");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Папка файла аккаунтов защиты недоступна");
    EXPECT_FALSE(fs::exists(root() / "nowhere"));

    // Appending an empty name leaves a trailing separator, so the folder exists but the file name
    // is empty. That gets past the folder check and reaches the one for the name.
    auto no_name = lock_accounts_file(accounts_file().parent_path() / "");
    ASSERT_FALSE(no_name);
    EXPECT_EQ(no_name.error().message(), "Некорректный путь к файлу аккаунтов защиты");
}

TEST_F(AutologinLock, AnotherProcessHoldingTheLockMakesUsWaitThenGiveUp) {
    test::Child holder({"hold", accounts_file().string()});
    ASSERT_TRUE(holder.started());
    // Waiting for "held" matters: without it this process could take the lock before the child
    // does.
    ASSERT_TRUE(holder.wait_for_lines("held")) << holder.error_text();

    const auto start = std::chrono::steady_clock::now();
    auto busy = lock_accounts_file(accounts_file());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message(), "Файл аккаунтов занят игрой, повторите");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));  // it did wait

    holder.close_stdin();  // the holder releases and ends
    // The child must have ended before the next try, or that try could still meet its lock.
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_TRUE(lock_accounts_file(accounts_file()));
}

TEST_F(AutologinLock, AHolderKilledWithoutReleasingDoesNotBlock) {
    test::Child holder({"hold", accounts_file().string()});
    ASSERT_TRUE(holder.wait_for_lines("held")) << holder.error_text();
    // The child gets no chance to release anything, so the system has to give up the lock for it.
    holder.kill_hard();
    auto lock = lock_accounts_file(accounts_file());
    ASSERT_TRUE(lock) << lock.error().message();

    // While we hold it, another process waits in vain.
    test::Child second({"hold", accounts_file().string()});
    // `lock` stays in scope to the end of the test, so this process still holds it while the child
    // tries. The child gives up, reports the busy message and ends with a nonzero code.
    EXPECT_FALSE(second.wait_for_lines("held"));
    EXPECT_NE(second.wait(), 0);
    EXPECT_EQ(second.error_text(), "Файл аккаунтов занят игрой, повторите\n");
}

TEST_F(AutologinLock, ALinkInPlaceOfTheLockFileIsRefused) {
    // The name is built from the final folder path, the form the locking code uses, so that the
    // link stands exactly where the lock file would be opened.
    const fs::path folder = *platform::final_folder_path(accounts_file().parent_path());
    const std::string name = accounts_lock_name(accounts_lock_key_text(folder.string(), "Accounts.ini"));
    fs::create_symlink(root() / "elsewhere", folder / platform::lock_file_name(name));
    auto lock = lock_accounts_file(accounts_file());
    ASSERT_FALSE(lock);
    EXPECT_TRUE(lock.error().message().starts_with("Файл аккаунтов защиты не заблокирован: ")) << lock.error().message();
    // The link's target does not exist; had the link been followed and the lock file created, it
    // would have appeared here.
    EXPECT_FALSE(fs::exists(root() / "elsewhere"));
}

TEST_F(AutologinLock, WriteReplacesWholeAndLeavesNoTemporaryFile) {
    write_accounts("[Account]\r\naccount0=old;Pw-Alpha-7\r\n");
    ASSERT_TRUE(write_accounts_file(accounts_file(), "[Account]\r\naccount0=new;Pw-Bravo-8\r\n"));
    EXPECT_EQ(accounts_bytes(), "[Account]\r\naccount0=new;Pw-Bravo-8\r\n");
    for (const auto& entry : fs::directory_iterator(accounts_file().parent_path())) {
        EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
    }
    const std::string temp = temp_accounts_file_name();
    // The lengths are 13 for ".tw-accounts-", 36 for the part that varies and 4 for ".tmp", 53 in
    // total.
    EXPECT_TRUE(temp.starts_with(".tw-accounts-") && temp.ends_with(".tmp") && temp.size() == 13 + 36 + 4) << temp;

    // A failed write leaves the old list and no temporary file.
    fs::remove(accounts_file());
    // A folder with something in it now stands at the list's path, so the final replacement fails
    // after the new contents were prepared.
    fs::create_directories(accounts_file() / "occupied");
    auto failed = write_accounts_file(accounts_file(), "[Account]\r\n");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("Файл аккаунтов защиты не сохранён: ")) << failed.error().message();
    EXPECT_TRUE(fs::is_directory(accounts_file()));
    for (const auto& entry : fs::directory_iterator(accounts_file().parent_path())) {
        EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
    }
}

TEST_F(AutologinLock, TheWrittenListIsOwnerOnly) {
    write_accounts("[Account]\r\naccount0=old;Pw-Alpha-7\r\n");
    ASSERT_TRUE(write_accounts_file(accounts_file(), "[Account]\r\naccount0=new;Pw-Bravo-8\r\n"));
    // The mask leaves the nine permission bits, which must be exactly 0600. The earlier list came
    // from a test helper, so this is the mode that the replacement sets.
    EXPECT_EQ(fs::status(accounts_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace vesnor::autologin
