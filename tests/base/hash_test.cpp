#include "core/hash_file.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "support/system_facts.hpp"
#include "support/test_files.hpp"

namespace vesnor::base::hash {
namespace {

class HashTemp : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& content) {
        return tmp_.write(name, content);
    }

    vesnor::testing::TempDir tmp_{"vesnor_hash_"};
    std::filesystem::path dir_ = tmp_.path();
};

std::string patterned(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(i % 251);
    }
    return s;
}

TEST(HashTest, KnownDigests) {
    struct Case {
        std::string input, blake3, sha256;
    };
    const Case cases[] = {
        {"", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(blake3_hex(c.input), c.blake3) << c.input;
        EXPECT_EQ(sha256_hex(c.input), c.sha256) << c.input;
    }
    EXPECT_EQ(sha512_hex(""),
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
    EXPECT_EQ(sha512_hex("abc"),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(HashTest, IncrementalEqualsOneShotAcrossChunkBoundaries) {
    // BLAKE3 works on 1024-byte chunks; split at awkward places across many of them.
    const std::string data = patterned(200'000);
    Blake3Hasher b;
    Sha256Hasher s;
    std::size_t pos = 0;
    for (std::size_t step : {1u, 63u, 1023u, 1u, 1025u, 4096u, 65536u}) {
        b.update(std::string_view(data).substr(pos, step));
        s.update(std::string_view(data).substr(pos, step));
        pos += step;
    }
    b.update(std::string_view(data).substr(pos));
    s.update(std::string_view(data).substr(pos));
    EXPECT_EQ(b.finalize_hex(), blake3_hex(data));
    EXPECT_EQ(s.finalize_hex(), sha256_hex(data));
}

TEST(HashTest, FinalizeDoesNotConsumeTheState) {
    Blake3Hasher b;
    Sha256Hasher s;
    b.update(std::string_view("ab"));
    s.update(std::string_view("ab"));
    EXPECT_EQ(b.finalize_hex(), blake3_hex("ab"));
    EXPECT_EQ(s.finalize_hex(), sha256_hex("ab"));
    b.update(std::string_view("c"));
    s.update(std::string_view("c"));
    EXPECT_EQ(b.finalize_hex(), blake3_hex("abc"));
    EXPECT_EQ(s.finalize_hex(), sha256_hex("abc"));

    Sha256Hasher moved = std::move(s);
    EXPECT_EQ(moved.finalize_hex(), sha256_hex("abc"));
}

TEST_F(HashTemp, FileDigestsMatchInMemoryAroundTheBlockSize) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, core::hash::kFileBlockSize - 1, core::hash::kFileBlockSize,
                             core::hash::kFileBlockSize + 1, 3 * core::hash::kFileBlockSize + 17}) {
        const std::string content = patterned(size);
        const auto path = write("f" + std::to_string(size), content);
        auto b = core::hash::hash_file(path, Algorithm::Blake3);
        auto s = core::hash::hash_file(path, Algorithm::Sha256);
        ASSERT_TRUE(b.ok()) << b.error().message();
        ASSERT_TRUE(s.ok()) << s.error().message();
        EXPECT_EQ(*b, blake3_hex(content)) << size;
        EXPECT_EQ(*s, sha256_hex(content)) << size;
    }
}

TEST_F(HashTemp, FileErrorsAreSystemErrors) {
    auto missing = core::hash::hash_file(dir_ / "missing.bin", Algorithm::Blake3);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().os_code(), ENOENT);
    EXPECT_EQ(missing.error().message(), Error::from_os(ENOENT).message());

    // Linux opens a folder and fails its read (EISDIR); Windows refuses the open (access denied).
    auto folder = core::hash::hash_file(dir_, Algorithm::Sha256);
    ASSERT_FALSE(folder.ok());
    const int folder_code = vesnor::testing::os::error_codes().folder_as_file;
    EXPECT_EQ(folder.error().os_code(), folder_code);
    EXPECT_EQ(folder.error().message(), Error::from_os(folder_code).message());
}

}  // namespace
}  // namespace vesnor::base::hash
