/*
 * Handles ownership of a lock's handle and derives lock names. A path is first reduced to a key,
 * so several spellings of one folder give the same hashed name.
 */
#include "platform/folder_lock.hpp"

#include <algorithm>
#include <utility>

#include "base/hash.hpp"
#include "base/text.hpp"

namespace vesnor::platform {

FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is released first, or its handle would be lost when overwritten.
        release();
        handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
}

FolderLock::~FolderLock() { release(); }

std::string windows_folder_key(std::string_view absolute_path) {
    std::string key(absolute_path);
    std::replace(key.begin(), key.end(), '/', '\\');
    // The longer prefix is tested first because the shorter one matches it too.
    if (base::text::starts_with(key, "\\\\?\\UNC\\")) {
        key = "\\\\" + key.substr(8);
    } else if (base::text::starts_with(key, "\\\\?\\")) {
        key = key.substr(4);
    }
    // A drive root keeps its backslash, since "C:" alone means the drive's current folder;
    // "c:/games/" becomes "C:\GAMES".
    const auto is_drive_root = [&] { return key.size() == 3 && key[1] == ':'; };
    while (!key.empty() && key.back() == '\\' && !is_drive_root() && key != "\\\\") key.pop_back();
    return base::text::to_upper(key);
}

std::string windows_folder_lock_name(std::string_view absolute_path) {
    return "VesnorLauncher.GameFolder." + base::hash::sha256_hex(windows_folder_key(absolute_path));
}

}  // namespace vesnor::platform
