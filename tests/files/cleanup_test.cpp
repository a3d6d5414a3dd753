/*
 * Checks two ways of deleting files from a game folder. cleanup_old_temp_files() runs as a file
 * job: it finds the folder through the job, deletes leftover downloads and their decoded pieces,
 * and answers through the job's events and its cancel flag, which the tests read back.
 * prune_extra_files() is handed the folder, a manifest and perhaps the launcher's path, deletes
 * the files that the manifest does not list and no keep rule protects, and returns a count and the
 * failures. The two treat links differently: the first deletes a link that has a leftover's name,
 * the second leaves links alone.
 */
#include "files/cleanup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "controller/file_jobs.hpp"
#include "files/client_folder.hpp"

namespace vesnor::files {
namespace {

namespace fs = std::filesystem;
using patcher_test::JobContext;
using patcher_test::UndeletableEntries;
using vesnor::testing::TempDir;
using vesnor::testing::write_file_text;
using ::testing::ElementsAre;

// Every file, link and folder under `root`, as relative texts ("/" at the end of a folder).
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    // By default the iterator does not enter linked folders, so such a link is one entry and what
    // lies behind it stays out of the list.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).generic_string();
        // Asked before is_directory(), which follows the link and would show a linked folder as a
        // real one. A link is marked with " ->" instead.
        if (it->is_symlink()) {
            rel += " ->";
        } else if (it->is_directory()) {
            rel += "/";
        }
        out.push_back(rel);
    }
    // Directory order is not fixed. Sorted by bytes, capitals come before small letters, and the
    // expected lists are written that way.
    std::sort(out.begin(), out.end());
    return out;
}

shared::Manifest manifest_of(std::initializer_list<const char*> paths) {
    shared::Manifest manifest;
    for (const char* path : paths) {
        shared::FileEntry entry;
        entry.path = path;
        manifest.files.push_back(entry);
    }
    return manifest;
}

class TempCleanup : public ::testing::Test {
protected:
    TempCleanup() : job_(game_) { fs::create_directories(game_); }
    TempDir dir_;
    // Stands between dir_, which it is built from, and job_, which is built from it, because
    // members are initialised in this order.
    fs::path game_ = dir_.path() / "game";
    JobContext job_;
};

TEST_F(TempCleanup, DeletesLeftoverDownloadsOnlyAndResetsProgress) {
    for (const char* name : {"system/qx.exe.download", "maps/a/b.map.download.zst", ".download", "x.download.zst"}) {
        write_file_text(game_ / name, "partial");
    }
    for (const char* name : {"keep.DOWNLOAD", "keep.download.part", "download.tmp", "download.tmp.zst",
                             "system/qx.exe", "maps/a/b.map"}) {
        write_file_text(game_ / name, "kept");
    }
    // A real folder is no leftover, even with a leftover's name.
    fs::create_directories(game_ / "folder.download");
    // Stands for a cancel left over from an earlier job, which the cleanup has to clear.
    job_.context.cancel_requested.set();

    cleanup_old_temp_files(controller::file_job(job_.context));

    EXPECT_FALSE(job_.context.cancel_requested.is_set());
    EXPECT_EQ(tree(game_), (std::vector<std::string>{"download.tmp", "download.tmp.zst", "folder.download/",
                                                     "keep.DOWNLOAD", "keep.download.part", "maps/", "maps/a/",
                                                     "maps/a/b.map", "system/", "system/qx.exe"}));
    // The log line counts the four files of the first list, and the two resets follow it. With
    // nothing deleted, the resets come alone.
    EXPECT_THAT(job_.take_events(), ElementsAre("Log: Удалены старые временные файлы: 4", "Progress: 0/0",
                                                "DownloadStats: '' ''"));
}

