// The Authenticode check on Windows semantics (under Wine in CI), with real
// files: Microsoft's signed WebView2 loader that the build puts beside this
// program, the same file with one byte of its code changed, and this program,
// which nobody signed.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/code_signature.hpp"
#include "support/test_files.hpp"
#include "windows/child_modes.hpp"

using namespace vesnor;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kBadDigest = 0x80096010;    // TRUST_E_BAD_DIGEST
constexpr std::uint32_t kNoSignature = 0x800B0100;  // TRUST_E_NOSIGNATURE

fs::path signed_loader() { return vesnor::testing::windows_child::self().parent_path() / L"WebView2Loader.dll"; }

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// The middle of the first section's data: code the signature's digest covers
// (the digest leaves out only the checksum, the certificate entry and the
// certificates at the end of the file).
std::size_t inside_first_section(const std::string& pe) {
    const std::uint32_t header = u32_at(pe, 0x3C);
    const std::uint16_t optional_size = static_cast<std::uint16_t>(u32_at(pe, header + 20) & 0xFFFF);
    const std::size_t first_section = header + 24 + optional_size;
    const std::uint32_t raw_size = u32_at(pe, first_section + 16);
    const std::uint32_t raw_pointer = u32_at(pe, first_section + 20);
    return raw_pointer + raw_size / 2;
}

}  // namespace

TEST(CodeSignature, MicrosoftsSignedLoaderNamesItsSigner) {
    const fs::path loader = signed_loader();
    if (!fs::exists(loader)) GTEST_SKIP() << "WebView2Loader.dll was not fetched (npm ci) beside " << loader;
    const platform::SignerCheck check = platform::check_code_signer(loader);
    EXPECT_EQ(check.trust_result, 0u);
    EXPECT_EQ(check.signer, std::optional<std::string>("Microsoft Corporation"));
}

TEST(CodeSignature, OneChangedByteBreaksTheDigestAndNamesNoSigner) {
    const fs::path loader = signed_loader();
    if (!fs::exists(loader)) GTEST_SKIP() << "WebView2Loader.dll was not fetched (npm ci) beside " << loader;
    vesnor::testing::TempDir dir;
    std::string bytes = vesnor::testing::read_file_text(loader);
    const std::size_t at = inside_first_section(bytes);
    ASSERT_LT(at, bytes.size());
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    const fs::path changed = dir.path() / L"WebView2Loader.dll";
    vesnor::testing::write_file_text(changed, bytes);

    const platform::SignerCheck check = platform::check_code_signer(changed);
    EXPECT_EQ(check.trust_result, kBadDigest);
    EXPECT_EQ(check.signer, std::nullopt);
}

TEST(CodeSignature, AnUnsignedProgramHasNoSignature) {
    const platform::SignerCheck check = platform::check_code_signer(vesnor::testing::windows_child::self());
    EXPECT_EQ(check.trust_result, kNoSignature);
    EXPECT_EQ(check.signer, std::nullopt);
}
