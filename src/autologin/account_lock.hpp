#pragma once
// The account list's lock, shared with the protection component and with
// other launcher processes, and its atomic replacement.
//
// Every party derives the lock's name from the list's path the same way, so
// they meet at one lock whatever spelling of the path each one uses.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/named_lock.hpp"
#include "autologin/account_list.hpp"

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
base::Result<AccountsLock> lock_accounts_file(const std::filesystem::path& accounts_file);

void release_accounts_file_mutex(AccountsLock& guard);

// ".tw-accounts-{uuid}.tmp"
std::string temp_accounts_file_name();

// Replaces the list with `bytes` through a temporary file in its folder,
// created exclusively, flushed and renamed over it (owner-only on Linux).
// Called only while the lock is held.
base::Status write_accounts_file(const std::filesystem::path& accounts_file, std::string_view bytes);

void remove_temp_accounts_file(const std::filesystem::path& temp);

// Makes the list's folder (owner-only when this call makes it) with its
// missing parents, and refuses a folder or a list that is a link or another
// reparse point: the clear-text passwords never go where a link leads.
base::Status prepare_accounts_folder(const std::filesystem::path& accounts_file);

// What a save or the migration makes of the list as read under the lock.
using AccountListChange = std::function<std::vector<GuardAccount>(const std::vector<GuardAccount>& on_disk)>;

// Under the lock: reads and parses the list, makes the new one with `change`
// and, when it differs, renders it, reads the list again and writes it only
// when those bytes are the first read's (a program that takes no lock may
// have changed it). The list as it now is, or the first error; the lock is
// released on every way out, and only after the write.
base::Result<std::vector<GuardAccount>> change_accounts_file(const std::filesystem::path& accounts_file,
                                                       const AccountListChange& change);

// For tests, where change_accounts_file can be watched or disturbed: between
// its two reads of the list (the lock held), and right after it released the lock.
enum class AccountListStep { BetweenReads, Released };
void set_account_list_step_hook_for_testing(std::function<void(AccountListStep)> hook);

}  // namespace vesnor::autologin