TEST_F(TempCleanup, NothingToDeleteOrNoFolderSendsOnlyTheResets) {
    write_file_text(game_ / "system/qx.exe", "kept");
    cleanup_old_temp_files(controller::file_job(job_.context));
    EXPECT_THAT(job_.take_events(), ElementsAre("Progress: 0/0", "DownloadStats: '' ''"));

    // Switches to a client for which this test sets no folder. The run must still clear the cancel
    // flag and send the resets, so finding no folder may not end it before they are done.
    job_.update_settings([](settings::LauncherSettings& s) { s.active_client = settings::ClientKind::Classic; });
    job_.context.cancel_requested.set();
    cleanup_old_temp_files(controller::file_job(job_.context));
    EXPECT_FALSE(job_.context.cancel_requested.is_set());
    EXPECT_THAT(job_.take_events(), ElementsAre("Progress: 0/0", "DownloadStats: '' ''"));
}

TEST_F(TempCleanup, NeverFollowsALinkAndDeletesOneAtALeftoverName) {
    const fs::path outside = dir_.path() / "outside";
    write_file_text(outside / "elsewhere.download", "not ours");
    write_file_text(outside / "folder.download/inner.download", "not ours either");
    fs::create_directory_symlink(outside, game_ / "linked");
    fs::create_symlink(outside / "elsewhere.download", game_ / "link.download");
    fs::create_symlink(outside / "elsewhere.download", game_ / "link.download.zst.c3.plain");
    // A link to a folder is deleted at a leftover's name, though a real folder there would stay.
    // Only the link may go: the file inside the target has a leftover's name too, and would be
    // lost if the link were followed.
    fs::create_directory_symlink(outside / "folder.download", game_ / "dir.download");
    fs::create_symlink(outside / "elsewhere.download", game_ / "other-link");

    cleanup_old_temp_files(controller::file_job(job_.context));

    // The links themselves went; what they point to stayed, and the linked folder was never entered.
    EXPECT_TRUE(fs::exists(outside / "elsewhere.download"));
    EXPECT_TRUE(fs::exists(outside / "folder.download/inner.download"));
    EXPECT_EQ(tree(game_), (std::vector<std::string>{"linked ->", "other-link ->"}));
    EXPECT_THAT(job_.take_events(), ElementsAre("Log: Удалены старые временные файлы: 3", "Progress: 0/0",
                                                "DownloadStats: '' ''"));
}

TEST_F(TempCleanup, DeletesTheChunkPiecesAnAbortLeftBehind) {
    for (const char* name : {"big.pak.download.zst.c1.plain", "big.pak.download.zst.c12.plain",
                             "data/x.bin.download.c0.plain"}) {
        write_file_text(game_ / name, "decoded piece");
    }
    // Each name misses by one thing: no download name in front, no digit after ".c", a letter
    // after the digit, capitals in the ending, or no piece number at all.
    for (const char* name : {"notes.c1.plain", "big.pak.download.zst.c.plain", "big.pak.download.zst.c1x.plain",
                             "big.pak.download.zst.c1.PLAIN", "a.plain"}) {
        write_file_text(game_ / name, "kept");
    }

    cleanup_old_temp_files(controller::file_job(job_.context));

    // "data/" stays although its only file went: this cleanup removes no folders.
    EXPECT_EQ(tree(game_), (std::vector<std::string>{"a.plain", "big.pak.download.zst.c.plain",
                                                     "big.pak.download.zst.c1.PLAIN", "big.pak.download.zst.c1x.plain",
                                                     "data/", "notes.c1.plain"}));
    EXPECT_THAT(job_.take_events(), ElementsAre("Log: Удалены старые временные файлы: 3", "Progress: 0/0",
                                                "DownloadStats: '' ''"));
}

