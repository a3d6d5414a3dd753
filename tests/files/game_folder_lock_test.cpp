/*
 * Checks lock_game_folder against a table of folder states: the error text or the held flag, and
 * whether the folder exists afterwards. The loop rebuilds the same starting state on disk for each
 * row, so a row does not depend on the ones before it. A competing launcher is played by a second
 * lock taken in the same process.
 */
#include "files/game_folder_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_files.hpp"

namespace vesnor::files {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(GameFolderLock, OutcomesByFolderState) {
    TempDir dir;
    // A regular file, used below as the parent of a folder, so that creating the folder fails with
    // "Not a directory".
    const fs::path file = dir.write("file.txt", "x");
    struct Case {
        const char* name;
        fs::path folder;
        MissingFolder missing;
        bool held_elsewhere;
        std::optional<std::string> error;  // nullopt: the lock is the outcome
        bool held;                         // the lock holds the folder
        bool exists_after;
    };
    const fs::path existing = dir.path() / "existing";
    const fs::path missing = dir.path() / "missing" / "game";
    const std::vector<Case> cases = {
        {"existing", existing, MissingFolder::Create, false, std::nullopt, true, true},
        {"held by another job", existing, MissingFolder::Create, true,
         "Папка игры уже обновляется другим лаунчером: " + existing.string(), false, true},
        {"held, even for work that needs no folder", existing, MissingFolder::Skip, true,
         "Папка игры уже обновляется другим лаунчером: " + existing.string(), false, true},
        {"missing, made", missing, MissingFolder::Create, false, std::nullopt, true, true},
        {"missing, left", missing, MissingFolder::Skip, false, std::nullopt, false, false},
        {"cannot be made", file / "game", MissingFolder::Create, false,
         "Не удалось создать папку игры " + (file / "game").string() + ": Not a directory (os error 20)", false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(existing);
        fs::remove_all(dir.path() / "missing");
        // Lives for one row: it keeps the competing lock alive during the call under test and is
        // gone before the next row.
        std::optional<platform::FolderLock> other;
        if (c.held_elsewhere) {
            auto taken = lock_game_folder(c.folder);
            ASSERT_TRUE(taken);
            other.emplace(std::move(*taken));
        }

        base::Result<platform::FolderLock> lock = lock_game_folder(c.folder, c.missing);
        if (c.error) {
            ASSERT_FALSE(lock);
            EXPECT_EQ(lock.error().chain(), *c.error);
        } else {
            ASSERT_TRUE(lock) << lock.error().chain();
            // Success does not imply a held folder: with Skip, a missing folder gives a lock whose
            // held() is false.
            EXPECT_EQ(lock->held(), c.held);
        }
        EXPECT_EQ(fs::is_directory(c.folder), c.exists_after);
    }
}

}  // namespace
}  // namespace vesnor::files
