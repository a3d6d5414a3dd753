#include "core/hash_file.hpp"

#include <gtest/gtest.h>

#include "support/system_facts.hpp"
#include "support/test_files.hpp"

namespace vesnor::core::hash {
namespace {

using vesnor::testing::TempDir;
using vesnor::testing::write_file_text;

// Both algorithms across the read block's edges: what is read in blocks is the
// digest of the whole content.
TEST(HashFile, DigestOfTheWholeContentAcrossBlockBoundaries) {
    TempDir dir;
    write_file_text(dir.path() / "empty", "");
    EXPECT_EQ(hash_file(dir.path() / "empty", base::hash::Algorithm::Blake3).value(),
              "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    EXPECT_EQ(hash_file(dir.path() / "empty", base::hash::Algorithm::Sha256).value(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    for (std::size_t size : {std::size_t{1}, kFileBlockSize - 1, kFileBlockSize, kFileBlockSize + 1,
                             3 * kFileBlockSize, std::size_t{200'000}}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i % 251);
        write_file_text(dir.path() / "f", content);
        EXPECT_EQ(hash_file(dir.path() / "f", base::hash::Algorithm::Blake3).value(), base::hash::blake3_hex(content)) << size;
        EXPECT_EQ(hash_file(dir.path() / "f", base::hash::Algorithm::Sha256).value(), base::hash::sha256_hex(content)) << size;
    }
}

TEST(HashFile, SystemErrorOfOpeningOrReading) {
    TempDir dir;
    for (base::hash::Algorithm algorithm : {base::hash::Algorithm::Blake3, base::hash::Algorithm::Sha256}) {
        auto missing = hash_file(dir.path() / "missing", algorithm);
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error().message(), base::Error::from_os(ENOENT).message());
        auto folder = hash_file(dir.path(), algorithm);
        ASSERT_FALSE(folder.ok());
        EXPECT_EQ(folder.error().message(),
                  base::Error::from_os(vesnor::testing::os::error_codes().folder_as_file).message());
    }
}

}  // namespace
}  // namespace vesnor::core::hash
