/*
 * Runs full_check on real files in a temporary game folder, and hash_file_task and
 * full_scan_worker_count on their own. The fixture builds the files and the manifest side by side,
 * runs the check as a task of a runtime, and replaces the hasher, clock and processor count
 * through seams. Tests then compare the returned paths, the number of files hashed, the job's
 * events and the cache file on disk. The manifest, clock and cache survive from one check to the
 * next within a test, which is how cache hits and ageing are made visible.
 */
#include "files/verify.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "core/hash_file.hpp"
#include "base/text.hpp"
#include "platform/input_file.hpp"
#include "support/system_facts.hpp"
#include "controller/file_jobs.hpp"
#include "files/client_folder.hpp"
#include "files/file_state_cache.hpp"

namespace vesnor::files {
namespace {

namespace fs = std::filesystem;
using patcher_test::JobContext;
using patcher_test::set_mtime;
using vesnor::testing::read_file_text;
using vesnor::testing::ScopedEnv;
using vesnor::testing::TempDir;
using vesnor::testing::write_file_text;
using ::testing::ElementsAre;

constexpr std::int64_t kDay = 86'400;
// The wall time at which the manual clock starts. add() dates files one day earlier, so a file
// with the time kStart counts as changed.
constexpr std::int64_t kStart = 1'700'000'000;

// A temporary client with its manifest, a context whose game folder it is,
// the file-state cache in its own local data folder, and a hash counter.
class ClientCheck : public ::testing::Test {
protected:
    // LOCALAPPDATA is pointed into the temporary folder, so the cache ends up where cache_file()
    // looks and each test starts without one.
    ClientCheck() : job_(game_dir()) {
        env_.set("LOCALAPPDATA", (dir_.path() / "local").string());
        seams_.hash_file = [this](const fs::path& path, base::hash::Algorithm algorithm) {
            // A full scan calls this from several workers at once, hence the atomic counter.
            ++hashes_;
            return core::hash::hash_file(path, algorithm);
        };
        seams_.clock = &clock_;
        // Fixed so that the result does not depend on the machine: 16 processors give 8 workers,
        // the number that the full-scan log line is expected to show.
        seams_.processor_count = 16;
    }

    fs::path game_dir() const { return dir_.path() / "game"; }
    fs::path cache_file() const { return dir_.path() / "local" / "VesnorLauncher" / "file_state_cache_interlude.json"; }

    // Writes `content` at `path` and lists it with its BLAKE3 (or SHA-256) digest.
    shared::FileEntry& add(const std::string& path, const std::string& content, bool blake3 = true) {
        write_file_text(game_dir() / path, content);
        // Must come after the write, which sets the current time. The fixed time is what lets
        // tests compare modified_unix_sec exactly.
        set_mtime(game_dir() / path, kStart - kDay);
        return list(path, content, blake3);
    }
    // Lists a file without writing it.
    shared::FileEntry& list(const std::string& path, const std::string& content, bool blake3 = true) {
        // The reference returned below points into the vector, so it holds only until the next
        // add() or list(); change the entry before listing another.
        manifest_.files.push_back(patcher_test::entry_for(path, content, blake3));
        return manifest_.files.back();
    }

    // Runs the check inside a job of the runtime, as the jobs do.
    base::Result<std::vector<shared::FileEntry>> check(bool full_scan) {
        // hashes_ therefore counts the latest check alone, not the whole test.
        hashes_ = 0;
        base::rt::Runtime runtime;
        // The lambda captures by reference, which holds because join() waits for the task before
        // any of these locals go away.
        auto task = runtime.spawn([&] { return full_check(controller::file_job(job_.context), manifest_, full_scan, seams_); });
        auto joined = task.join();
        // A task that could not be joined is reported as the check's own error, so callers have
        // one place to look.
        if (!joined) return joined.error();
        return std::move(*joined);
    }

    std::vector<std::string> checked_paths(bool full_scan) {
        auto result = check(full_scan);
        // The message is evaluated only when the expectation fails, so error() is not asked of a
        // successful result. After a failure the list stays empty, but the test is already marked
        // as failed.
        EXPECT_TRUE(result.ok()) << result.error().message();
        std::vector<std::string> paths;
        if (result) {
            for (const auto& entry : *result) paths.push_back(entry.path);
        }
        return paths;
    }

