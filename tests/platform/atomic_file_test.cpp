/*
 * Checks that a save reaches its target as a whole file through a temporary one beside it, and
 * that a failed save leaves the target as it was. Each test that touches the disk works in its own
 * temporary folder and compares contents, and often the folder's full listing, so a leftover
 * temporary shows up. Expected error numbers and the reasons to skip a case come from the system
 * support helpers.
 */
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/system_facts.hpp"
#include "support/test_files.hpp"

namespace vesnor::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
const testing::os::ErrorCodes& codes = testing::os::error_codes();

// Sorted because a directory iterator gives names in no fixed order. Tests can then compare the
// whole list and notice an extra file.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFile, WritesAndReplacesWholeFiles) {
    TempDir tmp;
    fs::path file = tmp.path() / "state.json";
    // The length is given because the text holds a zero byte; without it the string would end
    // after "a".
    const std::string binary("a\0b\xff\n", 5);

    ASSERT_TRUE(replace_file_durably(file, binary).ok());
    EXPECT_EQ(read_file_bytes(file), binary);

    ASSERT_TRUE(replace_file_durably(file, "second").ok());
    EXPECT_EQ(read_file_bytes(file), "second");

    // Empty content must leave a file of zero bytes. Reading it gives an empty string, whereas a
    // missing file gives nullopt.
    ASSERT_TRUE(replace_file_durably(file, "").ok());
    EXPECT_EQ(read_file_bytes(file), "");
    EXPECT_EQ(folder_names(tmp.path()), std::vector<std::string>{"state.json"}) << "no temporary stays";
}

TEST(AtomicFile, EveryReplacementHasATemporaryNameOfItsOwn) {
    const fs::path target = fs::path("dir") / "settings.toml";
    const fs::path a = sibling_temp_path(target);
    // Neither call creates a file, so the second name must differ without the first one being
    // present on disk.
    const fs::path b = sibling_temp_path(target);
    EXPECT_NE(a, b);
    for (const fs::path& temp : {a, b}) {
        const std::string name = temp.filename().string();
        EXPECT_EQ(temp.parent_path(), target.parent_path());
        EXPECT_TRUE(name.starts_with("settings.toml.") && name.ends_with(".tmp")) << name;
        // The name is 14 characters of "settings.toml.", 16 that make it unique and 4 of ".tmp",
        // 34 in all.
        EXPECT_EQ(name.size(), std::string("settings.toml.").size() + 16 + 4) << name;
    }
}

TEST(AtomicFile, ConcurrentWritersNeverShareATemporaryFile) {
    // Two launchers saving one file: every save succeeds and the file is always one whole save.
    TempDir tmp;
    const fs::path file = tmp.path() / "settings.toml";
    // The two contents differ in letter and length, so a mixed, cut or overlaid file equals
    // neither. Writing a over b in place, for example, would leave 100000 bytes of b at the end.
    const std::string a(200000, 'a');
    const std::string b(300000, 'b');
    // The file exists before the threads start, so the reader below may count a failed read as an
    // error.
    ASSERT_TRUE(replace_file_durably(file, a).ok());
    constexpr int kSaves = 60;
    std::atomic<int> writers_left{2};
    std::atomic<int> failures{0};
    std::atomic<int> first_error{0};
    auto writer = [&](const std::string& bytes) {
        for (int i = 0; i < kSaves; ++i) {
            if (base::Status saved = replace_file_durably(file, bytes); !saved) {
                ++failures;
                int none = 0;
                // Stores a code only while first_error is still 0, so later failures do not
                // replace it. A failed exchange writes the current value into none, which is why
                // none is made anew each time.
                first_error.compare_exchange_strong(none, saved.error().os_code());
            }
        }
        --writers_left;
    };
    // std::thread copies its arguments; std::cref passes the strings by reference, and both
    // outlive the threads because of the joins below.
    std::thread first(writer, std::cref(a));
    std::thread second(writer, std::cref(b));
    int torn = 0;
    // Reads for as long as a writer is at work. A read that fails counts as torn too, since the
    // name must never be without a file.
    while (writers_left.load() > 0) {
        auto seen = read_file_bytes(file);
        if (!seen || (*seen != a && *seen != b)) ++torn;
    }
    first.join();
    second.join();
    EXPECT_EQ(torn, 0);
    auto last = read_file_bytes(file);
    EXPECT_TRUE(last == a || last == b);
    EXPECT_EQ(folder_names(tmp.path()), std::vector<std::string>{"settings.toml"}) << "no temporary stays";
    // Refused saves are excused only where the system gives a reason for that error code. The
    // checks for torn content and leftover files have already run by then, so the skip does not
    // hide them.
    if (failures > 0) {
        if (auto why = testing::os::replace_of_open_file_refused_reason(first_error)) {
            GTEST_SKIP() << *why << "; " << failures << " of " << 2 * kSaves << " saves were refused";
        }
    }
    EXPECT_EQ(failures.load(), 0) << "first error " << first_error;
}

