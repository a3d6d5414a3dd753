/*
 * Checks how the launcher's cache is cleared, on real files in temporary folders, and how the
 * outcome is told to the player. The clearing tests write a data folder, run the clearing, and
 * compare the bytes freed and the paths it could not delete with what is left on disk.
 * clear_launcher_cache() finds the folder through the environment, so its tests set or unset the
 * variables first. clear_launcher_cache_in() is handed the folder, and can be handed its file
 * operations to force a failure. cache_clear_report() turns such a result into a dialog and a log
 * line, and is tested with results made by hand.
 */
#include "files/cache_clear.hpp"
#include "controller/cache_clear_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/folders.hpp"
#include "support/test_files.hpp"

namespace vesnor {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

// `size` is what the tests add up as bytes freed. The stream is a temporary, so the file is
// written out and closed at the end of the statement.
void write_file(const fs::path& path, std::size_t size, char fill = 'x') {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

// A link counts with its own size, the length of the target path it stores, and not with the size
// of what it points to.
std::uint64_t link_size(const fs::path& link) { return fs::read_symlink(link).native().size(); }

// Whether a file can still be made in the folder (the superuser's can, whatever its bits say).
bool folder_takes_new_files(const fs::path& folder) {
    const fs::path probe = folder / "probe";
    // The stream is gone once the condition has been evaluated, so the probe is closed before it
    // is removed.
    if (!std::ofstream(probe)) return false;
    fs::remove(probe);
    return true;
}

// A data folder as the launcher leaves it, with links to a folder and a file outside.
struct CacheTree {
    // Declared first, because the paths below are built from it in order of declaration.
    TempDir tmp;
    fs::path local = tmp.path() / "local";
    fs::path data = local / "VesnorLauncher";
    fs::path outside = tmp.path() / "outside";
    std::uint64_t expected_bytes = 0;

    CacheTree() {
        write_file(outside / "precious.bin", 5000);
        write_file(outside / "nested/more.bin", 700);

        write_file(data / "cas/ab/ab01.zst", 1000);
        write_file(data / "cas/cd/cd02.zst", 24);
        write_file(data / "mods/cas/ef/ef03.zst", 100);
        write_file(data / "file_state_cache_interlude.json", 10);
        write_file(data / "FILE_STATE_CACHE_CLASSIC.JSON", 20);
        // These are 1154 bytes of files. The two links add their own sizes below, not the 5000 and
        // 700 bytes behind them.
        expected_bytes = 1000 + 24 + 100 + 10 + 20;
        fs::create_directory_symlink(outside, data / "cas/ab/to_outside");
        fs::create_symlink(outside / "precious.bin", data / "cas/precious_link");
        expected_bytes += link_size(data / "cas/ab/to_outside") + link_size(data / "cas/precious_link");

        // What clearing leaves alone.
        write_file(data / "mods/state_interlude.json", 30);
        write_file(data / "mods/catalog.json", 40);
        write_file(data / "WebView2/Default/Cookies", 50);
        write_file(data / "autologin_folders.json", 60);
        // Two near misses: this name goes on after ".json", and the next one is a cache name in a
        // subfolder, while only files directly in the data folder count.
        write_file(data / "file_state_cache_interlude.json.bak", 70);
        write_file(data / "old/file_state_cache_classic.json", 80);
    }
};

TEST(CacheClear, RemovesTheCachesAndNeverFollowsLinks) {
    CacheTree tree;
    ScopedEnv env;
    // The variable names the parent folder. The clearing adds "VesnorLauncher" to it, which is why
    // CacheTree puts its data folder under that name.
    env.set("LOCALAPPDATA", platform::path_to_utf8(tree.local));

    auto outcome = files::clear_launcher_cache();

    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    EXPECT_TRUE(outcome->not_removed.empty());
    EXPECT_EQ(outcome->bytes_freed, tree.expected_bytes);
    EXPECT_FALSE(fs::exists(tree.data / "cas"));
    EXPECT_FALSE(fs::exists(tree.data / "mods/cas"));
    EXPECT_FALSE(fs::exists(tree.data / "file_state_cache_interlude.json"));
    EXPECT_FALSE(fs::exists(tree.data / "FILE_STATE_CACHE_CLASSIC.JSON"));
    // The folder and file the links pointed to are whole.
    EXPECT_EQ(fs::file_size(tree.outside / "precious.bin"), 5000u);
    EXPECT_EQ(fs::file_size(tree.outside / "nested/more.bin"), 700u);
    for (const char* kept : {"mods/state_interlude.json", "mods/catalog.json", "WebView2/Default/Cookies",
                             "autologin_folders.json", "file_state_cache_interlude.json.bak",
                             "old/file_state_cache_classic.json"}) {
        EXPECT_TRUE(fs::exists(tree.data / kept)) << kept;
    }
}

TEST(CacheClear, BlobStoreThatIsALinkIsRemovedAsALink) {
    TempDir tmp;
    fs::path data = tmp.path() / "VesnorLauncher";
    fs::path outside = tmp.path() / "elsewhere";
    write_file(outside / "ab/blob.zst", 4096);
    fs::create_directories(data);
    fs::create_directory_symlink(outside, data / "cas");
    std::uint64_t own_size = link_size(data / "cas");

    files::CacheClearResult outcome = files::clear_launcher_cache_in(data);

    EXPECT_TRUE(outcome.not_removed.empty());
    EXPECT_EQ(outcome.bytes_freed, own_size);
    // symlink_status looks at the link itself. exists() on the path would follow it, and miss a
    // link whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "cas")));
    EXPECT_EQ(fs::file_size(outside / "ab/blob.zst"), 4096u);
}

TEST(CacheClear, NothingToDeleteFreesNothing) {
    TempDir tmp;
    fs::path data = tmp.path() / "VesnorLauncher";
    write_file(data / "launcher_settings.toml", 10);

    files::CacheClearResult empty = files::clear_launcher_cache_in(data);
    EXPECT_TRUE(empty.not_removed.empty());
    EXPECT_EQ(empty.bytes_freed, 0u);

    // A data folder that does not exist is an empty success, not a failure to report.
    files::CacheClearResult missing = files::clear_launcher_cache_in(tmp.path() / "no such folder");
    EXPECT_TRUE(missing.not_removed.empty());
    EXPECT_EQ(missing.bytes_freed, 0u);
    EXPECT_TRUE(fs::exists(data / "launcher_settings.toml"));
}

TEST(CacheClear, DataFolderComesFromLocalAppDataThenAppData) {
    TempDir tmp;
    ScopedEnv env;
    write_file(tmp.path() / "roaming/VesnorLauncher/file_state_cache_classic.json", 3);
    env.set("LOCALAPPDATA", std::nullopt);
    env.set("APPDATA", platform::path_to_utf8(tmp.path() / "roaming"));

    auto outcome = files::clear_launcher_cache();
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->bytes_freed, 3u);
    EXPECT_FALSE(fs::exists(tmp.path() / "roaming/VesnorLauncher/file_state_cache_classic.json"));
}

TEST(CacheClear, NoDataFolderAtAllIsAnError) {
    ScopedEnv env;
    // All four are unset to leave the lookup nothing to fall back on. The message names only the
    // first.
    for (const char* name : {"LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME", "HOME"}) env.set(name, std::nullopt);
    auto outcome = files::clear_launcher_cache();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message(), "LOCALAPPDATA не определён");
}

