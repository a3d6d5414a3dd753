// A PC shared by Windows users: the account list one of them saved admits
// only that user (with SYSTEM and the Administrators), so another user's
// launcher is denied it. That user must be told so in the panel, in the
// window's language, and nothing of either user's files may change. The
// denial comes through the list's read seam as the system's own error (Wine
// keeps no access lists, and the tests run as root, whom permission bits
// do not stop).
#include <gtest/gtest.h>

#include <string>

#include "support/test_files.hpp"
#include "autologin/autologin_test_support.hpp"
#include "autologin/migration.hpp"
#include "settings/i18n_launcher.hpp"

#ifdef _WIN32
#include <windows.h>
#else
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
        set_accounts_read_fault_for_testing([this](const fs::path& path) -> std::optional<Error> {
            if (path != accounts_file()) return std::nullopt;
            return Error::from_os(kAccessDenied);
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
    const json::Value panel = open_page_panel();
    EXPECT_EQ(panel.at("error"), std::string(kOtherUsersListText));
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
    run_autologin_migration([](std::span<const std::uint8_t>) -> Result<std::string> { return Error("unused"); });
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

// The page shows the host's text in the window's language through the catalog's key.
TEST(AutologinOtherUser, TheClearErrorIsACatalogText) {
    EXPECT_EQ(translate("ru", "autologinFileOfAnotherUser"), kOtherUsersListText);
    for (const char* language : {"uk", "en", "el", "es", "pt"}) {
        const std::string text = translate(language, "autologinFileOfAnotherUser");
        EXPECT_NE(text, "autologinFileOfAnotherUser") << language;
        EXPECT_NE(text, kOtherUsersListText) << language;
    }
}

// Only a denial becomes the other user's text; any other failure keeps the system's own.
TEST(AutologinOtherUser, OnlyADenialIsToldAsAnotherUsersList) {
    const Error denied = Error::from_os(kAccessDenied);
    EXPECT_EQ(account_list_error("Файл аккаунтов защиты не прочитан", denied).message(), kOtherUsersListText);
    EXPECT_EQ(account_list_error("Файл аккаунтов защиты не прочитан", denied).os_code(), kAccessDenied);
    const Error other("Диск не готов");
    EXPECT_EQ(account_list_error("Файл аккаунтов защиты не прочитан", other).message(),
              "Файл аккаунтов защиты не прочитан: Диск не готов");
}

}  // namespace
}  // namespace vesnor::autologin
