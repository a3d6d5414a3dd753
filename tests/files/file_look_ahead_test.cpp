#include "files/file_look_ahead.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/test_files.hpp"

namespace vesnor::files {
namespace {

namespace fs = std::filesystem;
using vesnor::testing::TempDir;
using vesnor::testing::write_file_text;

bool same(const LookedAtFile& a, const LookedAtFile& b) {
    const bool same_meta = a.meta.has_value() == b.meta.has_value() &&
                           (!a.meta || (a.meta->size == b.meta->size && a.meta->modified == b.meta->modified));
    return a.local == b.local && a.preserved == b.preserved && same_meta;
}

// A client of many entries, most of them listed but absent (a failed lookup
// is as good a lookup as any), with every kind of entry scattered through it.
struct ManyEntries {
    TempDir dir;
    std::vector<shared::FileEntry> files;

    explicit ManyEntries(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            shared::FileEntry entry;
            entry.path = fmt::format("d{}/f{}.dat", i / 100, i);
            if (i % 97 == 0) write_file_text(game() / entry.path, std::string(i % 13, 'x'));
            if (i % 389 == 5) entry.path = fmt::format("d{}/Option.ini", i);
            if (i % 389 == 5) write_file_text(game() / entry.path, "player's own");
            if (i % 211 == 3) entry.force = true;
            if (i % 1009 == 8) entry.path = "../outside.dat";
            files.push_back(std::move(entry));
        }
    }
    fs::path game() const { return dir.path() / "game"; }
};

// Whatever the number of tasks, and past the window the tasks may run ahead,
// each file comes back as the check would have worked it out itself, and a
// refused path is left to the check.
TEST(FileLookAhead, GivesEachFileAsWorkedOutOnTheSpot) {
    ManyEntries client(9000);
    for (unsigned processors : {1u, 16u}) {
        base::rt::Runtime runtime;
        FileLookAhead ahead(runtime, client.game(), client.files, processors);
        platform::FolderReader reader;
        std::size_t preserved = 0, with_meta = 0, refused = 0;
        for (std::size_t i = 0; i < client.files.size(); ++i) {
            const LookedAtFile* taken = ahead.take(i);
            const auto here = look_at_file(client.game(), client.files[i], reader);
            ASSERT_EQ(taken != nullptr, here.ok()) << i;
            if (!taken) {
                ++refused;
                continue;
            }
            ASSERT_TRUE(same(*taken, *here)) << client.files[i].path;
            preserved += taken->preserved ? 1 : 0;
            with_meta += taken->meta ? 1 : 0;
        }
        EXPECT_EQ(refused, 9u);
        EXPECT_EQ(preserved, 24u);
        EXPECT_EQ(with_meta, 93u);
    }
}

// A check that ends early (failed, cancelled) drops the look-ahead while its
// tasks wait for room: they end, and nothing waits for the files not taken.
TEST(FileLookAhead, EndsWhileTheCheckStopsHalfWay) {
    ManyEntries client(20000);
    base::rt::Runtime runtime;
    for (std::size_t taken : {0u, 1u, 5000u}) {
        FileLookAhead ahead(runtime, client.game(), client.files, 8);
        for (std::size_t i = 0; i < taken; ++i) (void)ahead.take(i);
    }
}

}  // namespace
}  // namespace vesnor::files