TEST_F(TempCleanup, FailedDeletionStopsAndIsLogged) {
    write_file_text(game_ / "locked/a.download", "partial");
    // Has to be alive during the cleanup to make the deletion fail. Being a local, it ends before
    // the fixture's dir_ does.
    UndeletableEntries locked(game_ / "locked");
    if (!locked.ok()) GTEST_SKIP() << "cannot make a folder's entries undeletable here";

    cleanup_old_temp_files(controller::file_job(job_.context));

    EXPECT_TRUE(fs::exists(game_ / "locked/a.download"));
    const auto events = job_.take_events();
    ASSERT_EQ(events.size(), 3u);
    const std::string prefix = "Log: Не удалось очистить старые временные файлы: Не удалось удалить временный файл " +
                               (game_ / "locked" / "a.download").string() + ": ";
    // rfind from position 0 tests only the start of the text. The system's reason follows the path
    // and differs between platforms, so just its "(os error " is looked for.
    EXPECT_EQ(events[0].rfind(prefix, 0), 0u) << events[0];
    EXPECT_NE(events[0].find("(os error "), std::string::npos) << events[0];
    // The resets are sent after a failed cleanup as well.
    EXPECT_EQ(events[1], "Progress: 0/0");
}

class Prune : public ::testing::Test {
protected:
    Prune() { fs::create_directories(game_); }
    TempDir dir_;
    fs::path game_ = dir_.path() / "game";
    // Empty for the tests in which no launcher is given, so that nothing is kept for its sake.
    const std::optional<fs::path> no_launcher_;
};

TEST_F(Prune, DeletesExactlyTheUnlistedFilesTheKeepRulesAllow) {
    // Listed paths match whatever their case, their kind of slash or a leading "./". Files the
    // manifest does not list stay when they are the game's or the protection component's own, or
    // end in ".ini" or ".log", in this test at the root and in subfolders alike.
    const std::vector<std::string> kept = {
        "system/Engine.dll",        // listed with "\" and another case
        "Maps/Giran.map",           // listed
        "system/QX.EXE",            // the game executable, any case
        "system/qx.bin",
        "System/Tharnwall.dll",
        "system/tharnwall.ini",
        "system/tharnwall/cfg/x.dat",  // anything below the protection component's folder
        "logs/Game.LOG",
        "user/Keys.INI",
        "readme.ini",
    };
    // Several are near misses of the keep rules: "tharnwall2.dll" only begins like a kept name,
    // "qx.exe.bak" goes on after one, and ".ini" is nothing but the ending, a name in which
    // fs::path sees no extension.
    const std::vector<std::string> extra = {
        "system/tharnwall2.dll", ".ini", "old/patch.dat", "old/deeper/still/more.bin", "maps/Removed.map",
        "system/qx.exe.bak", "notes.txt",
    };
    // "Maps" and "maps", like "System" and "system", are separate folders here, so the tree
    // expected below is that of a case-sensitive file system.
    for (const auto& p : kept) write_file_text(game_ / p, "k");
    for (const auto& p : extra) write_file_text(game_ / p, "x");
    // There is no file in this chain, so it adds nothing to `removed`, which counts files only.
    // The folders go all the same.
    fs::create_directories(game_ / "empty/nested/chain");

    // "missing/file.dat" is listed but not on disk. That is no error, as pruning does not check
    // that the client is complete.
    auto result = prune_extra_files(game_, manifest_of({"SYSTEM\\engine.dll", "./maps/giran.map", "missing/file.dat"}),
                                    no_launcher_);
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_TRUE(result->failures.empty());
    EXPECT_EQ(result->removed, extra.size());

    // Emptied folders are gone, deepest first; folders holding kept files stay.
    EXPECT_EQ(tree(game_), (std::vector<std::string>{"Maps/", "Maps/Giran.map", "System/", "System/Tharnwall.dll",
                                                     "logs/", "logs/Game.LOG", "readme.ini", "system/",
                                                     "system/Engine.dll", "system/QX.EXE", "system/qx.bin",
                                                     "system/tharnwall.ini", "system/tharnwall/",
                                                     "system/tharnwall/cfg/", "system/tharnwall/cfg/x.dat", "user/",
                                                     "user/Keys.INI"}));
    EXPECT_TRUE(fs::exists(game_));
}

