/*
 * Pins how the folders file is read, the exact bytes written to it, and how it is merged with the
 * account list. Contents that are missing or unusable read as an empty FoldersFile rather than an
 * error, while a failed write comes back as an error with a message. The merge test needs no disk:
 * it joins accounts and folders into one store and compares ids, order and placements.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hash.hpp"
#include "support/test_files.hpp"
#include "autologin/autologin_test_support.hpp"
#include "autologin/folders_file.hpp"

namespace vesnor::autologin {
namespace {

namespace fs = std::filesystem;

class AutologinFoldersFile : public test::AutologinFolders {};

TEST_F(AutologinFoldersFile, ContentsThatReadAsEmpty) {
    EXPECT_EQ(read_autologin_folders(folders_file()), FoldersFile{});  // no file
    const FoldersFile empty;
    // One bad part empties the whole result: the valid folder "f" is dropped because account "a"
    // is null. Text after the closing brace and a repeated "folders" key have the same effect.
    for (const std::string& text :
         {std::string(""), std::string(" \n\t"), std::string("\xEF\xBB\xBF{}"), std::string(R"({"accounts":{"a":null}})"),
          std::string(R"({"folders":[{"id":"f","name":"n"}],"accounts":{"a":null}})"), std::string("{} x"),
          std::string(R"({"folders":[],"folders":[]})"), std::string("[1]")}) {
        testing::write_file_text(folders_file(), text);
        EXPECT_EQ(read_autologin_folders(folders_file()), empty) << text;
    }
}

TEST_F(AutologinFoldersFile, ContentsThatRead) {
    struct Case {
        const char* text;
        FoldersFile expected;
    };
    // A repeated login takes its last value, so "bob" ends in "g", and the unknown key "x" is
    // ignored. Objects may also be given as arrays in field order: ["f","Main"] is an id and a
    // name, with the order left at 0.
    const std::vector<Case> cases = {
        {R"({"folders": []})", {}},
        {R"({"accounts": {}})", {}},
        {R"({"accounts":{"bob":"f","bob":"g"},"x":1,"folders":[["f","Main"]]})", {{{"f", "Main", 0}}, {{"bob", "g"}}}},
        {R"([[{"id":"f","name":"Main","order":-3}],{"amy":"f"}])", {{{"f", "Main", -3}}, {{"amy", "f"}}}},
    };
    for (const Case& c : cases) {
        testing::write_file_text(folders_file(), c.text);
        EXPECT_EQ(read_autologin_folders(folders_file()), c.expected) << c.text;
    }
}

TEST_F(AutologinFoldersFile, WrittenFormIsExact) {
    ASSERT_TRUE(write_autologin_folders(folders_file(), {}));
    EXPECT_EQ(testing::read_file_text(folders_file()), "{\n  \"folders\": [],\n  \"accounts\": {}\n}");

    // The quote in the id has to be escaped both as a value and inside the accounts map, while
    // Cyrillic text is written as plain UTF-8.
    const FoldersFile file{{{"f\"1", "Мои", -2}}, {{"bob", "f\"1"}}};
    ASSERT_TRUE(write_autologin_folders(folders_file(), file));
    EXPECT_EQ(testing::read_file_text(folders_file()),
              "{\n  \"folders\": [\n    {\n      \"id\": \"f\\\"1\",\n      \"name\": \"Мои\",\n      \"order\": -2\n"
              "    }\n  ],\n  \"accounts\": {\n    \"bob\": \"f\\\"1\"\n  }\n}");
    EXPECT_EQ(read_autologin_folders(folders_file()), file);
}

TEST_F(AutologinFoldersFile, WriteFailuresAreReported) {
    // A plain file takes the place of the parent folder, so the failure comes from preparing the
    // folder and lacks the prefix of a failed save.
    testing::write_file_text(root() / "local", "a file where the folder should be");
    auto no_folder = write_autologin_folders(folders_file(), {});
    ASSERT_FALSE(no_folder);
    EXPECT_FALSE(no_folder.error().message().starts_with("Папки")) << no_folder.error().message();

    // The plain file has to go first, or the folders below could not be created.
    fs::remove(root() / "local");
    fs::create_directories(folders_file() / "x");  // a folder in place of the file
    auto refused = write_autologin_folders(folders_file(), {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("Папки авто-входа не сохранены: ")) << refused.error().message();
}

TEST(AutologinMerge, IdsOrdersAndPlacements) {
    const std::vector<GuardAccount> accounts = {
        {"Bob", "mine", "Pw-Alpha-7"}, {"amy", "", "Pw-Bravo-8"}, {"BOB", "", "Pw-Carol-9"}, {"zed", "", "p"}};
    const FoldersFile file{{{"f2", " Second ", 2}, {"f1", "First", 1}, {"", "blank id", 0}},
                           {{"bob", "f1"}, {"amy", "gone"}, {"Zed", "f2"}}};
    // Folders come out sorted by order, here 0, 1, 2, with names trimmed and a blank id replaced
    // by a generated one.
    const AutologinStore store = merge_autologin_store(accounts, file);

    ASSERT_EQ(store.folders.size(), 3u);
    EXPECT_EQ(store.folders[0].name, "blank id");
    EXPECT_FALSE(store.folders[0].id.empty());
    EXPECT_EQ(store.folders[1], (AutologinFolder{"f1", "First", 1}));
    EXPECT_EQ(store.folders[2], (AutologinFolder{"f2", "Second", 2}));

    // An account id is "ini-", 16 hex digits of the lower-cased login's hash, and a counter for
    // repeats: "Bob" gets "-0" and "BOB" gets "-1".
    const std::string bob = "ini-" + base::hash::blake3_hex("bob").substr(0, 16);
    // Logins are lower-cased before the placement lookup, so both spellings of bob land in "f1".
    // "amy" points at a folder that does not exist and gets none. The last field is the account's
    // position in the list.
    const std::vector<AutologinAccount> expected = {
        {bob + "-0", "f1", "mine", "Bob", "Pw-Alpha-7", 0},
        {"ini-" + base::hash::blake3_hex("amy").substr(0, 16) + "-0", std::nullopt, "", "amy", "Pw-Bravo-8", 1},
        {bob + "-1", "f1", "", "BOB", "Pw-Carol-9", 2},
        {"ini-" + base::hash::blake3_hex("zed").substr(0, 16) + "-0", std::nullopt, "", "zed", "p", 3},  // key not lower-case
    };
    EXPECT_EQ(store.accounts, expected);
}

}  // namespace
}  // namespace vesnor::autologin
