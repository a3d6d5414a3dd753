#include "platform/input_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_files.hpp"

namespace vesnor::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file_text;

void set_mtime(const fs::path& path, std::int64_t unix_seconds) {
    const auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

TEST(InputFile, ReadsTheContentAndTellsSizeAndTimeFromTheOpenFile) {
    TempDir tmp;
    const fs::path file = tmp.path() / "data.bin";
    std::string content(200'000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 253);
    write_file_text(file, content);
    set_mtime(file, 1'700'000'123);

    auto opened = InputFile::open(file);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    std::vector<std::uint8_t> block(65'536);
    std::string read;
    for (;;) {
        auto got = opened->read(block);
        ASSERT_TRUE(got.ok());
        if (*got == 0) break;
        read.append(reinterpret_cast<const char*>(block.data()), *got);
    }
    EXPECT_EQ(read, content);
    auto meta = opened->meta();
    ASSERT_TRUE(meta.ok());
    EXPECT_TRUE(meta->is_regular);
    EXPECT_EQ(meta->size, content.size());
    EXPECT_EQ(meta->modified_unix_sec, 1'700'000'123u);

    // The same answers by path, in one call.
    auto by_path = file_meta(file);
    ASSERT_TRUE(by_path.has_value());
    EXPECT_TRUE(by_path->is_regular);
    EXPECT_EQ(by_path->size, content.size());
    EXPECT_EQ(by_path->modified_unix_sec, 1'700'000'123u);
}

TEST(InputFile, TimesBefore1970AndThingsThatAreNotFiles) {
    TempDir tmp;
    const fs::path file = tmp.path() / "old.txt";
    write_file_text(file, "x");
    for (std::int64_t seconds : {std::int64_t{-1}, std::int64_t{-86'400 * 365}}) {
        set_mtime(file, seconds);
        EXPECT_EQ(file_meta(file)->modified_unix_sec, std::nullopt) << seconds;
        EXPECT_EQ(InputFile::open(file)->meta()->modified_unix_sec, std::nullopt) << seconds;
    }
    set_mtime(file, 0);
    EXPECT_EQ(file_meta(file)->modified_unix_sec, 0u);

    auto folder = file_meta(tmp.path());
    ASSERT_TRUE(folder.has_value());
    EXPECT_FALSE(folder->is_regular);
    EXPECT_FALSE(file_meta(tmp.path() / "missing").has_value());

    auto missing = InputFile::open(tmp.path() / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), Error::from_os(ENOENT).message());
    // A folder opens but cannot be read: the system error of the read.
    auto opened_folder = InputFile::open(tmp.path());
    ASSERT_TRUE(opened_folder.ok());
    std::vector<std::uint8_t> block(16);
    auto read = opened_folder->read(block);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), Error::from_os(EISDIR).message());
}

}  // namespace
}  // namespace vesnor::platform
