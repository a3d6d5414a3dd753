/*
 * Asks the shell for a few standard folders and Win32 for the temporary one. The shell lookups
 * share one helper, which turns a failed or empty answer into no value and leaves the choice of
 * what to do then to the caller. The temporary folder differs: it falls back to a fixed path, so
 * its caller gets a path in every case.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/detail.hpp"
#include "platform/folders.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
    std::optional<std::filesystem::path> result;
    if (SUCCEEDED(hr) && raw != nullptr && raw[0] != L'\0') result = std::filesystem::path(raw);
    CoTaskMemFree(raw);  // also required after a failure
    return result;
}

}  // namespace

namespace detail {

std::optional<std::filesystem::path> roaming_app_data_fallback() { return known_folder(FOLDERID_RoamingAppData); }
std::optional<std::filesystem::path> local_app_data_fallback() { return known_folder(FOLDERID_LocalAppData); }
std::optional<std::filesystem::path> program_data_fallback() { return known_folder(FOLDERID_ProgramData); }

}  // namespace detail

std::optional<std::filesystem::path> desktop_dir() { return known_folder(FOLDERID_Desktop); }

std::filesystem::path temp_dir() {
    wchar_t buffer[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
    // On success the count leaves out the terminator; a count above 261 (MAX_PATH is 260) is the
    // size wanted instead, and then the buffer holds no path.
    if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
    return std::filesystem::path(std::wstring(buffer, n));
}

}  // namespace vesnor::platform