TEST(CacheClear, WhatCannotBeDeletedIsListed) {
    TempDir tmp;
    fs::path data = tmp.path() / "VesnorLauncher";
    write_file(data / "cas/ab/locked.zst", 10);
    write_file(data / "cas/cd/free.zst", 7);
    // On POSIX, deleting an entry needs write permission on its folder and not on the file, so it
    // is the folder that is made read-only.
    fs::permissions(data / "cas/ab", fs::perms::owner_write, fs::perm_options::remove);
    if (folder_takes_new_files(data / "cas/ab")) {
        fs::permissions(data / "cas/ab", fs::perms::owner_write, fs::perm_options::add);
        GTEST_SKIP() << "the superuser may delete from a read-only folder";
    }

    files::CacheClearResult outcome = files::clear_launcher_cache_in(data);
    // Given back before the checks, so that the temporary folder can be deleted whatever they
    // find.
    fs::permissions(data / "cas/ab", fs::perms::owner_write, fs::perm_options::add);

    EXPECT_EQ(outcome.bytes_freed, 7u);
    // Children come before their parents: first the refused file, then its folder and "cas", which
    // cannot go while something is in them. One locked file thus makes three entries.
    std::vector<std::string> expected{platform::path_to_utf8(data / "cas/ab/locked.zst"),
                                      platform::path_to_utf8(data / "cas/ab"), platform::path_to_utf8(data / "cas")};
    EXPECT_EQ(outcome.not_removed, expected);
}

