/*
 * Lists the executable names of this process's direct children by comparing parent ids in a
 * system-wide snapshot; the list is also empty when no snapshot can be taken.
 */
#include "support/child_processes.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include "platform/windows/wide.hpp"

namespace vesnor::testing {

std::vector<std::string> child_process_names() {
    std::vector<std::string> names;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return names;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == self) names.push_back(platform::win::to_utf8(entry.szExeFile));
    }
    CloseHandle(snapshot);
    return names;
}

}  // namespace vesnor::testing
