/*
 * Checks that a program file can be replaced while it is held open, as a running one would be, and
 * that failures leave it unchanged. The new content is copied in, so the downloaded file remains.
 * A separate call afterwards removes whatever the replacement left beside the program, and has to
 * come after the old file is released.
 */
#include "platform/exe_replace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/system_facts.hpp"
#include "support/test_files.hpp"

namespace vesnor::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file_text;
using testing::TempDir;
using testing::write_file_text;

// Sorted, since the iterator's order is not fixed and the tests compare whole listings.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ExeReplace, NewContentWithTheOldModeWhileTheOldImageStaysReadable) {
    TempDir dir;
    const fs::path exe = dir.path() / "bin" / "Launcher";
    const fs::path fresh = dir.path() / "Launcher.download";
    write_file_text(exe, "old program");
    write_file_text(fresh, "new program, longer");
    // The two modes differ, so the check below can tell whether the result kept 0750 from the old
    // program or took 0600 from the new file.
    fs::permissions(exe, fs::perms(0750), fs::perm_options::replace);
    fs::permissions(fresh, fs::perms(0600), fs::perm_options::replace);
    {
        // Opened before the replacement and held to the end of this block, in place of a running
        // program.
        const testing::os::HeldFile running(exe);
        ASSERT_TRUE(running.is_open());

        ASSERT_TRUE(replace_running_executable(fresh, exe).ok());

        EXPECT_EQ(read_file_text(exe), "new program, longer");
        if (testing::os::has_posix_modes()) {
            EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0750));
        }
        EXPECT_EQ(read_file_text(fresh), "new program, longer") << "the new file stays";
        // The old text must still be readable through the open handle, so the old file may not be
        // overwritten in place.
        EXPECT_EQ(running.read_start(32), "old program");
    }
    // What the replacement left beside the program goes once it no longer
    // runs (Linux leaves nothing).
    remove_replaced_executable(exe);
    EXPECT_EQ(names_in(exe.parent_path()), std::vector<std::string>{"Launcher"}) << "no sibling is left";
}

TEST(ExeReplace, FailuresLeaveTheTargetAndNoSibling) {
    TempDir dir;
    const fs::path exe = dir.path() / "Launcher";
    const fs::path fresh = dir.path() / "new";
    write_file_text(fresh, "new");

    // No program at the path yet.
    auto missing = replace_running_executable(fresh, exe);
    ASSERT_FALSE(missing.ok());
    // Error 2 means "file not found" on both Linux and Windows, so one text serves for both.
    EXPECT_NE(missing.error().message().find("(os error 2)"), std::string::npos) << missing.error().message();

    // No new file.
    write_file_text(exe, "old");
    auto no_source = replace_running_executable(dir.path() / "absent", exe);
    ASSERT_FALSE(no_source.ok());
    EXPECT_EQ(read_file_text(exe), "old");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Launcher", "new"}));

    // A folder stands where the sibling would be written.
    fs::create_directories(dir.path() / "Launcher.new" / "inside");
    // The folder is not empty and is not the updater's own, so the call must fail and leave its
    // content there.
    EXPECT_FALSE(replace_running_executable(fresh, exe).ok());
    EXPECT_EQ(read_file_text(exe), "old");
    EXPECT_TRUE(fs::is_directory(dir.path() / "Launcher.new" / "inside"));
}

TEST(ExeReplace, SyncFileFlushesAnExistingFileAndNamesTheSystemError) {
    TempDir dir;
    const fs::path file = dir.write("data.bin", "bytes");
    // Flushing must work on a file that is already written and closed, and must not create a
    // missing one but report it.
    EXPECT_TRUE(sync_file(file).ok());
    auto missing = sync_file(dir.path() / "absent");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message().find("(os error 2)"), std::string::npos) << missing.error().message();
}

}  // namespace
}  // namespace vesnor::platform
