#pragma once
// Who signed a program file. Windows: Authenticode (WinVerifyTrust with
// WINTRUST_ACTION_GENERIC_VERIFY_V2, no UI, no revocation check) and the
// simple display name of the signing certificate. Linux has no Authenticode
// verifier: every file is reported as not verifiable, so nothing unsigned runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vesnor::platform {

struct SignerCheck {
    std::uint32_t trust_result = 0;     // WinVerifyTrust's result; 0 when the signature is valid
    std::optional<std::string> signer;  // the signing certificate's simple display name, when it could be read
};

SignerCheck check_code_signer(const std::filesystem::path& file);

}  // namespace vesnor::platform
