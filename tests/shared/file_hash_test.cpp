/*
 * Checks that hashing a file on disk gives the BLAKE3 digest of its bytes, and that a file which
 * can't be opened or read yields the operating system's own error text.
 */
#include "shared/file_hash.hpp"

#include <gtest/gtest.h>

#include "core/hash_file.hpp"
#include "support/system_facts.hpp"
#include "support/test_files.hpp"

namespace vesnor::manifest_v2 {
namespace {

using vesnor::testing::TempDir;
using vesnor::testing::write_file_text;

TEST(FileHashTest, Blake3OfFilesAcrossBlockBoundaries) {
    TempDir dir;
    write_file_text(dir.path() / "empty", "");
    EXPECT_EQ(hash_file_blake3(dir.path() / "empty").value(),
              "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    // Sizes sit at the edges of the block size: a single byte, exactly one block, one byte over,
    // and three full blocks.
    for (std::size_t size : {std::size_t{1}, hash::kFileBlockSize, hash::kFileBlockSize + 1, 3 * hash::kFileBlockSize}) {
        std::string content(size, '\0');
        // The period 251 is odd, so blocks of a power-of-two size start at different bytes and
        // swapping two changes the digest.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i % 251);
        write_file_text(dir.path() / "f", content);
        EXPECT_EQ(hash_file_blake3(dir.path() / "f").value(), hash::blake3_hex(content)) << size;
    }
}

TEST(FileHashTest, SystemErrorOfOpeningOrReading) {
    TempDir dir;
    auto missing = hash_file_blake3(dir.path() / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), Error::from_os(ENOENT).message());
    // Reading a folder as a file fails differently per platform, so the expected code comes from
    // the test support.
    auto folder = hash_file_blake3(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().message(), Error::from_os(vesnor::testing::os::error_codes().folder_as_file).message());
}

}  // namespace
}  // namespace vesnor::manifest_v2