    // Declared first because job_ is constructed from game_dir(), which reads dir_; members are
    // initialised in this order.
    TempDir dir_;
    ScopedEnv env_;
    JobContext job_;
    shared::Manifest manifest_;
    FullCheckSeams seams_;
    // Moves only when a test sets it, so cache ages can be tested to the second.
    base::rt::ManualClock clock_{base::rt::WallTime(std::chrono::seconds(kStart))};
    std::atomic<int> hashes_{0};
};

// Correct, missing, resized, changed and forced files side by side.
class MixedClient : public ClientCheck {
protected:
    // Seven files, of which four need a download, each for its own reason. back() always means the
    // entry added on the line before.
    MixedClient() {
        add("system/qx.exe", "game executable");
        add("system/Engine.dll", "engine", false);
        list("maps/missing.map", "not there");
        add("maps/resized.map", "short");
        // The file holds 5 bytes but is listed with 1000, so the size alone shows the difference
        // and no hash is needed.
        manifest_.files.back().size = 1000;
        add("textures/changed.utx", "old bytes");
        // "old bytes" and "new bytes" are both nine bytes long, so only hashing can tell them
        // apart.
        manifest_.files.back().blake3 = base::hash::blake3_hex("new bytes");
        add("system/forced.ini", "forced");
        // Content and digest agree; the flag alone puts the file on the list, and it is not hashed
        // either.
        manifest_.files.back().force = true;
        add("music/theme.ogg", "theme");
    }
    const std::vector<std::string> expected_ = {"maps/missing.map", "maps/resized.map", "textures/changed.utx",
                                                "system/forced.ini"};
};

TEST_F(MixedClient, QuickCheckListsMissingAndDifferentFilesInManifestOrder) {
    EXPECT_EQ(checked_paths(false), expected_);
    EXPECT_EQ(hashes_, 4);  // qx.exe, Engine.dll, changed.utx, theme.ogg

    const auto events = job_.take_events();
    std::vector<std::string> statuses;
    for (const auto& e : events) {
        // rfind with position 0 tests for a prefix. A status is expected for each manifest entry,
        // including missing and forced files that are never hashed.
        if (e.rfind("Status: Checking", 0) == 0) statuses.push_back(e);
    }
    std::vector<std::string> expected_statuses;
    for (const auto& f : manifest_.files) {
        expected_statuses.push_back("Status: Checking from cdn.example.net: " + f.path + "...");
    }
    EXPECT_EQ(statuses, expected_statuses);
    // The last events: full progress, then the summary.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 3], "Progress: 100/0");
    // The listed sizes are 9 + 1000 + 9 + 6 = 1024 bytes, exactly 1.00 KB. For the resized file
    // the manifest's 1000 counts, not the 5 bytes on disk.
    EXPECT_EQ(events[events.size() - 2], "Status: Требуется обновление: 4 файлов (1.00 KB)");
    EXPECT_EQ(events[events.size() - 1], "Log: К загрузке: 4 файлов, 1.00 KB");
}

// Eight workers finish in no fixed order, yet the result must come back in manifest order. The
// sizes run from 1000 to 117000 bytes so that the files take different times to hash.
TEST_F(MixedClient, FullScanFindsTheSameFilesInManifestOrder) {
    for (int i = 0; i < 30; ++i) {
        const std::string path = "data/file" + std::to_string(i) + ".dat";
        add(path, std::string(static_cast<std::size_t>(1000 + i * 4000), static_cast<char>('a' + i % 26)));
        // A well-formed digest that does not match, for files 3, 10, 17 and 24.
        if (i % 7 == 3) manifest_.files.back().blake3.emplace(64, '0');
    }
    std::vector<std::string> expected = expected_;
    for (int i : {3, 10, 17, 24}) expected.push_back("data/file" + std::to_string(i) + ".dat");

    EXPECT_EQ(checked_paths(true), expected);
    // The 30 new files and the four that the quick check hashed too.
    EXPECT_EQ(hashes_, 34);
    const auto events = job_.take_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "Log: Full Check: локальная проверка SHA256 в 8 поток(ов)");
    // 1024 bytes from the mixed files plus 13000 + 41000 + 69000 + 97000 make 221024, which is
    // 215.84 KB.
    EXPECT_EQ(events.back(), "Log: К загрузке: 8 файлов, 215.84 KB");
}

// Of the four files hashed at first, the three correct ones are stored. The missing, resized and
// forced files need no hash in either round.
TEST_F(MixedClient, SecondQuickCheckHashesNothingCorrect) {
    EXPECT_EQ(checked_paths(false), expected_);
    EXPECT_EQ(hashes_, 4);
    // Only the file that differed is hashed again: correct files come from the cache.
    EXPECT_EQ(checked_paths(false), expected_);
    EXPECT_EQ(hashes_, 1);
}

TEST_F(ClientCheck, CacheMakesTheSecondQuickCheckHashNothing) {
    // Even numbers are listed with BLAKE3 and odd ones with SHA-256, so both kinds of digest pass
    // through the cache.
    for (int i = 0; i < 12; ++i) add("f/" + std::to_string(i), "content " + std::to_string(i), i % 2 == 0);
    EXPECT_TRUE(checked_paths(false).empty());
    EXPECT_EQ(hashes_, 12);
    EXPECT_TRUE(fs::exists(cache_file()));
    EXPECT_EQ(job_.take_events().back(), "Status: Все файлы актуальны");

    EXPECT_TRUE(checked_paths(false).empty());
    EXPECT_EQ(hashes_, 0);
    // A full scan ignores the cache.
    EXPECT_TRUE(checked_paths(true).empty());
    EXPECT_EQ(hashes_, 12);
}

// A full scan does not trust stored entries but does store what it finds, so a quick check right
// after it has nothing to hash.
TEST_F(ClientCheck, FullScanFillsTheCacheForQuickChecks) {
    for (int i = 0; i < 5; ++i) add("f/" + std::to_string(i), "content " + std::to_string(i));
    EXPECT_TRUE(checked_paths(true).empty());
    EXPECT_EQ(hashes_, 5);
    EXPECT_TRUE(checked_paths(false).empty());
    EXPECT_EQ(hashes_, 0);
}

TEST_F(ClientCheck, CacheEntriesAgeOutAfterSixtyDaysWithoutRenewal) {
    add("a.dat", "a");
    add("b.dat", "b");
    EXPECT_TRUE(checked_paths(false).empty());
    EXPECT_EQ(hashes_, 2);

    // A hit leaves the entry as stored: exactly 60 days later it still counts...
    clock_.set_wall(base::rt::WallTime(std::chrono::seconds(kStart + 60 * kDay)));
    EXPECT_TRUE(checked_paths(false).empty());
    EXPECT_EQ(hashes_, 0);
    // ...one second more and it is pruned on load, so both files are hashed again.
    clock_.set_wall(base::rt::WallTime(std::chrono::seconds(kStart + 60 * kDay + 1)));
    EXPECT_TRUE(checked_paths(false).empty());
    EXPECT_EQ(hashes_, 2);

    // The time passed in decides what is pruned on load, so it has to be one at which the new
    // entries still count.
    const auto cache = load_file_state_cache(cache_file(), kStart + 60 * kDay + 1);
    ASSERT_EQ(cache.count("a.dat"), 1u);
    EXPECT_EQ(cache.at("a.dat").last_seen_unix_sec, static_cast<std::uint64_t>(kStart + 60 * kDay + 1));
    EXPECT_EQ(cache.at("a.dat").modified_unix_sec, static_cast<std::uint64_t>(kStart - kDay));
    // Despite its name, the field holds whichever digest the file was checked with, here BLAKE3.
    EXPECT_EQ(cache.at("a.dat").sha256, base::hash::blake3_hex("a"));
}

// An entry loaded just inside the retention that passes it while the check
// runs is still dropped when the cache is written at the end.
TEST_F(ClientCheck, CacheEntryThatAgesDuringTheCheckIsDroppedAtItsEnd) {
    add("a.dat", "a");
    add("b.dat", "b");
    EXPECT_TRUE(checked_paths(false).empty());
    // b.dat changes, so the next check stores it and writes the cache; while
    // it is hashed, the clock passes a.dat's 60 days.
    write_file_text(game_dir() / "b.dat", "c");
    set_mtime(game_dir() / "b.dat", kStart - kDay);
    // Size and time of b.dat are the same as in its cache entry, so the new digest in the manifest
    // is the only reason it is hashed again.
    manifest_.files[1].blake3 = base::hash::blake3_hex("c");
    clock_.set_wall(base::rt::WallTime(std::chrono::seconds(kStart + 60 * kDay)));
    seams_.hash_file = [this](const fs::path& path, base::hash::Algorithm algorithm) {
        ++hashes_;
        // By now the cache has been loaded and a.dat accepted at exactly 60 days. The extra second
        // falls between loading and saving.
        clock_.set_wall(base::rt::WallTime(std::chrono::seconds(kStart + 60 * kDay + 1)));
        return core::hash::hash_file(path, algorithm);
    };
    EXPECT_TRUE(checked_paths(false).empty());
    EXPECT_EQ(hashes_, 1);
    // Loaded as of kStart, when nothing would be pruned, so a missing a.dat means that it is
    // missing from the file itself.
    const auto cache = load_file_state_cache(cache_file(), kStart);
    EXPECT_EQ(cache.count("a.dat"), 0u);
    EXPECT_EQ(cache.count("b.dat"), 1u);
}

TEST_F(ClientCheck, CacheFileFollowsWhatTheChecksLearn) {
    add("a.dat", "aaaa");
    add("b.dat", "bbbb");
    EXPECT_TRUE(checked_paths(false).empty());
    const auto cached_paths = [&](std::int64_t now) {
        std::vector<std::string> paths;
        for (const FileStateEntry& entry : load_file_state_cache(cache_file(), static_cast<std::uint64_t>(now))) {
            paths.emplace_back(entry.path);
        }
        // Sorted so that the comparison does not depend on the order in which the cache lists its
        // entries.
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    EXPECT_THAT(cached_paths(kStart), ElementsAre("a.dat", "b.dat"));

    // Nothing learnt: the file is not written again.
    set_mtime(cache_file(), 1000);
    EXPECT_TRUE(checked_paths(false).empty());
    EXPECT_EQ(platform::file_meta(cache_file())->modified_unix_sec, 1000u);

    // A file found different loses its entry; one the release no longer lists keeps it until it ages out.
    write_file_text(game_dir() / "a.dat", "AAAA");
    // Takes b.dat out of the release; the file stays on disk and its entry stays in the cache.
    manifest_.files.pop_back();
    EXPECT_THAT(checked_paths(false), ElementsAre("a.dat"));
    EXPECT_THAT(cached_paths(kStart), ElementsAre("b.dat"));
    clock_.set_wall(base::rt::WallTime(std::chrono::seconds(kStart + 60 * kDay + 1)));
    EXPECT_THAT(checked_paths(false), ElementsAre("a.dat"));
    // b.dat has aged out, and a.dat still differs and is not stored, so the cache is written with
    // no entries. The exact text also pins the file format.
    EXPECT_EQ(read_file_text(cache_file()), "{\n  \"entries\": {}\n}");
}

// Three reasons to distrust an entry. a.dat has only a new time and turns out correct, b.dat has
// new content, and c.dat is now listed with SHA-256 while the cache holds its BLAKE3 digest. All
// three are hashed, but only b.dat is listed.
TEST_F(ClientCheck, ChangedTimeOrDigestIsHashedAgain) {
    add("a.dat", "aaaa");
    add("b.dat", "bbbb");
    add("c.dat", "cccc");
    EXPECT_TRUE(checked_paths(false).empty());

    set_mtime(game_dir() / "a.dat", kStart);
    write_file_text(game_dir() / "b.dat", "BBBB");  // same size, new content, new time
    manifest_.files[2].blake3.reset();
    manifest_.files[2].sha256 = base::hash::sha256_hex("cccc");
    EXPECT_THAT(checked_paths(false), ElementsAre("b.dat"));
    EXPECT_EQ(hashes_, 3);
}

TEST_F(ClientCheck, FileFromBefore1970IsHashedAndDownloadedOnlyWhenItDiffers) {
    add("old/same.dat", "same");
    add("old/differs.dat", "differs");
    // Same length as the content on disk, so the size check cannot decide.
    manifest_.files.back().blake3 = base::hash::blake3_hex("DIFFERS");
    set_mtime(game_dir() / "old/same.dat", -86'400 * 365);
    // One second before 1970, the closest time that still counts as earlier.
    set_mtime(game_dir() / "old/differs.dat", -1);

    // The quick check after the full scan shows that the scan did not store these files either.
    for (bool full_scan : {false, true, false}) {
        EXPECT_THAT(checked_paths(full_scan), ElementsAre("old/differs.dat")) << full_scan;
        EXPECT_EQ(hashes_, 2) << full_scan;  // never cached: no time to key it
    }
}

// Option.ini stays off the list although it is forced, and chatfilter.ini although its digest does
// not match. windowsinfo.ini is empty on disk, and it is listed for download.
TEST_F(ClientCheck, PreservedUserFilesStayAsTheUserHasThem) {
    add("system/Option.ini", "my settings");
    manifest_.files.back().force = true;
    add("system/chatfilter.ini", "my filter");
    manifest_.files.back().blake3 = std::string(64, 'f');
    add("system/windowsinfo.ini", "");
    manifest_.files.back().blake3 = std::string(64, 'f');
    for (bool full_scan : {false, true}) {
        EXPECT_THAT(checked_paths(full_scan), ElementsAre("system/windowsinfo.ini")) << full_scan;
    }
}

// A file without a digest cannot be confirmed, so it is listed every time. Digests are compared as
// text with lower-case digits, so one in upper case never matches even for the right content.
TEST_F(ClientCheck, DigestsThatCanNeverMatch) {
    add("no-digest.dat", "x");
    manifest_.files.back().blake3.reset();
    add("upper.dat", "y");
    manifest_.files.back().blake3 = base::text::to_upper(*manifest_.files.back().blake3);
    add("empty-blake3.dat", "z", false);
    manifest_.files.back().blake3 = "";  // falls back to the SHA-256, which matches
    // The last quick check would skip both files if the full scan had wrongly stored them.
    for (bool full_scan : {false, true, false}) {
        EXPECT_THAT(checked_paths(full_scan), ElementsAre("no-digest.dat", "upper.dat")) << full_scan;
    }
}

// None of the files is on disk, so all three are listed. The first counts 1000 because its
// compressed size is ignored, the second 10, and the third 1000 because it is compressed but has
// no compressed size.
TEST_F(ClientCheck, DownloadSizeCountsCompressedSizeOnlyForCompressedEntries) {
    list("a", std::string(1000, 'a')).compressed_size = 100;
    auto& b = list("b", std::string(1000, 'b'));
    // b has to be changed before the next list(), which may move the entries and leave the
    // reference dangling.
    b.compressed = true;
    b.compressed_size = 10;
    list("c", std::string(1000, 'c')).compressed = true;
    ASSERT_EQ(checked_paths(false).size(), 3u);
    EXPECT_EQ(job_.take_events().back(), "Log: К загрузке: 3 файлов, 1.96 KB");  // 1000 + 10 + 1000
}

// With nothing to check, not even the status that all files are up to date is sent, and no cache
// file is created.
TEST_F(ClientCheck, EmptyManifestSendsNothingAndLeavesTheCacheAlone) {
    for (bool full_scan : {false, true}) {
        EXPECT_TRUE(checked_paths(full_scan).empty());
        EXPECT_TRUE(job_.take_events().empty());
        EXPECT_FALSE(fs::exists(cache_file()));
    }
}

TEST_F(ClientCheck, CacheSettingOffNeitherReadsNorWrites) {
    add("a.dat", "a");
    EXPECT_TRUE(checked_paths(false).empty());
    const std::string before = read_file_text(cache_file());
    job_.update_settings([](settings::LauncherSettings& s) { s.cache_in_appdata = false; });
    add("b.dat", "b");
    EXPECT_TRUE(checked_paths(false).empty());
    // a.dat is in the cache from the first check, so a count of 2 shows that the cache was not
    // read.
    EXPECT_EQ(hashes_, 2);
    EXPECT_EQ(read_file_text(cache_file()), before);
}

TEST_F(ClientCheck, CacheSaveFailureIsOnlyLogged) {
    // A regular file stands where the cache folder should be, so the folder cannot be created on
    // any platform.
    write_file_text(dir_.path() / "local" / "VesnorLauncher", "a file in the way");
    add("a.dat", "a");
    EXPECT_TRUE(checked_paths(false).empty());
    const auto events = job_.take_events();
    ASSERT_GE(events.size(), 2u);
    // Only the beginning is compared, since the system's error text follows it. The check itself
    // still succeeds and ends with its usual status.
    EXPECT_EQ(events[events.size() - 2].rfind("Log: Не удалось сохранить кэш проверки: ", 0), 0u)
        << events[events.size() - 2];
    EXPECT_EQ(events.back(), "Status: Все файлы актуальны");
}

TEST_F(ClientCheck, CancelledCheckFailsAndKeepsTheOldCache) {
    add("a.dat", "a");
    for (bool full_scan : {false, true}) {
        // Set before the check starts, so it has to fail before the first file is hashed and must
        // not write a cache.
        job_.context.cancel_requested.set();
        auto result = check(full_scan);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), "Операция отменена");
        EXPECT_TRUE(result.error().is_cancelled());
        EXPECT_EQ(hashes_, 0);
        EXPECT_FALSE(fs::exists(cache_file()));
    }
}

// The entry names a file that was never written. An ordinary missing file would just be listed for
// download, so the error must come from the path, and it fails the whole check instead of skipping
// one entry.
TEST_F(ClientCheck, ManifestPathLeavingTheFolderFailsTheCheck) {
    add("a.dat", "a");
    list("../outside.dat", "x");
    for (bool full_scan : {false, true}) {
        auto result = check(full_scan);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), "путь выходит за пределы каталога игры");
    }
}

