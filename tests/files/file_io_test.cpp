#include "files/file_io.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_files.hpp"

namespace vesnor::files::fileio {
namespace {

namespace fs = std::filesystem;
using vesnor::testing::read_file_text;
using vesnor::testing::TempDir;

// Each write, and what the file and the buffer hold right after it.
struct Step {
    std::string bytes;
    std::uintmax_t on_disk;
    std::size_t buffered;
};

// A piece at least as large as the buffer goes to the file at once when
// nothing waits before it; smaller ones wait in the buffer until it is full.
TEST(StreamFileWrites, PiecesAsLargeAsTheBufferGoStraightToTheFile) {
    struct Case {
        const char* name;
        std::size_t buffer_size;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"buffered",
         16,
         {{std::string(16, 'a'), 16, 0},
          {std::string(5, 'b'), 16, 5},
          {std::string(20, 'c'), 41, 0},
          {std::string(3, 'd'), 41, 3},
          {std::string(14, 'e'), 44, 14},
          {"", 44, 14},
          {std::string(2, 'f'), 44, 16},
          {"g", 60, 1}}},
        {"unbuffered", 0, {{"x", 1, 0}, {"", 1, 0}, {std::string(40, 'y'), 41, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path path = tmp.path() / "out";
        auto file = StreamFile::open(path, OpenMode::CreateTruncate, c.buffer_size);
        ASSERT_TRUE(file) << file.error().chain();
        std::string all;
        for (const Step& step : c.steps) {
            ASSERT_TRUE(file->write_all(step.bytes));
            all += step.bytes;
            EXPECT_EQ(fs::file_size(path), step.on_disk) << step.bytes;
            EXPECT_EQ(file->buffered(), step.buffered) << step.bytes;
        }
        ASSERT_TRUE(file->close());
        EXPECT_EQ(read_file_text(path), all);
    }
}

// A file without a name shows nowhere in its folder until it is linked, and
// then whole; a name already there is refused and keeps what it had.
TEST(StreamFileUnnamed, AppearsOnlyWhenLinkedAndNeverOverAnotherFile) {
    TempDir tmp;
    auto file = StreamFile::open_unnamed_for(tmp.path() / "file.bin", 16);
    if (!file) GTEST_SKIP() << "no unnamed files here: " << file.error().chain();
    ASSERT_TRUE(file->write_all("whole body, buffered in part"));
    EXPECT_TRUE(fs::is_empty(tmp.path()));

    std::ofstream(tmp.path() / "taken") << "kept";
    EXPECT_FALSE(file->link_as(tmp.path() / "taken"));
    EXPECT_EQ(read_file_text(tmp.path() / "taken"), "kept");

    ASSERT_TRUE(file->link_as(tmp.path() / "file.bin"));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(read_file_text(tmp.path() / "file.bin"), "whole body, buffered in part");

    auto dropped = StreamFile::open_unnamed_for(tmp.path() / "dropped.bin", 0);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->write_all("never linked"));
    ASSERT_TRUE(dropped->close());
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);

    EXPECT_FALSE(StreamFile::open_unnamed_for(tmp.path() / "missing" / "file.bin", 0)) << "no such folder";
}

}  // namespace
}  // namespace vesnor::files::fileio
