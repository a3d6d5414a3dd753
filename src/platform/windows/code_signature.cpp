/*
 * Verifies a file's code signature and reads the signer's name. WinVerifyTrust runs twice on the
 * same data: the first call verifies and leaves a state handle, the second frees that state. The
 * name has to be read between the two.
 */
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "platform/code_signature.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::platform {
namespace {

constexpr DWORD kNameBufferChars = 256;

// The signing certificate's simple display name from a verified state; nullopt when any link is missing.
std::optional<std::string> signer_name(HANDLE state) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    if (provider == nullptr) return std::nullopt;
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    // Entry 0 of the chain is the signing certificate itself; its issuers come after it.
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) return std::nullopt;
    PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
    if (certificate == nullptr) return std::nullopt;
    wchar_t name[kNameBufferChars] = {};
    DWORD count = CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, kNameBufferChars);
    // The count includes the terminator: 1 means no name was found, while a five-letter name gives
    // 6 and five characters are converted.
    if (count < 2 || count > kNameBufferChars) return std::nullopt;
    return win::to_utf8(std::wstring_view(name, count - 1));
}

}  // namespace

SignerCheck check_code_signer(const std::filesystem::path& file) {
    std::wstring path = file.native();
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    // Only a pointer is kept here, so `path` must outlive both WinVerifyTrust calls.
    file_info.pcwszFilePath = path.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    HWND no_ui = static_cast<HWND>(INVALID_HANDLE_VALUE);
    LONG rc = WinVerifyTrust(no_ui, &action, &data);

    SignerCheck check;
    check.trust_result = static_cast<std::uint32_t>(rc);
    // Zero is the one success value; after any other result the signer stays unset and
    // trust_result carries the reason.
    if (rc == 0) check.signer = signer_name(data.hWVTStateData);

    // The verify call keeps state until it is closed, whatever it returned.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(no_ui, &action, &data);
    return check;
}

}  // namespace vesnor::platform