TEST_F(ClientCheck, HashFailureFailsTheCheckWithTheSystemError) {
    add("a.dat", "a");
    seams_.hash_file = [](const fs::path& path, base::hash::Algorithm algorithm) {
        // Looks for a file below a.dat, which is itself a file, so opening it fails. a.dat passes
        // the size check, and the error must reach the caller instead of counting as a difference.
        return core::hash::hash_file(path / "not-a-folder", algorithm);
    };
    for (bool full_scan : {false, true}) {
        auto result = check(full_scan);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), base::Error::from_os(vesnor::testing::os::error_codes().below_a_file).message());
    }
}

TEST_F(ClientCheck, NoGameFolderFailsBeforeAnyFileIsTouched) {
    add("a.dat", "a");
    // The job's settings have a folder only for the client it was created with, so the check stops
    // and asks for the Classic folder.
    job_.update_settings([](settings::LauncherSettings& s) { s.active_client = settings::ClientKind::Classic; });
    auto result = check(false);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "Сначала выберите папку клиента Classic в настройках.");
}

TEST_F(ClientCheck, StatusTextFollowsLanguageAndMirrorName) {
    add("a.dat", "a");
    job_.update_settings([](settings::LauncherSettings& s) { s.language = "ru"; });
    // Given a name, the status shows it with the surrounding blanks removed, where other tests see
    // the host of the address.
    job_.context.update_mirrors =
        std::make_shared<settings::UpdateMirrorList>(settings::UpdateMirrorList{{" Основной ", "https://cdn.example.net/vesnor/"}});
    EXPECT_TRUE(checked_paths(false).empty());
    EXPECT_EQ(job_.take_events().front(), "Status: Проверка с Основной: a.dat...");
}

