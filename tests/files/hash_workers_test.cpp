#include "files/hash_workers.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/hash.hpp"
#include "core/hash_file.hpp"
#include "support/test_files.hpp"

namespace vesnor::files {
namespace {

namespace fs = std::filesystem;
using vesnor::testing::TempDir;
using vesnor::testing::write_file_text;

// Files of many sizes, a few past the size whose result wakes the check at once.
struct Folder {
    TempDir dir;
    std::vector<std::string> contents;

    explicit Folder(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t size = i % 97 == 5 ? (1u << 20) + i : i * 37 % 5000;
            contents.push_back(std::string(size, static_cast<char>('a' + i % 26)));
            write_file_text(path(i), contents.back());
        }
    }
    fs::path path(std::size_t i) const { return dir.path() / fmt::format("{:05}.dat", i); }
};

std::vector<HashJob> jobs_for(const Folder& folder) {
    std::vector<HashJob> jobs;
    for (std::size_t i = 0; i < folder.contents.size(); ++i) {
        jobs.push_back(
            HashJob{i, folder.path(i).native(), i % 3 != 0, LocalMeta{folder.contents[i].size(), 1'600'000'000 + i}});
    }
    return jobs;
}

// Hands the jobs out in uneven batches and collects until every one came back.
std::vector<HashOutcome> run_all(HashWorkers& workers, std::vector<HashJob> jobs) {
    std::vector<HashOutcome> all;
    std::vector<HashOutcome> collected;
    std::size_t handed = 0;
    while (all.size() < jobs.size()) {
        std::vector<HashJob> batch;
        for (std::size_t n = 0; n < 1 + handed % 41 && handed < jobs.size(); ++n) batch.push_back(jobs[handed++]);
        workers.hand_out(batch);
        EXPECT_TRUE(batch.empty());
        const std::size_t waiting = handed - all.size();
        if (waiting == 0) continue;
        workers.collect(std::min<std::size_t>(waiting, 16), collected);
        for (auto& outcome : collected) all.push_back(std::move(outcome));
    }
    return all;
}

TEST(HashWorkersTest, ManyFilesOnManyWorkersComeBackOnceEachWithTheirDigestAndMetadata) {
    Folder folder(600);
    base::rt::Runtime runtime;
    // Repeated, with the queue and result slots reused: the shape that once lost a job's path.
    for (int round = 0; round < 6; ++round) {
        HashWorkers workers(runtime, 2 + static_cast<std::size_t>(round), base::rt::CancelFlag(), {});
        auto outcomes = run_all(workers, jobs_for(folder));
        ASSERT_EQ(outcomes.size(), folder.contents.size());
        std::vector<int> seen(folder.contents.size(), 0);
        for (auto& outcome : outcomes) {
            ASSERT_LT(outcome.index, seen.size());
            ++seen[outcome.index];
            ASSERT_TRUE(outcome.digest.ok()) << outcome.digest.error().message();
            const std::string& content = folder.contents[outcome.index];
            const std::string expected =
                outcome.index % 3 != 0 ? base::hash::blake3_hex(content) : base::hash::sha256_hex(content);
            EXPECT_EQ(*outcome.digest, expected) << outcome.index;
            EXPECT_EQ(outcome.meta.size, content.size());
            EXPECT_EQ(outcome.meta.modified, 1'600'000'000 + outcome.index);
        }
        for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << i;
    }
}

TEST(HashWorkersTest, ErrorsAndCancellationComeBackAsResults) {
    Folder folder(3);
    base::rt::Runtime runtime;
    base::rt::CancelFlag cancel;
    std::vector<HashJob> jobs = {{0, folder.path(0), true, {}}, {1, folder.dir.path() / "missing", true, {}}};
    {
        HashWorkers workers(runtime, 2, cancel, {});
        auto outcomes = run_all(workers, jobs);
        ASSERT_EQ(outcomes.size(), 2u);
        for (auto& outcome : outcomes) {
            if (outcome.index == 0) {
                EXPECT_TRUE(outcome.digest.ok());
            } else {
                ASSERT_FALSE(outcome.digest.ok());
                EXPECT_EQ(outcome.digest.error().message(),
                          core::hash::hash_file(platform::native_path(jobs[1].local), base::hash::Algorithm::Blake3).error().message());
            }
        }
    }
    cancel.set();
    std::atomic<int> hashed{0};
    HashWorkers workers(runtime, 2, cancel, [&](const fs::path& path, base::hash::Algorithm algorithm) {
        ++hashed;
        return core::hash::hash_file(path, algorithm);
    });
    for (auto& outcome : run_all(workers, jobs)) {
        ASSERT_FALSE(outcome.digest.ok());
        EXPECT_EQ(outcome.digest.error().message(), "Операция отменена");
        EXPECT_TRUE(outcome.digest.error().is_cancelled());
    }
    EXPECT_EQ(hashed, 0);
}

TEST(HashWorkersTest, SeamHasherReplacesTheHashing) {
    Folder folder(4);
    base::rt::Runtime runtime;
    HashWorkers workers(runtime, 3, base::rt::CancelFlag(), [](const fs::path& path, base::hash::Algorithm) {
        return base::Result<std::string>(path.filename().string());
    });
    auto outcomes = run_all(workers, jobs_for(folder));
    ASSERT_EQ(outcomes.size(), 4u);
    for (auto& outcome : outcomes) {
        EXPECT_EQ(*outcome.digest, folder.path(outcome.index).filename().string());
    }
}

// The owner may hold what the hasher refers to: the pool's end waits for the
// file in hand.
TEST(HashWorkersTest, EndingThePoolWaitsForTheFileInHand) {
    Folder folder(50);
    base::rt::Runtime runtime;
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> order;
    auto workers = std::make_unique<HashWorkers>(runtime, 1, base::rt::CancelFlag(), [&](const fs::path& path, base::hash::Algorithm algorithm) {
        {
            std::lock_guard lock(mutex);
            if (order.empty()) started.set_value();
            order.push_back("hashing");
        }
        released.wait();
        {
            std::lock_guard lock(mutex);
            order.push_back("hashed");
        }
        return core::hash::hash_file(path, algorithm);
    });
    auto jobs = jobs_for(folder);
    workers->hand_out(jobs);
    started.get_future().wait();
    std::thread ender([&] {
        workers.reset();
        std::lock_guard lock(mutex);
        order.push_back("ended");
    });
    release.set_value();
    ender.join();
    // Every file taken was hashed to its end before the pool's end returned.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order.back(), "ended");
    EXPECT_EQ(std::count(order.begin(), order.end(), "hashing"), std::count(order.begin(), order.end(), "hashed"));
    EXPECT_EQ(order[order.size() - 2], "hashed");
}

// An abort of the task that owns the pool ends its wait for results; the pool
// still waits for its workers while the abort unwinds.
TEST(HashWorkersTest, AbortOfTheOwnerEndsItsWaitForResults) {
    Folder folder(20);
    base::rt::Runtime runtime;
    std::promise<void> started;
    std::atomic<bool> first{true};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> finished{0};
    auto owner = runtime.spawn([&] {
        HashWorkers workers(runtime, 2, base::rt::CancelFlag(), [&](const fs::path& path, base::hash::Algorithm algorithm) {
            if (first.exchange(false)) started.set_value();
            released.wait();
            ++finished;
            return core::hash::hash_file(path, algorithm);
        });
        auto jobs = jobs_for(folder);
        workers.hand_out(jobs);
        std::vector<HashOutcome> collected;
        workers.collect(20, collected);
        return 1;
    });
    started.get_future().wait();
    owner.abort();
    release.set_value();
    auto joined = owner.join();
    ASSERT_FALSE(joined.ok());
    EXPECT_EQ(joined.error().message(), base::rt::kTaskCancelledText);
    EXPECT_TRUE(joined.error().is_cancelled());
    const int at_end = finished;
    EXPECT_GE(at_end, 1);
    EXPECT_LE(at_end, 20);
}

// Large files are hashed in pieces on several threads: at every awkward size
// the digest is the one-pass BLAKE3 digest, and SHA-256 files are streamed as before.
TEST(HashWorkersTest, FilesHashedInPiecesGiveTheOnePassDigestAtEveryAwkwardSize) {
    const std::size_t sizes[] = {0, 1, 1023, 1024, 1025, 2048, 4095, 4096, 4097, 8191, 8192, 8193, 12289,
                                 65536, 65537, 131071, 131072, 131073, 262145, (5u << 20) + 3, 7u << 20};
    TempDir dir;
    std::vector<std::string> contents;
    std::vector<HashJob> jobs;
    for (std::size_t i = 0; i < std::size(sizes) * 2; ++i) {
        std::string content(sizes[i / 2], '\0');
        for (std::size_t b = 0; b < content.size(); ++b) content[b] = static_cast<char>((b * 131 + i) % 251);
        const fs::path path = dir.path() / fmt::format("{:03}.dat", i);
        write_file_text(path, content);
        jobs.push_back(HashJob{i, path.native(), i % 2 == 0, LocalMeta{content.size(), 1'600'000'000}});
        contents.push_back(std::move(content));
    }
    base::rt::Runtime runtime;
    // Pieces of one read block and of several (read 64 KiB at a time).
    for (const PieceSharing sharing : {PieceSharing{0, 4096}, PieceSharing{3, 4096}, PieceSharing{2, 131072}}) {
        const std::size_t helpers = sharing.helpers;
        HashWorkers workers(runtime, 2, base::rt::CancelFlag(), {}, sharing);
        auto outcomes = run_all(workers, jobs);
        ASSERT_EQ(outcomes.size(), jobs.size());
        for (auto& outcome : outcomes) {
            ASSERT_TRUE(outcome.digest.ok()) << outcome.digest.error().message();
            const std::string& content = contents[outcome.index];
            EXPECT_EQ(*outcome.digest,
                      outcome.index % 2 == 0 ? base::hash::blake3_hex(content) : base::hash::sha256_hex(content))
                << "size " << content.size() << ", helpers " << helpers << ", piece " << sharing.piece_bytes;
        }
    }
}

// A file whose size changed after it was read is hashed as it is when read,
// as a stream would hash it.
TEST(HashWorkersTest, AFileThatChangedSizeIsHashedAsItIsNow) {
    TempDir dir;
    const std::string content(50'000, 'x');
    const fs::path path = dir.path() / "changed.dat";
    write_file_text(path, content);
    base::rt::Runtime runtime;
    HashWorkers workers(runtime, 1, base::rt::CancelFlag(), {}, PieceSharing{2, 4096});
    // Read as shorter (the file grew since) and as longer (it shrank).
    auto outcomes = run_all(workers, {HashJob{0, path.native(), true, LocalMeta{20'000, 1}},
                                      HashJob{1, path.native(), true, LocalMeta{90'000, 1}}});
    ASSERT_EQ(outcomes.size(), 2u);
    for (auto& outcome : outcomes) {
        ASSERT_TRUE(outcome.digest.ok()) << outcome.digest.error().message();
        EXPECT_EQ(*outcome.digest, base::hash::blake3_hex(content)) << outcome.index;
    }
}

// A file read in one stream (smaller than a piece) whose size changed after
// the check saw it is hashed as it is now: a read that stops short at the size
// seen ends the file only when it is the end.
TEST(HashWorkersTest, AStreamedFileThatChangedSizeIsHashedAsItIsNow) {
    constexpr std::size_t kBlock = 64 * 1024;
    const std::size_t sizes[] = {0, 1, 16384, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 5};
    TempDir dir;
    std::vector<std::string> contents;
    std::vector<HashJob> jobs;
    for (const std::size_t size : sizes) {
        std::string content(size, '\0');
        for (std::size_t b = 0; b < size; ++b) content[b] = static_cast<char>((b * 131 + size) % 251);
        const fs::path path = dir.path() / fmt::format("{}.dat", size);
        write_file_text(path, content);
        // Seen as it is, as shorter (it grew since), as longer (it shrank), at a block's end, empty.
        for (const std::size_t seen : {size, size > 0 ? size - 1 : 0, size + 1, kBlock, std::size_t{0}}) {
            for (const bool blake3 : {true, false}) {
                jobs.push_back(HashJob{jobs.size(), path.native(), blake3, LocalMeta{seen, 1}});
                contents.push_back(content);
            }
        }
    }
    base::rt::Runtime runtime;
    HashWorkers workers(runtime, 2, base::rt::CancelFlag(), {});
    auto outcomes = run_all(workers, jobs);
    ASSERT_EQ(outcomes.size(), jobs.size());
    for (auto& outcome : outcomes) {
        ASSERT_TRUE(outcome.digest.ok()) << outcome.digest.error().message();
        const HashJob& job = jobs[outcome.index];
        const std::string& content = contents[outcome.index];
        EXPECT_EQ(*outcome.digest, job.blake3 ? base::hash::blake3_hex(content) : base::hash::sha256_hex(content))
            << "size " << content.size() << ", seen " << job.meta.size;
    }
}

}  // namespace
}  // namespace vesnor::files
