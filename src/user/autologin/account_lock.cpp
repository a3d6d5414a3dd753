/*
 * Names a system-wide lock after the account list's path, takes it, and replaces the list through
 * a temporary file beside it. lock_accounts_file resolves the folder to its final path before
 * deriving the name, so the folder must exist by then. The AccountsLock it returns has to outlive
 * the caller's read, merge and write, since write_accounts_file takes no lock itself.
 */
#include "user/autologin/account_lock.hpp"

#include "core/hash.hpp"
#include "core/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "shared/webview_install.hpp"

namespace vesnor::autologin {

namespace fs = std::filesystem;

// Folder C:\Data and file Accounts.INI give c:\data\accounts.ini. Changing any step here changes
// the lock's name, and this process would no longer meet the others at it.
std::string accounts_lock_key_text(std::string_view final_folder, std::string_view file_name) {
    std::string key(final_folder);
    key += '\\';
    key += file_name;
    return text::to_lower(text::lossy_utf8(key));
}

std::string accounts_lock_name(std::string_view key_text) {
    return "Global\\Tharnwall.AccountList.v1." + hash::blake3_hex(key_text);
}

Result<AccountsLock> lock_accounts_file(const fs::path& accounts_file) {
    const fs::path folder = accounts_file.parent_path();
    // A bare file name has no parent folder and is refused here, not resolved against the working
    // directory.
    auto final_folder = folder.empty() ? Result<fs::path>(Error("no folder")) : platform::final_folder_path(folder);
    if (!final_folder) return Error("Папка файла аккаунтов защиты недоступна");
    if (accounts_file.filename().empty()) return Error("Некорректный путь к файлу аккаунтов защиты");

    const std::string name = accounts_lock_name(accounts_lock_key_text(platform::path_to_utf8(*final_folder),
                                                                       platform::path_to_utf8(accounts_file.filename())));
    auto lock = platform::NamedLock::open(*final_folder, name);
    if (!lock) return Error::wrap("Файл аккаунтов защиты не заблокирован: " + lock.error().message(), lock.error());
    switch (lock->wait(kLockWait)) {
        case platform::LockWait::Held:
            return AccountsLock{std::move(*lock)};
        case platform::LockWait::TimedOut:
            return Error("Файл аккаунтов занят игрой, повторите");
        case platform::LockWait::Failed:
            break;
    }
    return Error("Файл аккаунтов защиты не заблокирован");
}

void release_accounts_file_mutex(AccountsLock& guard) { guard.lock.release(); }

std::string temp_accounts_file_name() {
    auto uuid = new_uuid_v4();
    // Empty when no UUID could be made; write_accounts_file then stops before touching the disk.
    return uuid ? ".tw-accounts-" + *uuid + ".tmp" : std::string();
}

Status write_accounts_file(const fs::path& accounts_file, std::string_view bytes) {
    const std::string temp_name = temp_accounts_file_name();
    if (temp_name.empty()) return Error("Файл аккаунтов защиты не сохранён: нет случайных чисел для имени файла");
    const fs::path temp = accounts_file.parent_path() / platform::utf8_path(temp_name);
    Status written = platform::replace_file_durably(accounts_file, temp, bytes, platform::FileMode::OwnerOnly);
    // Runs on both outcomes: after the rename nothing is left to remove, after a failure a
    // leftover may be.
    remove_temp_accounts_file(temp);
    if (!written) {
        return Error::wrap("Файл аккаунтов защиты не сохранён: " + written.error().message(), written.error());
    }
    return {};
}

void remove_temp_accounts_file(const fs::path& temp) {
    std::error_code ignored;
    fs::remove(temp, ignored);
}

}  // namespace vesnor::autologin
