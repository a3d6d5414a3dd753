/*
 * Walks a Toolhelp snapshot of the system's processes and returns their executable names as UTF-8,
 * duplicates included, or an empty list when no snapshot can be taken.
 */
#include <windows.h>
#include <tlhelp32.h>

#include "platform/process_list.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::platform {

std::vector<std::string> running_process_names() {
    std::vector<std::string> names;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return names;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in first.
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        const std::size_t length = ::wcsnlen(entry.szExeFile, MAX_PATH);
        names.push_back(win::to_utf8(std::wstring_view(entry.szExeFile, length)));
    }
    ::CloseHandle(snapshot);
    return names;
}

}  // namespace vesnor::platform
