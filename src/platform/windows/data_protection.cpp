/*
 * Decrypts data that Windows protected with DPAPI and returns the plain bytes as a string, or the
 * system's error.
 */
#include <windows.h>

#include <dpapi.h>

#include "platform/data_protection.hpp"

namespace vesnor::platform {

base::Result<std::string> unprotect_user_data(std::span<const std::uint8_t> blob) {
    DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
    DATA_BLOB out{0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
        return base::Error::from_os(static_cast<int>(GetLastError()));
    }
    std::string plain;
    if (out.pbData != nullptr) {
        plain.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
        // CryptUnprotectData allocated this buffer, and its caller must free it with LocalFree.
        LocalFree(out.pbData);
    }
    return plain;
}

}  // namespace vesnor::platform