TEST_F(Prune, NeverDeletesThroughASymbolicLink) {
    const fs::path outside = dir_.path() / "outside";
    write_file_text(outside / "a.dat", "theirs");
    write_file_text(outside / "sub/b.dat", "theirs");
    write_file_text(game_ / "inside/extra.dat", "x");
    fs::create_directory_symlink(outside, game_ / "linked-folder");
    fs::create_directory_symlink(outside, game_ / "inside/linked-again");
    fs::create_symlink(outside / "a.dat", game_ / "linked-file.dat");

    auto result = prune_extra_files(game_, manifest_of({}), no_launcher_);
    ASSERT_TRUE(result.ok());
    // This is inside/extra.dat. The links are not listed either, but they stay, and "inside" stays
    // because it still holds one.
    EXPECT_EQ(result->removed, 1u);
    EXPECT_EQ(tree(outside), (std::vector<std::string>{"a.dat", "sub/", "sub/b.dat"}));
    EXPECT_EQ(tree(game_), (std::vector<std::string>{"inside/", "inside/linked-again ->", "linked-file.dat ->",
                                                     "linked-folder ->"}));
}

TEST_F(Prune, KeepsTheLauncherAndWhatItNeedsToStartAgain) {
    for (const char* p : {"Launcher.exe", "config.toml", "WebView2Runtime/msedgewebview2.exe",
                          "WebView2Runtime/109.0/EBWebView/x64/embedded.dll", "tools/config.toml",
                          "tools/WebView2Runtime/x.dll", "launcher_update.download.exe"}) {
        write_file_text(game_ / p, "x");
    }
    auto result = prune_extra_files(game_, manifest_of({}), game_ / "Launcher.exe");
    ASSERT_TRUE(result.ok());
    // The three are the two files under "tools", which do not lie beside the launcher although
    // their names are right, and launcher_update.download.exe, which no keep rule covers.
    EXPECT_EQ(result->removed, 3u);
    EXPECT_EQ(tree(game_), (std::vector<std::string>{"Launcher.exe", "WebView2Runtime/",
                                                     "WebView2Runtime/109.0/", "WebView2Runtime/109.0/EBWebView/",
                                                     "WebView2Runtime/109.0/EBWebView/x64/",
                                                     "WebView2Runtime/109.0/EBWebView/x64/embedded.dll",
                                                     "WebView2Runtime/msedgewebview2.exe", "config.toml"}));

    // A launcher in a subfolder of the client protects its own neighbours only.
    for (const char* p : {"bin/Launcher.exe", "bin/config.toml", "bin/WebView2Runtime/a.dll", "config.toml",
                          "WebView2Runtime/b.dll"}) {
        write_file_text(game_ / p, "x");
    }
    // Reached through a link to the client folder, the executable is still recognised.
    fs::create_directory_symlink(game_, dir_.path() / "game-link");
    // Now only "bin" is protected. The Launcher.exe, config.toml and WebView2Runtime in the
    // client's root, which the first half kept, go this time. The path given runs through the
    // link, so comparing it with the game folder as plain text would not find the launcher inside.
    result = prune_extra_files(game_, manifest_of({}), dir_.path() / "game-link" / "bin" / "Launcher.exe");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(tree(game_), (std::vector<std::string>{"bin/", "bin/Launcher.exe", "bin/WebView2Runtime/",
                                                     "bin/WebView2Runtime/a.dll", "bin/config.toml"}));
}

TEST_F(Prune, RefusedManifestPathDeletesNothing) {
    write_file_text(game_ / "extra.dat", "x");
    // From "system", the first ".." leads back to the game folder and the second leads above it.
    // The path must be refused before the first deletion, or extra.dat would already be gone when
    // the error is returned.
    auto result = prune_extra_files(game_, manifest_of({"system/qx.exe", "system/../../evil.dll"}), no_launcher_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "путь выходит за пределы каталога игры");
    EXPECT_TRUE(fs::exists(game_ / "extra.dat"));
}

