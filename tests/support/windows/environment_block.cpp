/*
 * Copies this process's variables into a map that ignores the case of names, applies the changes
 * there and writes the map out, so a change to "path" meets an inherited "PATH".
 */
#include "support/windows/environment_block.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace vesnor::testing {

namespace {

struct NameOrder {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};

}  // namespace

std::wstring environment_block(const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::wstring, std::wstring, NameOrder> merged;
    wchar_t* all = GetEnvironmentStringsW();
    for (const wchar_t* e = all; *e != L'\0'; e += wcslen(e) + 1) {
        const std::wstring entry(e);
        // The search starts at index 1, so "=C:=C:\dir" splits into the name "=C:" and the value
        // "C:\dir".
        const auto eq = entry.find(L'=', 1);  // names of drive folders start with '='
        if (eq != std::wstring::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(all);
    for (const auto& [name, value] : changes) {
        if (value) {
            merged[platform::win::to_wide(name)] = platform::win::to_wide(*value);
        } else {
            merged.erase(platform::win::to_wide(name));
        }
    }
    std::wstring block;
    // The map's order leaves the block sorted by name without regard to case.
    for (const auto& [name, value] : merged) block += name + L"=" + value + L'\0';
    return block + L'\0';
}

}  // namespace vesnor::testing