TEST(CacheClear, WhatCannotBeDeletedIsListedForAnyUser) {
    // A refusal put in through the file operations, so a superuser (as in CI) sees it too.
    TempDir tmp;
    fs::path data = tmp.path() / "VesnorLauncher";
    write_file(data / "cas/ab/locked.zst", 10);
    write_file(data / "cas/cd/free.zst", 7);
    write_file(data / "file_state_cache_classic.json", 5);
    const std::vector<fs::path> refused{data / "cas/ab/locked.zst", data / "file_state_cache_classic.json"};
    files::CacheClearFileOps ops = files::system_cache_clear_file_ops();
    // `real` copies the old operation before the new one is assigned, so the call inside reaches
    // the real deletion and not this lambda again. `refused` is held by reference and has to
    // outlive `ops`.
    ops.delete_entry = [&refused, real = ops.delete_entry](const fs::path& path) -> base::Status {
        if (std::find(refused.begin(), refused.end(), path) != refused.end()) return base::Error::from_os(EACCES);
        return real(path);
    };

    files::CacheClearResult outcome = files::clear_launcher_cache_in(data, ops);

    EXPECT_EQ(outcome.bytes_freed, 7u);
    // The cache file comes last because the targets are cleared in the order that TargetsInOrder
    // pins. The paths are compared as text, so they are joined piece by piece: on Windows,
    // "cas/ab" in one piece would keep its slash.
    std::vector<std::string> expected{platform::path_to_utf8(data / "cas" / "ab" / "locked.zst"),
                                      platform::path_to_utf8(data / "cas" / "ab"), platform::path_to_utf8(data / "cas"),
                                      platform::path_to_utf8(data / "file_state_cache_classic.json")};
    EXPECT_EQ(outcome.not_removed, expected);
    EXPECT_TRUE(fs::exists(data / "cas/ab/locked.zst"));
    // The refusal next to it does not stop the clearing: "cd" goes, and its 7 bytes are the only
    // ones counted.
    EXPECT_FALSE(fs::exists(data / "cas/cd"));
}

TEST(CacheClear, FileStateCacheNames) {
    struct Case {
        const char* name;
        bool matches;
    };
    // The cases fit one rule: the name begins with "file_state_cache" and ends with ".json", in
    // capitals or not, with or without something between.
    const Case cases[] = {
        {"file_state_cache_interlude.json", true},
        {"file_state_cache_classic.json", true},
        {"FILE_STATE_CACHE_CLASSIC.JSON", true},
        {"File_State_Cache.Json", true},
        {"file_state_cache.json", true},
        {"file_state_cache_interlude.json.bak", false},
        {"file_state_cache_interlude.jsonx", false},
        {"my_file_state_cache.json", false},
        {"file_state_cach.json", false},
        {"cas", false},
    };
    for (const auto& c : cases) EXPECT_EQ(files::is_file_state_cache_name(c.name), c.matches) << c.name;
}

