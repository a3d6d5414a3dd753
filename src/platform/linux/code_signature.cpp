#include "platform/code_signature.hpp"

namespace vesnor::platform {

namespace {
// TRUST_E_PROVIDER_UNKNOWN: no trust provider for this kind of file on this system.
constexpr std::uint32_t kNoTrustProvider = 0x800B0001;
}  // namespace

SignerCheck check_code_signer(const std::filesystem::path&) { return SignerCheck{kNoTrustProvider, std::nullopt}; }

}  // namespace vesnor::platform
