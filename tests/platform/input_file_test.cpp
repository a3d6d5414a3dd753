/*
 * Checks the ways of reading a file: block by block, by lines, at offsets from several threads,
 * and up to a size limit, along with the lookup of size and time. Each test writes files with
 * known content into a temporary folder and compares what comes back. FolderReader is measured
 * against file_meta and InputFile::open, which must give the same answers and errors for the same
 * path. Things that are not regular files are tried as well, with expected errors taken from the
 * system or from kNotRegularFile.
 */
#include "platform/input_file.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.hpp"

#include "support/system_facts.hpp"
#include "support/test_files.hpp"

namespace vesnor::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file_text;

// The file clock may count from another epoch than 1970, so the time goes through from_sys.
// Negative seconds give times before 1970.
void set_mtime(const fs::path& path, std::int64_t unix_seconds) {
    const auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

// `size` bytes of a pattern written at `file`; the content.
std::string write_patterned(const fs::path& file, std::size_t size, std::size_t step) {
    std::string content(size, '\0');
    // The pattern repeats every 251 bytes, which does not divide the block sizes used here, so a
    // block that is lost, doubled or swapped changes the content.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * step % 251);
    write_file_text(file, content);
    return content;
}

TEST(InputFile, ReadsTheContentAndTellsSizeAndTime) {
    TempDir tmp;
    const fs::path file = tmp.path() / "data.bin";
    const std::string content = write_patterned(file, 200'000, 7);
    set_mtime(file, 1'700'000'123);

    auto opened = InputFile::open(file);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    std::vector<std::uint8_t> block(65'536);
    std::string read;
    for (;;) {
        // A read may bring less than a full block, so only the first *got bytes are kept; zero
        // bytes mean the end. The 200,000 bytes take at least four reads, the last of them short.
        auto got = opened->read(block);
        ASSERT_TRUE(got.ok());
        if (*got == 0) break;
        read.append(reinterpret_cast<const char*>(block.data()), *got);
    }
    EXPECT_EQ(read, content);

    auto by_path = file_meta(file);
    ASSERT_TRUE(by_path.has_value());
    EXPECT_TRUE(by_path->is_regular);
    EXPECT_EQ(by_path->size, content.size());
    EXPECT_EQ(by_path->modified_unix_sec, 1'700'000'123u);
}

// Lines of every length around the read block's size, so that some are cut
// by a block boundary: each comes whole, and last the text after the final
// line break, empty when the file ends with one.
TEST(InputFile, ReadsLinesAcrossBlocks) {
    TempDir tmp;
    const fs::path file = tmp.path() / "lines.txt";
    std::vector<std::string> lines;
    std::string text;
    for (std::size_t length : {0u, 1u, 65'535u, 65'536u, 65'537u, 3u, 140'000u, 0u, 20u}) {
        // Each line has its own letter, so lines joined or swapped by mistake show up. The third
        // starts at byte 3 and its 65,535 letters run past byte 65,536; the one of 140,000 spans
        // more than two such blocks.
        lines.push_back(std::string(length, static_cast<char>('a' + lines.size())));
        text += lines.back() + "\n";
    }
    for (const std::string& last : {std::string(), std::string("tail")}) {
        write_file_text(file, text + last);
        auto opened = InputFile::open(file);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        std::vector<std::string> read;
        // The view is copied inside the callback, so the test relies on it only during that call.
        ASSERT_TRUE(read_lines(*opened, [&](std::string_view line) { read.emplace_back(line); }).ok());
        std::vector<std::string> expected = lines;
        // The text after the last line break is always reported, so both rounds expect ten lines,
        // the tenth being empty in the first round.
        expected.push_back(last);
        EXPECT_EQ(read, expected);
    }
}

// Pieces read by offset from several threads at once: each its own bytes,
// short only at the end.
TEST(InputFile, ReadsAtOffsetsFromManyThreads) {
    TempDir tmp;
    const fs::path file = tmp.path() / "pieces.bin";
    const std::string content = write_patterned(file, 300'001, 13);
    auto opened = InputFile::open(file);
    ASSERT_TRUE(opened.ok()) << opened.error().message();

    constexpr std::size_t kPiece = 4096;
    std::vector<std::future<std::string>> pieces;
    // Runs one piece beyond the content: for 300,001 bytes the piece at 299,008 brings 993 bytes,
    // and the one at 303,104 starts past the end and must bring none.
    for (std::size_t offset = 0; offset < content.size() + kPiece; offset += kPiece) {
        // `offset` is captured by value because the loop goes on changing it. The launch policy
        // forces real threads instead of running the work later in get().
        pieces.push_back(std::async(std::launch::async, [&, offset] {
            std::vector<std::uint8_t> block(kPiece);
            auto got = opened->read_at(offset, block);
            // A failed read becomes text that spoils the comparison below.
            return got ? std::string(reinterpret_cast<const char*>(block.data()), *got) : "error";
        }));
    }
    std::string joined;
    // Joined in order of offset, whichever thread finishes first.
    for (auto& piece : pieces) joined += piece.get();
    EXPECT_EQ(joined, content);
}

TEST(InputFile, TimesBefore1970AndThingsThatAreNotFiles) {
    TempDir tmp;
    const fs::path file = tmp.path() / "old.txt";
    write_file_text(file, "x");
    // One second before 1970 is the nearest time that has no value; 0 itself, tried next, is still
    // a valid time.
    for (std::int64_t seconds : {std::int64_t{-1}, std::int64_t{-86'400 * 365}}) {
        set_mtime(file, seconds);
        EXPECT_EQ(file_meta(file)->modified_unix_sec, std::nullopt) << seconds;
    }
    set_mtime(file, 0);
    EXPECT_EQ(file_meta(file)->modified_unix_sec, 0u);

    // A folder does have metadata and is only marked as not regular, while a missing path gives
    // none at all.
    auto folder = file_meta(tmp.path());
    ASSERT_TRUE(folder.has_value());
    EXPECT_FALSE(folder->is_regular);
    EXPECT_FALSE(file_meta(tmp.path() / "missing").has_value());

    auto missing = InputFile::open(tmp.path() / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), base::Error::from_os(testing::os::error_codes().file_not_found).message());
    // A folder is no file: the system error of the open, or where a folder
    // opens (Linux), of the read.
    const std::string folder_error = base::Error::from_os(testing::os::error_codes().folder_as_file).message();
    auto opened_folder = InputFile::open(tmp.path());
    // Where the open already fails there is nothing to read, so the test ends here; elsewhere the
    // read has to report the same error.
    if (!testing::os::folder_opens_for_reading()) {
        ASSERT_FALSE(opened_folder.ok());
        EXPECT_EQ(opened_folder.error().message(), folder_error);
        return;
    }
    ASSERT_TRUE(opened_folder.ok());
    std::vector<std::uint8_t> block(16);
    auto read = opened_folder->read(block);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), folder_error);
}

bool same_meta(const std::optional<FileMeta>& a, const std::optional<FileMeta>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Both are empty or both are filled by now, so checking `a` alone is enough before looking
    // inside either.
    return !a || (a->is_regular == b->is_regular && a->size == b->size && a->modified_unix_sec == b->modified_unix_sec);
}

TEST(FolderReader, AnswersAsLookupsByPathWhileMovingBetweenFolders) {
    TempDir tmp;
    const fs::path a = tmp.path() / "a";
    const fs::path b = tmp.path() / "b";
    fs::create_directories(a / "inner");
    fs::create_directories(b);
    write_file_text(a / "one.dat", "1");
    write_file_text(a / "two.dat", "22");
    write_file_text(b / "three.dat", "333");
    set_mtime(b / "three.dat", 1'600'000'000);
    const auto no_links = testing::os::no_symbolic_links_reason();
    // Without links the path simply stays missing, and the comparisons below still hold for it.
    if (!no_links) fs::create_symlink(b / "three.dat", a / "link.dat");

    // In this order the reader keeps a folder, leaves it, comes back, and meets
    // folders that are missing or are files.
    const std::vector<fs::path> paths = {
        a / "one.dat", a / "two.dat", a / "missing.dat", a / "inner", a / "link.dat",
        b / "three.dat", a / "one.dat", tmp.path() / "nowhere" / "x.dat", tmp.path() / "nowhere" / "y.dat",
        a / "one.dat" / "x", b / "three.dat", a / "inner" / "", "relative-missing.dat", tmp.path(),
    };
    // One reader serves the whole list, so what it keeps from one path is in play for the next.
    FolderReader reader;
    for (const auto& path : paths) {
        EXPECT_TRUE(same_meta(reader.meta(path), file_meta(path))) << path;
        // Opening: the same file, or the same error.
        auto opened = reader.open(path);
        auto by_path = InputFile::open(path);
        ASSERT_EQ(opened.ok(), by_path.ok()) << path;
        if (!opened) {
            EXPECT_EQ(opened.error().message(), by_path.error().message()) << path;
            continue;
        }
        std::vector<std::uint8_t> a(64), b(64);
        auto got_a = opened->read(a);
        auto got_b = by_path->read(b);
        // Opening may succeed for a folder where reading fails, so the outcome of the read is
        // compared too.
        ASSERT_EQ(got_a.ok(), got_b.ok()) << path;
        if (got_a) {
            EXPECT_EQ(std::vector(a.begin(), a.begin() + *got_a), std::vector(b.begin(), b.begin() + *got_b));
        }
    }
    EXPECT_EQ(reader.meta(b / "three.dat")->size, 3u);
    // Skipping only here lets all the comparisons above count on systems without links.
    if (no_links) GTEST_SKIP() << "the link case: " << *no_links;
    // The time is that of three.dat, so the lookup follows the link to its target.
    EXPECT_EQ(reader.meta(a / "link.dat")->modified_unix_sec, 1'600'000'000u);
}

TEST(FolderReader, SeesFilesThatComeAndGoInTheFolderItHolds) {
    TempDir tmp;
    FolderReader reader;
    const fs::path file = tmp.path() / "late.dat";
    // The reader meets the folder before the file exists. Each later answer must reflect the disk
    // at that moment, so neither a hit nor a miss may be remembered.
    EXPECT_FALSE(reader.meta(file).has_value());
    write_file_text(file, "abc");
    ASSERT_TRUE(reader.meta(file).has_value());
    EXPECT_EQ(reader.meta(file)->size, 3u);
    fs::remove(file);
    EXPECT_FALSE(reader.meta(file).has_value());
}

TEST(RegularFileRead, ReadsAtMostOneByteOverTheLimit) {
    TempDir tmp;
    const fs::path file = tmp.path() / "data.bin";
    write_file_text(file, "abc");
    EXPECT_EQ(*read_regular_file_up_to(file, 3), "abc");
    // The extra byte lets a caller tell a file that is too long from one that just fits: limit 2
    // gives 3 bytes, while limit 3 also gives 3 because the file ends there.
    EXPECT_EQ(*read_regular_file_up_to(file, 2), "abc");
    EXPECT_EQ(*read_regular_file_up_to(file, 1), "ab");
    EXPECT_EQ(*read_regular_file_up_to(file, 0), "a");

    // A large file costs the limit, not its size.
    fs::resize_file(file, std::uintmax_t{64} << 20);
    auto large = read_regular_file_up_to(file, 200'000);
    ASSERT_TRUE(large) << large.error().message();
    EXPECT_EQ(large->size(), 200'001u);
    EXPECT_EQ(large->substr(0, 3), "abc");

    auto missing = read_regular_file_up_to(tmp.path() / "absent", 10);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_missing_path_error(missing.error())) << missing.error().message();
    EXPECT_FALSE(read_regular_file_up_to(tmp.path(), 10));  // a folder is no file
}

#ifndef _WIN32
TEST(RegularFileRead, AFifoOrADeviceIsRefusedWithoutWaiting) {
    TempDir tmp;
    const fs::path fifo = tmp.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, so the call runs on its own thread
    // and gets 30 seconds to refuse.
    auto reading = std::async(std::launch::async, [&] { return read_regular_file_up_to(fifo, 100); });
    if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // A writer lets the waiting open return, so the case fails instead of hanging.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // A non-blocking open for writing fails when no reader is waiting, so there may be nothing
        // to close.
        if (writer >= 0) ::close(writer);
        FAIL() << "the open waited for a writer";
    }
    auto from_fifo = reading.get();
    ASSERT_FALSE(from_fifo);
    EXPECT_EQ(from_fifo.error().message(), kNotRegularFile);

    // This device never reaches an end, so a refusal has to rest on the kind of file and not on
    // its size.
    auto from_device = read_regular_file_up_to("/dev/zero", 100);
    ASSERT_FALSE(from_device);
    EXPECT_EQ(from_device.error().message(), kNotRegularFile);
    EXPECT_EQ(read_regular_file_up_to(tmp.path(), 10).error().message(), kNotRegularFile);
}
#endif

}  // namespace
}  // namespace vesnor::platform
