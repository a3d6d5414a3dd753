// A PC shared by Windows users: the account list one of them saved admits
// only that user (with SYSTEM and the Administrators), so another user's
// launcher is denied it. That user must be told so in the panel, in the
// window's language, and nothing of either user's files may change. The
// denial comes through the list's read seam as the system's own error (Wine
// keeps no access lists, and the tests run as root, whom permission bits
// do not stop).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/atomic_file.hpp"
#include "support/piped_child.hpp"
#include "support/test_files.hpp"
#include "autologin/autologin_test_support.hpp"
#include "autologin/migration.hpp"
#include "settings/i18n_launcher.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vesnor::autologin {
namespace {

namespace fs = std::filesystem;
using test::ini;

#ifdef _WIN32
constexpr int kAccessDenied = ERROR_ACCESS_DENIED;
#else
constexpr int kAccessDenied = EACCES;
#endif

// The other user's list and this user's own files, with the list denied to this user.
class AnotherUsersList : public test::AutologinFolders {
protected:
    AnotherUsersList() {
        write_accounts(ini({"bob;Pw-Alpha-7", "amy;main;Pw-Bravo-8"}));
        theirs_ = accounts_bytes();
        vesnor::testing::write_file_text(folders_file(), kOwnFolders);
        vesnor::testing::write_file_text(legacy_file(), kOwnOlderStore);
        set_accounts_read_fault_for_testing([this](const fs::path& path) -> std::optional<base::Error> {
            if (path != accounts_file()) return std::nullopt;
            return base::Error::from_os(kAccessDenied);
        });
    }
    ~AnotherUsersList() override { set_accounts_read_fault_for_testing(nullptr); }

    // Nothing of either user's files changed, and no temporary file was left beside the list.
    void expect_everything_kept() const {
        EXPECT_EQ(accounts_bytes(), theirs_);
        EXPECT_EQ(vesnor::testing::read_file_text(folders_file()), kOwnFolders);
        EXPECT_EQ(vesnor::testing::read_file_text(legacy_file()), kOwnOlderStore);
        for (const auto& entry : fs::directory_iterator(accounts_file().parent_path())) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".tw-accounts-")) << entry.path();
        }
    }

    static constexpr const char* kOwnFolders =
        R"({"folders":[{"id":"f1","name":"Mine","order":0}],"accounts":{"carl":"f1"}})";
    static constexpr const char* kOwnOlderStore =
        R"({"folders":[],"accounts":[{"id":"a1","folder_id":null,"title":"","login":"dora","password":"Pw-Delta-0","order":0}]})";

private:
    std::string theirs_;
};

TEST_F(AnotherUsersList, ThePanelOpensEmptyWithTheClearError) {
    const base::json::Value panel = open_page_panel();
    EXPECT_EQ(panel.at("error"), base::notice_text("autologinFileOfAnotherUser", {}));
    EXPECT_TRUE(panel.at("store").at("accounts").empty());
    expect_everything_kept();
}

TEST_F(AnotherUsersList, ASaveIsRefusedWithTheClearErrorAndWritesNothing) {
    (void)open_page_panel();
    AutologinStore panel;
    panel.accounts.push_back({"", std::nullopt, "", "erin", "Pw-Echo-11", 0});
    auto saved = save_protection_accounts(panel);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), kOtherUsersListText);

    // Also before the panel was ever opened, when a save keeps what it was not shown.
    forget_known_accounts_for_testing();
    saved = save_protection_accounts(panel);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), kOtherUsersListText);
    expect_everything_kept();
}

TEST_F(AnotherUsersList, TheMigrationKeepsTheOlderStoreForALaterRun) {
    run_autologin_migration([](std::span<const std::uint8_t>) -> base::Result<std::string> { return base::Error("unused"); });
    const std::string kept = "перенос в файл защиты не завершён, старый файл сохранён: " + std::string(kOtherUsersListText);
    bool logged = false;
    for (const std::string& line : log_lines()) logged = logged || line.find(kept) != std::string::npos;
    EXPECT_TRUE(logged);
    expect_everything_kept();
}

// Once the list's owner opens the panel again, every account is there.
TEST_F(AnotherUsersList, TheOwnerStillHasEveryAccount) {
    (void)open_page_panel();
    set_accounts_read_fault_for_testing(nullptr);
    const AutologinStore store = load_autologin_store();
    ASSERT_EQ(store.accounts.size(), 2u);
    EXPECT_EQ(store.accounts[0].login, "bob");
    EXPECT_EQ(store.accounts[1].login, "amy");
}

#ifndef _WIN32
// The same with a real second user: the autologin program run as "nobody"
// (setpriv) meets the list root saved, owner-only by its permission bits.
TEST_F(AnotherUsersList, ARealSecondUserIsDeniedAndChangesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run a program as another user";
    set_accounts_read_fault_for_testing(nullptr);
    // The list and its folder as its owner's save leaves them; the other user's own folder is that user's.
    ASSERT_TRUE(platform::create_folders(accounts_file().parent_path(), platform::FileMode::OwnerOnly));
    fs::permissions(accounts_file().parent_path(), fs::perms::owner_all);
    fs::permissions(accounts_file(), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    for (const auto& entry : fs::recursive_directory_iterator(root() / "local")) {
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
    ASSERT_EQ(::chown((root() / "local").c_str(), 65534, 65534), 0);

    for (const char* mode : {"open-panel", "save", "migrate"}) {
        vesnor::testing::PipedChild child(
            "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--", VESNOR_TESTPROG_autologin_child, mode},
            vesnor::testing::PipedChildOptions{{}, std::nullopt, true});
        ASSERT_TRUE(child.started());
        const auto status = child.wait_within(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value()) << mode;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << mode << ": " << child.error_text();
        std::string said;
        while (auto line = child.read_line()) said += *line + "\n";
        EXPECT_NE(said.find(kOtherUsersListText), std::string::npos) << mode << ":\n" << said;
    }
    expect_everything_kept();
}
#endif

// The page shows the host's text in the window's language through the catalog's key.
TEST(AutologinOtherUser, TheClearErrorIsACatalogText) {
    EXPECT_EQ(settings::translate("ru", "autologinFileOfAnotherUser"), kOtherUsersListText);
    for (const char* language : {"uk", "en", "el", "es", "pt"}) {
        const std::string text = settings::translate(language, "autologinFileOfAnotherUser");
        EXPECT_NE(text, "autologinFileOfAnotherUser") << language;
        EXPECT_NE(text, kOtherUsersListText) << language;
    }
}

// Only a denial becomes the other user's text; any other failure keeps the system's own.
TEST(AutologinOtherUser, OnlyADenialIsToldAsAnotherUsersList) {
    const base::Error denied = base::Error::from_os(kAccessDenied);
    EXPECT_EQ(account_list_error("Файл аккаунтов защиты не прочитан", denied).message(), kOtherUsersListText);
    EXPECT_EQ(account_list_error("Файл аккаунтов защиты не прочитан", denied).os_code(), kAccessDenied);
    const base::Error other("Диск не готов");
    EXPECT_EQ(account_list_error("Файл аккаунтов защиты не прочитан", other).message(),
              "Файл аккаунтов защиты не прочитан: Диск не готов");
}

}  // namespace
}  // namespace vesnor::autologin