TEST_F(ClientCheck, FullScanWithTheRealHasherStoresTheTimeReadFromTheHashedFile) {
    add("a.dat", std::string(70'000, 'a'));
    add("b.dat", "bbbb", false);
    add("c.dat", "cccc");
    manifest_.files.back().blake3 = base::hash::blake3_hex("CCCC");
    // Without a seam the check uses its own hasher. hashes_ no longer counts then, so this test
    // looks at the cache instead.
    seams_.hash_file = nullptr;
    EXPECT_THAT(checked_paths(true), ElementsAre("c.dat"));

    const auto cache = load_file_state_cache(cache_file(), kStart);
    // c.dat does not match its listed digest, so only the other two are stored.
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.at("a.dat").modified_unix_sec, static_cast<std::uint64_t>(kStart - kDay));
    EXPECT_EQ(cache.at("a.dat").sha256, base::hash::blake3_hex(std::string(70'000, 'a')));
    EXPECT_EQ(cache.at("b.dat").sha256, base::hash::sha256_hex("bbbb"));
    EXPECT_EQ(cache.at("b.dat").size, 4u);
}

// The file is replaced just after its last byte was read: the digest matches,
// but the cache must not vouch for the new bytes. It keeps the time read
// before hashing, so the next quick check hashes the file again and finds it.
TEST_F(ClientCheck, FileReplacedWhileHashedIsCheckedAgainNextTime) {
    add("a.dat", "good");
    add("b.dat", "also good");
    for (bool full_scan : {false, true}) {
        // Every round starts from the good file and without a cache, so nothing learnt in the
        // previous round can affect the result.
        write_file_text(game_dir() / "a.dat", "good");
        set_mtime(game_dir() / "a.dat", kStart - kDay);
        std::filesystem::remove(cache_file());
        seams_.hash_file = [](const fs::path& path, base::hash::Algorithm algorithm) {
            auto digest = core::hash::hash_file(path, algorithm);
            if (path.filename() == "a.dat") {
                // "evil" is as long as "good", so the size gives nothing away; only the new time
                // differs from the one read before hashing.
                write_file_text(path, "evil");
                set_mtime(path, kStart - 10);
            }
            return digest;
        };
        EXPECT_TRUE(checked_paths(full_scan).empty()) << full_scan;
        seams_.hash_file = nullptr;
        EXPECT_THAT(checked_paths(false), ElementsAre("a.dat")) << full_scan;
    }
}

// Six files with a wrong digest, numbers 1, 51, 101, 151, 201 and 251, and one missing file are to
// be found among 301. Files 7, 107 and 207 are the large ones with 1.5 MiB; the others have 100 to
// 399 bytes.
TEST_F(ClientCheck, FullScanSettlesEveryFileOnceWithStatusBeforeAndAfterHashing) {
    for (int i = 0; i < 300; ++i) {
        // A few files large enough to be reported without waiting for the batch.
        const std::size_t size = i % 100 == 7 ? (3u << 19) : 100u + static_cast<std::size_t>(i);
        add(fmt::format("many/{:03}.dat", i), std::string(size, static_cast<char>('a' + i % 26)));
        if (i % 50 == 1) manifest_.files.back().blake3.emplace(64, '0');
    }
    list("many/missing.dat", "gone");
    seams_.hash_file = nullptr;
    const auto result = checked_paths(true);
    EXPECT_THAT(result, ElementsAre("many/001.dat", "many/051.dat", "many/101.dat", "many/151.dat", "many/201.dat",
                                    "many/251.dat", "many/missing.dat"));

    std::map<std::string, int> statuses;
    std::vector<std::string> progress;
    for (const auto& e : job_.take_events()) {
        if (e.rfind("Status: Checking from cdn.example.net: ", 0) == 0) ++statuses[e];
        if (e.rfind("Progress: ", 0) == 0) progress.push_back(e);
    }
    ASSERT_EQ(statuses.size(), 301u);
    for (const auto& [text, count] : statuses) {
        // Two statuses for a file that is hashed, one before and one after; the missing file is
        // settled without hashing and gets one.
        EXPECT_EQ(count, text.find("missing") == std::string::npos ? 2 : 1) << text;
    }
    // One progress event per file, in rising order, the last at 100.
    ASSERT_EQ(progress.size(), 301u);
    for (std::size_t i = 0; i < progress.size(); ++i) {
        // The text is compared digit by digit, so this has to use the same float steps as the
        // check. The first file gives 1 / 301 * 100, about 0.33, and the limit keeps rounding from
        // passing 100.
        const float expected = static_cast<float>(i + 1) / 301.0f * 100.0f;
        EXPECT_EQ(progress[i], fmt::format("Progress: {}/0", std::min(expected, 100.0f))) << i;
    }
}

TEST_F(ClientCheck, CancelDuringAFullScanFailsItAtTheNextFileAndKeepsTheOldCache) {
    for (int i = 0; i < 100; ++i) add("f/" + std::to_string(i), "content " + std::to_string(i));
    seams_.hash_file = [this](const fs::path& path, base::hash::Algorithm algorithm) {
        // The increment is atomic, so exactly one call sees 5 and sets the flag.
        if (++hashes_ == 5) job_.context.cancel_requested.set();
        return core::hash::hash_file(path, algorithm);
    };
    auto result = check(true);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "Операция отменена");
    EXPECT_TRUE(result.error().is_cancelled());
    // Workers already busy with a file still finish it, so the count can pass 5 by a few but must
    // stay well short of all files.
    EXPECT_LT(hashes_, 100);
    EXPECT_FALSE(fs::exists(cache_file()));
}

TEST_F(ClientCheck, AbortingTheJobEndsAFullScanWhileFilesAreHashed) {
    for (int i = 0; i < 20; ++i) add("f/" + std::to_string(i), "content " + std::to_string(i));
    std::promise<void> started;
    // Several workers enter the hasher, but a promise may be fulfilled only once; exchange lets
    // just the first one do it.
    std::atomic<bool> first{true};
    std::promise<void> release;
    // Shared, because every worker waits for the same release.
    std::shared_future<void> released = release.get_future().share();
    seams_.hash_file = [&](const fs::path& path, base::hash::Algorithm algorithm) {
        if (first.exchange(false)) started.set_value();
        released.wait();
        return core::hash::hash_file(path, algorithm);
    };
    // Declared after the promises that the workers use, so it is destroyed before them.
    base::rt::Runtime runtime;
    auto task = runtime.spawn([&] { return full_check(controller::file_job(job_.context), manifest_, true, seams_); });
    // Aborting only after a worker has reached the hasher makes sure that a running scan is
    // aborted and not a task that has yet to start.
    started.get_future().wait();
    task.abort();
    // Hashing is not interrupted; once it goes on, the check still ends at its next wait.
    release.set_value();
    ASSERT_TRUE(task.wait_for(std::chrono::seconds(30)));
    auto joined = task.join();
    ASSERT_FALSE(joined.ok());
    // An aborted task carries the runtime's own text, unlike a check stopped by the cancel flag,
    // but both count as cancelled.
    EXPECT_EQ(joined.error().message(), base::rt::kTaskCancelledText);
    EXPECT_TRUE(joined.error().is_cancelled());
    EXPECT_FALSE(fs::exists(cache_file()));
}

// Many files on many workers, scanned again and again with the real hasher:
// every run settles every file once and remembers each in the cache.
TEST_F(ClientCheck, RepeatedFullScansOfManyFilesSettleEachFileOnce) {
    constexpr int kFiles = 1500;
    for (int i = 0; i < kFiles; ++i) {
        // Sizes run from 0 to 299 bytes, so empty files are included, and the two kinds of digest
        // alternate.
        add(fmt::format("d{}/{:04}.dat", i % 7, i), std::string(static_cast<std::size_t>(i % 300), 'x'), i % 2 == 0);
    }
    seams_.hash_file = nullptr;
    for (int round = 0; round < 4; ++round) {
        // 4, 8, 12 and 16 processors give 2, 4, 6 and 8 workers, so each round mixes the files
        // differently.
        seams_.processor_count = 4u + 4u * static_cast<unsigned>(round);
        EXPECT_TRUE(checked_paths(true).empty());
        std::size_t progress = 0;
        for (const auto& e : job_.take_events()) progress += e.rfind("Progress: ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(progress, static_cast<std::size_t>(kFiles));
        // A file lost or settled twice under the same path would show in this count or in the
        // progress count above.
        EXPECT_EQ(load_file_state_cache(cache_file(), kStart).size(), static_cast<std::size_t>(kFiles));
    }
}

TEST(HashFileTest, TaskReturnsEntryIndexAndDigestOrCancellation) {
    TempDir dir;
    write_file_text(dir.path() / "f", "abc");
    shared::FileEntry entry;
    entry.path = "f";
    base::rt::CancelFlag cancel;
    int hashed = 0;
    FileHasher counting = [&](const fs::path& path, base::hash::Algorithm algorithm) {
        ++hashed;
        return core::hash::hash_file(path, algorithm);
    };
    // The 7 is handed back unchanged, which lets a caller put results in order again, and false
    // selects SHA-256 rather than BLAKE3.
    auto done = hash_file_task(entry, dir.path() / "f", cancel, 7, false, counting);
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done->entry, entry);
    EXPECT_EQ(done->index, 7u);
    EXPECT_EQ(done->digest, base::hash::sha256_hex("abc"));

    cancel.set();
    auto cancelled = hash_file_task(entry, dir.path() / "f", cancel, 7, false, counting);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().message(), "Операция отменена");
    EXPECT_TRUE(cancelled.error().is_cancelled());
    // Still 1 from the first call: the flag is checked before the hasher is called.
    EXPECT_EQ(hashed, 1);
}

TEST(FullScanWorkersTest, CappedByProcessorsAndFiles) {
    // The rows sit on both sides of each step: up to 2 processors give 1 worker, 4 give 2, 8 give
    // 4, 12 give 6, 16 give 8, 24 give 10, and 12 is the most. A count of 0 is treated like 3 or
    // 4. There are never more workers than files, so 3 files get 3, but an empty list still gets
    // 1.
    const struct {
        std::size_t total;
        unsigned processors;
        std::size_t workers;
    } cases[] = {{100, 0, 2},  {100, 1, 1},  {100, 2, 1},   {100, 3, 2},   {100, 4, 2},  {100, 5, 4},
                 {100, 8, 4},  {100, 9, 6},  {100, 12, 6},  {100, 13, 8},  {100, 16, 8}, {100, 17, 10},
                 {100, 24, 10}, {100, 25, 12}, {100, 256, 12}, {3, 16, 3}, {0, 16, 1},  {1, 0, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(full_scan_worker_count(c.total, c.processors), c.workers) << c.total << " " << c.processors;
    }
}

}  // namespace
}  // namespace vesnor::files
