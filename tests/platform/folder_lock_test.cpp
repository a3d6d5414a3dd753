/*
 * Checks that one holder at a time can have a folder, both inside this process and between
 * processes. Most tests keep a hold from take alive and probe with attempt, which reduces the
 * result of try_lock_folder to an outcome and keeps nothing. For the second process a helper
 * program is started, which reports on its output and is steered by closing its input or killing
 * it. The last test touches no folder: it compares the texts that Windows paths are turned into.
 */
#include "platform/folder_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/piped_child.hpp"
#include "support/system_facts.hpp"
#include "support/test_files.hpp"

namespace vesnor::platform {
namespace {

namespace fs = std::filesystem;
using testing::PipedChild;
using testing::TempDir;

// Busy is not an error: the call succeeded but brought no lock. Failed means the call itself
// returned an error.
enum class Outcome { Taken, Busy, Failed };

// Only a probe: a lock it gets is destroyed with `taken` on return, so Taken leaves the folder
// free for the next attempt.
Outcome attempt(const fs::path& folder) {
    auto taken = try_lock_folder(folder);
    if (!taken) return Outcome::Failed;
    return *taken ? Outcome::Taken : Outcome::Busy;
}

FolderLock take(const fs::path& folder) {
    auto taken = try_lock_folder(folder);
    EXPECT_TRUE(taken) << (taken ? "" : taken.error().chain());
    // Both an error and a busy folder end here. The caller then gets a lock that holds nothing, so
    // the test goes on with the failure recorded.
    if (!taken || !*taken) {
        ADD_FAILURE() << "the lock of " << folder << " was not taken";
        return FolderLock();
    }
    // The first star opens the result, the second the lock inside it. Moving it out hands the hold
    // to the caller, so destroying `taken` releases nothing.
    return std::move(**taken);
}

// Another launcher: the lock helper as a child process, on `folder`.
struct OtherLauncher {
    // The child tries the lock as soon as it starts and prints "taken" or "busy" as its first
    // line.
    explicit OtherLauncher(const fs::path& folder) : child(VESNOR_TESTPROG_folder_lock, {folder.string()}) {}
    std::optional<std::string> answer() { return child.read_line(); }
    PipedChild child;
};

// An empty game folder in `dir`.
fs::path game_folder(const TempDir& dir) {
    const fs::path game = dir.path() / "game";
    fs::create_directories(game);
    return game;
}

// The other launcher has taken the lock: ours is refused meanwhile.
void expect_held_by(OtherLauncher& other, const fs::path& game) {
    // Waiting for the answer comes first, or our probe could run before the child has the lock. A
    // failed ASSERT leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(other.answer(), "taken");
    EXPECT_EQ(attempt(game), Outcome::Busy);
}

TEST(FolderLock, EverySpellingOfTheHeldFolderIsRefusedUntilItIsReleased) {
    TempDir dir;
    const fs::path game = dir.path() / "game";
    fs::create_directories(game / "system");
    struct Case {
        const char* name;
        fs::path path;
    };
    std::vector<Case> cases = {
        {"the same path", game},
        {"a trailing separator", game / ""},
        {"a dot segment", dir.path() / "." / "game"},
        {"a step down and back", game / "system" / ".."},
    };
    // The link case joins the table only where the system lets the test create symbolic links.
    if (!testing::os::no_symbolic_links_reason()) {
        fs::create_directory_symlink(game, dir.path() / "link");
        cases.push_back({"a link to it", dir.path() / "link"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderLock held = take(game);
        ASSERT_TRUE(held.held());
        EXPECT_EQ(attempt(c.path), Outcome::Busy);
        EXPECT_EQ(attempt(game), Outcome::Busy);  // a refused attempt leaves the hold alone

        held.release();
        EXPECT_FALSE(held.held());
        held.release();  // once is enough
        // Takes the folder through the other spelling, which proves the release worked. This lock
        // ends with the round, so the next take(game) finds the folder free.
        FolderLock again = take(c.path);
        EXPECT_TRUE(again.held());
    }
}

TEST(FolderLock, NestedAndSiblingFoldersAreLockedApart) {
    TempDir dir;
    const fs::path game = dir.path() / "game";
    const fs::path inner = game / "system";
    const fs::path sibling = dir.path() / "classic";
    fs::create_directories(inner);
    fs::create_directories(sibling);

    // All three locks are alive at once, so a hold that spread to a parent, child or neighbour
    // would make a later take fail.
    FolderLock outer_lock = take(game);
    FolderLock inner_lock = take(inner);
    FolderLock sibling_lock = take(sibling);
    EXPECT_TRUE(outer_lock.held() && inner_lock.held() && sibling_lock.held());
}

TEST(FolderLock, FoldersThatCannotBeLockedAreErrors) {
    TempDir dir;
    const fs::path file = dir.write("file.txt", "x");
    struct Case {
        const char* name;
        fs::path path;
        std::string error;
    };
    // The expected texts are built from this system's own error codes, since they differ between
    // platforms.
    const auto& codes = testing::os::error_codes();
    const std::vector<Case> cases = {
        {"missing", dir.path() / "missing", base::Error::from_os(codes.file_not_found).message()},
        {"a file", file, base::Error::from_os(codes.file_as_folder).message()},
        {"below a file", file / "sub", base::Error::from_os(codes.below_a_file).message()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto taken = try_lock_folder(c.path);
        // This tests the result, not the lock inside it: a folder that was merely busy would count
        // as success here.
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().chain(), c.error);
    }
}

TEST(FolderLock, HoldStaysWithTheFolderWhenItsContentGoesOrItIsRenamed) {
    TempDir dir;
    const fs::path game = dir.path() / "game";
    testing::write_file_text(game / "system" / "engine.dll", "x");
    testing::write_file_text(game / "readme.txt", "y");
    FolderLock held = take(game);

    // What a pruning does to the folder: everything inside goes.
    for (const auto& entry : fs::directory_iterator(game)) fs::remove_all(entry.path());
    EXPECT_EQ(attempt(game), Outcome::Busy);

    const fs::path renamed = dir.path() / "renamed";
    fs::rename(game, renamed);
    EXPECT_EQ(attempt(renamed), Outcome::Busy);
    fs::create_directory(game);  // a new folder under the old name is another folder
    // `held` is still alive on the renamed folder, so a lock tied to the path text would wrongly
    // answer Busy here.
    EXPECT_EQ(attempt(game), Outcome::Taken);
}

TEST(FolderLock, MovedLockStaysHeldAndAssignmentReleasesTheOldHold) {
    TempDir dir;
    const fs::path a = dir.path() / "a";
    const fs::path b = dir.path() / "b";
    fs::create_directories(a);
    fs::create_directories(b);

    FolderLock first = take(a);
    FolderLock moved(std::move(first));
    EXPECT_FALSE(first.held());  // NOLINT(bugprone-use-after-move): a moved-from lock holds nothing
    EXPECT_TRUE(moved.held());
    EXPECT_EQ(attempt(a), Outcome::Busy);

    // Assigning over a lock that holds `a` must let `a` go before or while it takes over `b`; the
    // next two probes check both halves.
    moved = take(b);
    EXPECT_EQ(attempt(a), Outcome::Taken);
    EXPECT_EQ(attempt(b), Outcome::Busy);
    {
        // The hold on `b` moves into the block and ends with it, although `moved` itself lives on.
        FolderLock scoped = std::move(moved);
    }
    EXPECT_EQ(attempt(b), Outcome::Taken);
}

TEST(FolderLock, AnotherProcessAndThisOneExcludeEachOther) {
    TempDir dir;
    const fs::path game = game_folder(dir);

    {
        OtherLauncher other(game);
        ASSERT_NO_FATAL_FAILURE(expect_held_by(other, game));
        // End of input is the child's signal to release the lock, report it and exit with 0.
        other.child.close_stdin();
        EXPECT_EQ(other.answer(), "released");
        EXPECT_EQ(other.child.wait(), 0);
    }
    EXPECT_EQ(attempt(game), Outcome::Taken);

    // Now the other way round: this process holds, and the child must report "busy" and exit with
    // 3.
    FolderLock held = take(game);
    OtherLauncher refused(game);
    EXPECT_EQ(refused.answer(), "busy");
    EXPECT_EQ(testing::exit_code_of(refused.child.wait()), 3);
}

TEST(FolderLock, KilledHolderLeavesTheFolderFree) {
    TempDir dir;
    const fs::path game = game_folder(dir);

    OtherLauncher other(game);
    ASSERT_NO_FATAL_FAILURE(expect_held_by(other, game));
    // The child gets no chance to release anything itself. The probe follows without a wait, so
    // the hold must be gone once kill_hard returns.
    other.child.kill_hard();
    EXPECT_EQ(attempt(game), Outcome::Taken);
}

TEST(FolderLock, ProgramStartedWhileHoldingDoesNotKeepTheFolderLocked) {
    // The game client is started right after a job: it must not inherit the hold.
    TempDir dir;
    const fs::path game = game_folder(dir);

    FolderLock held = take(game);
    PipedChild program(VESNOR_TESTPROG_folder_lock, {"--idle"});
    ASSERT_EQ(program.read_line(), "ready");
    // The child is still running at this point, so a lock handle it had inherited would keep the
    // folder busy after our release.
    held.release();
    EXPECT_EQ(attempt(game), Outcome::Taken);
    program.close_stdin();
    EXPECT_EQ(program.wait(), 0);
}

TEST(FolderLock, WindowsNamesAgreeForEverySpellingOfOneFolder) {
    const std::string name = windows_folder_lock_name("C:\\Games\\Vesnor");
    EXPECT_TRUE(name.starts_with("VesnorLauncher.GameFolder."));
    EXPECT_EQ(name.size(), std::string("VesnorLauncher.GameFolder.").size() + 64);

    struct Case {
        const char* path;
        const char* key;
    };
    const std::vector<Case> cases = {
        {"C:\\Games\\Vesnor", "C:\\GAMES\\VESNOR"},
        {"c:\\games\\vesnor", "C:\\GAMES\\VESNOR"},
        {"C:/Games/Vesnor/", "C:\\GAMES\\VESNOR"},
        {"C:\\Games\\Vesnor\\\\", "C:\\GAMES\\VESNOR"},
        {"\\\\?\\C:\\Games\\Vesnor", "C:\\GAMES\\VESNOR"},
        {"C:\\Игры\\Веснор", "C:\\ИГРЫ\\ВЕСНОР"},
        {"c:\\игры\\веснор\\", "C:\\ИГРЫ\\ВЕСНОР"},
        {"C:\\", "C:\\"},
        {"C:/", "C:\\"},
        {"\\\\?\\UNC\\server\\share\\game", "\\\\SERVER\\SHARE\\GAME"},
        {"//server/share/game/", "\\\\SERVER\\SHARE\\GAME"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windows_folder_key(c.path), c.key) << c.path;
        // Feeding the key back in must give the same name, so making a key of a key changes
        // nothing.
        EXPECT_EQ(windows_folder_lock_name(c.path), windows_folder_lock_name(c.key)) << c.path;
    }
    EXPECT_NE(windows_folder_lock_name("C:\\Games\\Vesnor"), windows_folder_lock_name("C:\\Games\\Vesnor2"));
    EXPECT_NE(windows_folder_lock_name("C:\\Games\\Vesnor"), windows_folder_lock_name("D:\\Games\\Vesnor"));
}

}  // namespace
}  // namespace vesnor::platform
