#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_files.hpp"

namespace vesnor::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(AtomicFile, WritesAndReplacesWholeFiles) {
    TempDir tmp;
    fs::path file = tmp.path() / "state.json";
    const std::string binary("a\0b\xff\n", 5);

    ASSERT_TRUE(replace_file_durably(file, binary).ok());
    EXPECT_EQ(read_file_bytes(file), binary);

    ASSERT_TRUE(replace_file_durably(file, "second").ok());
    EXPECT_EQ(read_file_bytes(file), "second");

    ASSERT_TRUE(replace_file_durably(file, "").ok());
    EXPECT_EQ(read_file_bytes(file), "");
    EXPECT_FALSE(fs::exists(sibling_temp_path(file)));
    EXPECT_EQ(sibling_temp_path(file), tmp.path() / "state.json.tmp");
}

TEST(AtomicFile, LargeContentArrivesWhole) {
    TempDir tmp;
    fs::path file = tmp.path() / "big.bin";
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    ASSERT_TRUE(replace_file_durably(file, bytes).ok());
    EXPECT_EQ(read_file_bytes(file), bytes);
}

TEST(AtomicFile, ExplicitTemporaryName) {
    TempDir tmp;
    fs::path file = tmp.path() / "a.toml";
    fs::path temp = tmp.path() / "a.toml.next";
    ASSERT_TRUE(replace_file_durably(file, temp, "x = 1\n").ok());
    EXPECT_EQ(read_file_bytes(file), "x = 1\n");
    EXPECT_FALSE(fs::exists(temp));
}

TEST(AtomicFile, FailedRenameLeavesTargetAndRemovesTemporary) {
    TempDir tmp;
    fs::path target = tmp.path() / "taken";
    fs::create_directories(target / "inside");  // a folder holds the name

    Status written = replace_file_durably(target, "data");

    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_FALSE(fs::exists(sibling_temp_path(target)));
}

TEST(AtomicFile, TemporaryThatCannotBeOpenedIsNotOursToDelete) {
    TempDir tmp;
    fs::path target = tmp.path() / "settings.toml";
    ASSERT_TRUE(replace_file_durably(target, "old").ok());
    fs::create_directories(sibling_temp_path(target) / "inside");

    Status written = replace_file_durably(target, "new");

    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "Is a directory (os error 21)");
    EXPECT_EQ(read_file_bytes(target), "old");
    EXPECT_TRUE(fs::is_directory(sibling_temp_path(target) / "inside"));
}

TEST(AtomicFile, MissingFolderAndMissingFile) {
    TempDir tmp;
    Status written = replace_file_durably(tmp.path() / "no" / "file", "x");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().os_code(), ENOENT);
    EXPECT_FALSE(fs::exists(tmp.path() / "no"));
    EXPECT_EQ(read_file_bytes(tmp.path() / "absent"), std::nullopt);
    EXPECT_EQ(read_file_bytes(tmp.path()), std::nullopt);  // a folder is no file
}

TEST(AtomicFile, ReadsFilesWhoseSizeTheSystemDoesNotKnow) {
    // Files under /proc report size 0 and still have content.
    auto status = read_file("/proc/self/status");
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_NE(status->find("Name:"), std::string::npos);
    TempDir tmp;
    auto folder = read_file(tmp.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().message(), Error::from_os(EISDIR).message());
}

}  // namespace
}  // namespace vesnor::platform
