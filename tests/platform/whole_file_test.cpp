// New files that appear under their names only whole (Linux's unnamed files).

#include "platform/whole_file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/atomic_file.hpp"
#include "support/test_files.hpp"

namespace vesnor::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(WholeFile, AnUnnamedFileIsLinkedOnceUnderAFreeNameAndRefusedElsewhere) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "in");
    // Occupies a name, so that one case can show an existing file is not replaced.
    ASSERT_EQ(write_whole_new_file(tmp.path() / "in" / "taken", "old"), WholeFile::Written);

    struct Case {
        const char* what;
        fs::path name;
        int error;  // 0: linked
    };
    const Case cases[] = {
        {"a free name", tmp.path() / "in" / "new", 0},
        {"a name already there", tmp.path() / "in" / "taken", EEXIST},
        {"a missing folder", tmp.path() / "missing" / "new", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs its own unnamed file. The path given only selects the folder; no file
        // called "unnamed" appears.
        auto fd = open_unnamed_file_beside(tmp.path() / "in" / "unnamed");
        ASSERT_TRUE(fd.ok());
        ASSERT_EQ(::write(*fd, "bytes", 5), 5);
        // The result is kept and the descriptor closed before any check, because a failed ASSERT
        // leaves the function at once.
        const base::Status linked = link_unnamed_file(*fd, c.name);
        ::close(*fd);
        if (c.error == 0) {
            EXPECT_TRUE(linked.ok()) << linked.error().message();
            EXPECT_EQ(read_file_bytes(c.name), "bytes");
        } else {
            ASSERT_FALSE(linked.ok());
            EXPECT_EQ(linked.error().os_code(), c.error);
        }
    }
    // Neither refusal touched what was there; the new file was linked only once.
    EXPECT_EQ(read_file_bytes(tmp.path() / "in" / "taken"), "old");
    // Linking does not create the folders it lacks.
    EXPECT_FALSE(fs::exists(tmp.path() / "missing"));
    // Just "taken" and "new" remain: the files whose link was refused vanished when their
    // descriptors were closed.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path() / "in"), fs::directory_iterator()), 2);
}

// The folder an open unnamed file lies in, as the system names it.
fs::path folder_of_unnamed(int fd) {
    std::error_code ec;
    // The last part of the link's text is the file's made-up name, so its parent is the folder. An
    // error gives an empty path, which fails the comparison.
    const fs::path where = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);  // "<folder>/#<n> (deleted)"
    return ec ? fs::path() : where.parent_path();
}

TEST(WholeFile, AnUnnamedFileBesideAPathLiesInTheFolderItsParentPathNames) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "in" / "sub");
    // The system reports the folder with symbolic links resolved, so the expected one is resolved
    // too.
    const fs::path in = fs::canonical(tmp.path() / "in");
    // Paths are joined as plain text to keep double and trailing slashes exactly as written.
    const std::string base = tmp.path().string();
    struct Case {
        std::string path;
        fs::path folder;
    };
    // A trailing slash leaves the file name empty, so the parent of in/sub/ is in/sub and not in.
    const Case cases[] = {
        {base + "/in/name", in},
        {base + "/in//name", in},
        {base + "/in/sub/", in / "sub"},
        {base + "/in/sub//", in / "sub"},
        {base + "/in/sub/../name", in},
        {base + "//in/./name", in},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(fs::canonical(fs::path(c.path).parent_path()), c.folder) << "the table agrees with parent_path";
        auto fd = open_unnamed_file_beside(c.path);
        ASSERT_TRUE(fd.ok()) << fd.error().message();
        EXPECT_EQ(folder_of_unnamed(*fd), c.folder);
        ::close(*fd);
    }
    // A missing folder is reported when the file is opened, before there is anything to link.
    auto missing = open_unnamed_file_beside(tmp.path() / "missing" / "name");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().os_code(), ENOENT);
}

// A missing folder and a taken name give different results, so a caller can create the folder and
// try again. The refused write leaves the first contents in place.
TEST(WholeFile, AWholeNewFileNamesAMissingFolder) {
    TempDir tmp;
    EXPECT_EQ(write_whole_new_file(tmp.path() / "missing" / "file", "bytes"), WholeFile::NoFolder);
    EXPECT_EQ(write_whole_new_file(tmp.path() / "file", "bytes"), WholeFile::Written);
    EXPECT_EQ(write_whole_new_file(tmp.path() / "file", "other"), WholeFile::NotWritten);
    EXPECT_EQ(read_file_bytes(tmp.path() / "file"), "bytes");
}

}  // namespace
}  // namespace vesnor::platform