TEST(CacheClear, TargetsInOrder) {
    TempDir tmp;
    write_file(tmp.path() / "file_state_cache_interlude.json", 1);
    fs::create_directories(tmp.path() / "file_state_cache_folder.json");  // a folder is no cache file
    std::vector<fs::path> targets = files::cache_clear_targets(tmp.path());
    // "cas" and "mods/cas" are listed though neither exists here, so the clearing has to put up
    // with missing targets. The folder with a cache file's name is left out.
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0], tmp.path() / "cas");
    EXPECT_EQ(targets[1], tmp.path() / "mods" / "cas");
    EXPECT_EQ(targets[2], tmp.path() / "file_state_cache_interlude.json");
}

TEST(CacheClear, MegabyteFigure) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    // A megabyte is 1048576 bytes here, shown with one decimal: 1572864 / 1048576 = 1.5. Larger
    // amounts stay in megabytes, so 1073741824 bytes give 1024.0.
    const Case cases[] = {
        {0, "0.0"},
        {1, "0.0"},
        {104857, "0.1"},       // 0.09999...
        {262144, "0.2"},       // exactly 0.25: ties to even
        {786432, "0.8"},       // exactly 0.75: ties to even
        {1048576, "1.0"},
        {1572864, "1.5"},
        {1073741824, "1024.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(files::cache_megabytes_text(c.bytes), c.text) << c.bytes;
}

TEST(CacheClear, ReportTexts) {
    struct Case {
        const char* language;
        base::Result<files::CacheClearResult> outcome;
        controller::ui::Modal modal;
        const char* log_line;  // nullptr: none
    };
    // The dialog follows the language, but the log line is Russian either way and gives the exact
    // bytes. The hint to close the game is there only when something was not removed, and the text
    // then no longer says that the cache was cleared. An error is shown with its own message and
    // adds no log line.
    const Case cases[] = {
        {"ru", files::CacheClearResult{{}, 0}, {"Очистка кэша", "Кэш очищен. Освобождено 0.0 МБ.", std::nullopt},
         "[INFO] Очистка кэша: освобождено 0 байт, не удалено 0\n"},
        {"en", files::CacheClearResult{{}, 1572864}, {"Clear cache", "Cache cleared. Freed 1.5 MB.", std::nullopt},
         "[INFO] Очистка кэша: освобождено 1572864 байт, не удалено 0\n"},
        {"ru", files::CacheClearResult{{"/a", "/b"}, 1572864},
         {"Очистка кэша", "Освобождено 1.5 МБ, но 2 файл(ов) удалить не удалось.",
          "Закройте игру и другие копии лаунчера, затем повторите."},
         "[INFO] Очистка кэша: освобождено 1572864 байт, не удалено 2\n"},
        {"en", files::CacheClearResult{{"/a"}, 262144},
         {"Clear cache", "Freed 0.2 MB, but 1 file(s) could not be deleted.",
          "Close the game and other launcher instances, then try again."},
         "[INFO] Очистка кэша: освобождено 262144 байт, не удалено 1\n"},
        {"ru", base::Error("LOCALAPPDATA не определён"), {"Очистка кэша", "LOCALAPPDATA не определён", std::nullopt},
         nullptr},
    };
    for (const auto& c : cases) {
        LogCapture logs;
        EXPECT_EQ(controller::cache_clear_report(c.language, c.outcome), c.modal);
        if (c.log_line == nullptr) {
            EXPECT_TRUE(logs.lines().empty());
        } else {
            ASSERT_EQ(logs.lines().size(), 1u);
            // Only the ending is compared, which leaves open what the logger puts before the
            // level.
            EXPECT_TRUE(logs.lines()[0].ends_with(c.log_line)) << logs.lines()[0];
        }
    }
}

}  // namespace
}  // namespace vesnor