TEST(AtomicFile, LargeContentArrivesWhole) {
    TempDir tmp;
    fs::path file = tmp.path() / "big.bin";
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    // The pattern repeats every 251 bytes, which does not line up with blocks of a power of two.
    // Byte 4096 is 189 while byte 0 is 0, so a block that is repeated or misplaced changes the
    // content.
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
    // With something inside, the folder also shows at the end that it was not emptied.
    fs::create_directories(target / "inside");  // a folder holds the name

    base::Status written = replace_file_durably(target, "data");

    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), base::Error::from_os(codes.is_a_folder).message());
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(folder_names(tmp.path()), std::vector<std::string>{"taken"});
}

// Puts something at `temp` and checks that a replacement through it fails
// and leaves both it and the target alone.
void expect_refused_over(const fs::path& target, const std::function<void(const fs::path&)>& make, const char* what) {
    // The name is picked first and occupied by make, so the save meets something it did not
    // create.
    const fs::path temp = sibling_temp_path(target);
    make(temp);

    base::Status written = replace_file_durably(target, temp, "new");

    ASSERT_FALSE(written.ok()) << what;
    EXPECT_EQ(written.error().os_code(), codes.name_taken) << what;
    EXPECT_EQ(read_file_bytes(target), "old") << what;
    // symlink_status looks at the link itself, so a link counts as present whatever it points to.
    EXPECT_TRUE(fs::symlink_status(temp).type() != fs::file_type::not_found) << what << ": not ours to delete";
}

TEST(AtomicFile, ExistingTemporaryIsNeverWrittenIntoNorDeleted) {
    TempDir tmp;
    fs::path target = tmp.path() / "settings.toml";
    // All the cases share this target. Each refusal must leave "old" in place, which the next case
    // relies on.
    ASSERT_TRUE(replace_file_durably(target, "old").ok());
    expect_refused_over(target, [](const fs::path& p) { testing::write_file_text(p, "half of another save"); }, "a file");
    expect_refused_over(target, [](const fs::path& p) { fs::create_directories(p / "inside"); }, "a folder");

    if (auto why = testing::os::no_symbolic_links_reason()) GTEST_SKIP() << "the link case: " << *why;
    const fs::path other = tmp.path() / "other";
    testing::write_file_text(other, "another writer's");
    // The link leads to an existing file, so an open that followed it would succeed and overwrite
    // that file.
    expect_refused_over(target, [&other](const fs::path& p) { fs::create_symlink(other, p); }, "a link");
    EXPECT_EQ(read_file_bytes(other), "another writer's") << "a link is never followed";
}

TEST(AtomicFile, MissingFolderAndMissingFile) {
    TempDir tmp;
    base::Status written = replace_file_durably(tmp.path() / "no" / "file", "x");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().os_code(), codes.folder_not_found);
    EXPECT_FALSE(fs::exists(tmp.path() / "no"));
    EXPECT_EQ(read_file_bytes(tmp.path() / "absent"), std::nullopt);
    EXPECT_EQ(read_file_bytes(tmp.path()), std::nullopt);  // a folder is no file
}

TEST(AtomicFile, ReadsFilesWhoseSizeTheSystemDoesNotKnow) {
    auto file = testing::os::file_of_unknown_size();
    if (!file) GTEST_SKIP() << "this system has no files that report a size of 0 and have content";
    // Files under /proc report size 0 and still have content.
    auto status = read_file(file->path);
    // A reader that trusted the reported size would return nothing here; it has to read on until
    // the end of the file.
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_NE(status->find(file->holds), std::string::npos);
}

TEST(AtomicFile, ReadingAFolderGivesTheSystemError) {
    TempDir tmp;
    // read_file reports why it failed, where read_file_bytes gives just nullopt for the same
    // folder.
    auto folder = read_file(tmp.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().message(), base::Error::from_os(codes.folder_as_file).message());
}

}  // namespace
}  // namespace vesnor::platform
