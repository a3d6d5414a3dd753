#pragma once
// An exclusive hold on a folder that every process of the machine respects:
// while one holder has it, every other attempt, from another process or from
// this one, is refused at once. It is never stored inside the folder (a clean-up
// of the folder could delete it), and the system drops it when its holder
// dies, so a killed program never leaves the folder locked.
// Linux: flock on a descriptor of the folder itself, so the hold follows the
// folder whatever path names it; the descriptor is not inherited by programs
// started meanwhile.
// Windows: a named mutex whose name is a digest of the folder's normalised
// path, held by a thread of its own so that the hold can be released from
// any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vesnor::platform {

class FolderLock {
public:
    FolderLock() = default;  // holds nothing
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();  // releases

    bool held() const { return handle_ != kNone; }
    // Lets the folder go; later calls do nothing.
    void release();

private:
    friend base::Result<std::optional<FolderLock>> try_lock_folder(const std::filesystem::path& folder);
    static constexpr std::intptr_t kNone = -1;
    explicit FolderLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = kNone;  // Linux: the folder's descriptor; Windows: the holding thread's record
};

// Takes the lock of an existing folder without waiting. nullopt: another
// holder has it. An error: the folder cannot be opened or locked (for
// example it does not exist), the system's text.
base::Result<std::optional<FolderLock>> try_lock_folder(const std::filesystem::path& folder);

// The Windows mutex name of a folder, without its namespace prefix:
// "VesnorLauncher.GameFolder." and the SHA-256 hex of the normalised path
// (windows_folder_key). Pure text, the same everywhere.
std::string windows_folder_lock_name(std::string_view absolute_path);

// A Windows folder path in the one spelling all holders agree on: the "\\?\"
// and "\\?\UNC\" prefixes dropped, "/" as "\", trailing separators removed
// (a drive root keeps its "\"), upper case as Windows compares names.
std::string windows_folder_key(std::string_view absolute_path);

}  // namespace vesnor::platform
