#pragma once
// The account list's lock, shared with the protection component and with
// other launcher processes, and its atomic replacement.
//
// Every party derives the lock's name from the list's path the same way, so
// they meet at one lock whatever spelling of the path each one uses.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/named_lock.hpp"

namespace vesnor::autologin {

inline constexpr std::chrono::milliseconds kLockWait{2000};

// The key text: the folder's final path, a backslash and the file name as
// given, invalid text replaced by U+FFFD, in full Unicode lower case.
std::string accounts_lock_key_text(std::string_view final_folder, std::string_view file_name);

// "Global\Tharnwall.AccountList.v1." + the key text's BLAKE3 digest in
// lower-case hexadecimal.
std::string accounts_lock_name(std::string_view key_text);

// Held while alive; released once, by release_accounts_file_mutex or at the end of its scope.
struct AccountsLock {
    platform::NamedLock lock;
};

// Waits at most 2 s. The list's folder must exist; the file need not.
Result<AccountsLock> lock_accounts_file(const std::filesystem::path& accounts_file);

void release_accounts_file_mutex(AccountsLock& guard);

// ".tw-accounts-{uuid}.tmp"
std::string temp_accounts_file_name();

// Replaces the list with `bytes` through a temporary file in its folder,
// created exclusively, flushed and renamed over it (owner-only on Linux).
// Called only while the lock is held.
Status write_accounts_file(const std::filesystem::path& accounts_file, std::string_view bytes);

void remove_temp_accounts_file(const std::filesystem::path& temp);

}  // namespace vesnor::autologin
