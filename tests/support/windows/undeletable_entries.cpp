/*
 * Holds open handles to a folder's direct entries, so that they cannot be deleted while the object
 * lives; ok_ turns false if the listing or an open fails.
 */
#include "support/undeletable_entries.hpp"

#include <windows.h>

#include <utility>

namespace vesnor::testing {

UndeletableEntries::UndeletableEntries(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::error_code ec;
    ok_ = true;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        // Leaving out FILE_SHARE_DELETE is what blocks deletion; FILE_FLAG_BACKUP_SEMANTICS is
        // needed to open subfolders.
        HANDLE h = CreateFileW(entry.path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            ok_ = false;
            continue;
        }
        held_.push_back(reinterpret_cast<std::intptr_t>(h));
    }
    ok_ = ok_ && !ec;
}

UndeletableEntries::~UndeletableEntries() {
    for (std::intptr_t h : held_) CloseHandle(reinterpret_cast<HANDLE>(h));
}

}  // namespace vesnor::testing