TEST_F(Prune, MissingFolderDeletesAndReportsNothing) {
    // The same kind of path that is refused in an existing folder does no harm here: a missing
    // folder is a success with nothing removed, whatever the manifest lists.
    auto result = prune_extra_files(dir_.path() / "nowhere", manifest_of({"../bad"}), no_launcher_);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->failures.empty());
    EXPECT_EQ(result->removed, 0u);
}

TEST_F(Prune, ReportsAtMostTwentyFailures) {
    for (int i = 0; i < 25; ++i) write_file_text(game_ / "locked" / ("f" + std::to_string(i) + ".dat"), "x");
    for (int i = 0; i < 3; ++i) write_file_text(game_ / "free" / ("f" + std::to_string(i) + ".dat"), "x");
    UndeletableEntries locked(game_ / "locked");
    if (!locked.ok()) GTEST_SKIP() << "cannot make a folder's entries undeletable here";

    auto result = prune_extra_files(game_, manifest_of({}), no_launcher_);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->removed, 3u);
    // 25 files could not be deleted but only 20 are named, so a full list may stand for more
    // failures than it shows. `removed` counts just the 3 that went.
    ASSERT_EQ(result->failures.size(), 20u);
    for (const auto& failure : result->failures) {
        // Failures give the path relative to the game folder, then the reason in brackets, as in
        // "locked/f7.dat (...)". fs::path builds the start so that it has the platform's own
        // separator.
        EXPECT_EQ(failure.rfind((fs::path("locked") / "f").string(), 0), 0u) << failure;
        EXPECT_NE(failure.find(".dat ("), std::string::npos) << failure;
        EXPECT_EQ(failure.back(), ')') << failure;
    }
    EXPECT_TRUE(fs::exists(game_ / "locked"));
    EXPECT_FALSE(fs::exists(game_ / "free"));
}

TEST(TempNameTest, EndingsCountCaseAsWritten) {
    // The name has to end in ".download" or ".download.zst", in small letters, and nothing is
    // needed in front. "download.tmp" has the word but not the ending.
    EXPECT_TRUE(is_download_temp_name("a.download"));
    EXPECT_TRUE(is_download_temp_name("a.download.zst"));
    EXPECT_TRUE(is_download_temp_name(".download"));
    EXPECT_FALSE(is_download_temp_name("a.Download"));
    EXPECT_FALSE(is_download_temp_name("a.download.part"));
    EXPECT_FALSE(is_download_temp_name("download.tmp"));
    EXPECT_FALSE(is_download_temp_name("download.tmp.zst"));
}

TEST(TempNameTest, ChunkPiecesOfDownloadTemporaries) {
    // A piece is a download temporary's name, then ".c" with at least one digit, then ".plain". In
    // "a.download.zst.c17.plain", taking off ".plain" and ".c17" leaves "a.download.zst", which is
    // such a name; "a.zst.c1.plain" leaves "a.zst", which is not.
    const std::pair<const char*, bool> cases[] = {
        {"a.download.zst.c0.plain", true}, {"a.download.zst.c17.plain", true}, {"a.download.c2.plain", true},
        {".download.zst.c1.plain", true},  {"a.download.zst.c.plain", false},  {"a.download.zst.cx.plain", false},
        {"a.download.zst.1.plain", false}, {"a.zst.c1.plain", false},          {"chunk.c1.plain", false},
        {"a.download.zst.c1.Plain", false}, {"a.download.zst.c1.plain.x", false}, {".plain", false},
    };
    for (const auto& [name, piece] : cases) EXPECT_EQ(is_chunk_piece_name(name), piece) << name;
}

}  // namespace
}  // namespace vesnor::files
