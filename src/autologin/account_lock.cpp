/*
 * Changes the account list on disk while holding a named lock. change_accounts_file drives the
 * sequence: lock, read, parse, let the caller's function build the new list, read again, replace
 * the file, release. The folder must exist before that, because the lock's name comes from its
 * resolved path; prepare_accounts_folder creates it. The new bytes go through a temporary file
 * beside the list. A step hook, shared by the whole process, lets tests step in between the
 * stages.
 */
#include "autologin/account_lock.hpp"

#include "base/hash.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_entry.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "webview/webview_install.hpp"

namespace vesnor::autologin {

namespace fs = std::filesystem;

namespace {

std::function<void(AccountListStep)>& step_hook() {
    static std::function<void(AccountListStep)> hook;
    return hook;
}

void reach(AccountListStep step) {
    if (step_hook()) step_hook()(step);
}

bool is_reparse_point(const fs::path& path) {
    auto entry = platform::entry_info_no_follow(path);
    return entry && entry->is_reparse_point;
}

// Writes `list` unless the file changed since `first_read`; the lock is held.
base::Status write_unless_changed(const fs::path& accounts_file, const std::vector<GuardAccount>& list,
                            const std::optional<std::string>& first_read) {
    // Rendering comes first, so a list that breaks a rule fails before anything is touched, and
    // little time passes between the second read and the write.
    auto rendered = render_accounts_ini(list);
    if (!rendered) return rendered.error();
    reach(AccountListStep::BetweenReads);
    auto second_read = read_accounts_file(accounts_file);
    if (!second_read) return second_read.error();
    // The optionals are compared, not just the bytes: a file that appeared or vanished between the
    // reads counts as changed, even if it is empty.
    if (*second_read != first_read) return base::Error("Файл аккаунтов защиты изменился во время сохранения, повторите").known_as("autologinFileChanged", {});
    return write_accounts_file(accounts_file, *rendered);
}

}  // namespace

void set_account_list_step_hook_for_testing(std::function<void(AccountListStep)> hook) {
    step_hook() = std::move(hook);
}

// The folder "C:\Data" with "Accounts.ini" gives "c:\data\accounts.ini". Any change to this text
// gives another lock name, and the parties would no longer exclude each other.
std::string accounts_lock_key_text(std::string_view final_folder, std::string_view file_name) {
    std::string key(final_folder);
    key += '\\';
    key += file_name;
    return base::text::to_lower(base::text::lossy_utf8(key));
}

std::string accounts_lock_name(std::string_view key_text) {
    // Windows allows no backslash in a mutex name after the "Global\" prefix, so the path cannot
    // be used directly. The digest has a fixed length and only hexadecimal digits.
    return "Global\\Tharnwall.AccountList.v1." + base::hash::blake3_hex(key_text);
}

base::Result<AccountsLock> lock_accounts_file(const fs::path& accounts_file) {
    const fs::path folder = accounts_file.parent_path();
    // A bare file name has no parent folder; it gets an error of its own here and ends in the same
    // "folder unavailable" text below.
    auto final_folder = folder.empty() ? base::Result<fs::path>(base::Error("no folder")) : platform::final_folder_path(folder);
    if (!final_folder) {
        if (platform::is_access_denied_error(final_folder.error())) {
            return other_users_list_error(final_folder.error());
        }
        return base::Error("Папка файла аккаунтов защиты недоступна");
    }
    if (accounts_file.filename().empty()) return base::Error("Некорректный путь к файлу аккаунтов защиты");

    // Only the folder is resolved to its final path. The file name is used as given, since the
    // list may not exist yet.
    const std::string name = accounts_lock_name(accounts_lock_key_text(platform::path_to_utf8(*final_folder),
                                                                       platform::path_to_utf8(accounts_file.filename())));
    auto lock = platform::NamedLock::open(*final_folder, name);
    // Another Windows user's process that holds the lock's mutex denies this user its use.
    if (!lock) return account_list_error("Файл аккаунтов защиты не заблокирован", lock.error());
    switch (lock->wait(kLockWait)) {
        case platform::LockWait::Held:
            return AccountsLock{std::move(*lock)};
        case platform::LockWait::TimedOut:
            return base::Error("Файл аккаунтов занят игрой, повторите").known_as("autologinFileInUse", {});
        case platform::LockWait::Failed:
            break;
    }
    return base::Error("Файл аккаунтов защиты не заблокирован");
}

void release_accounts_file_mutex(AccountsLock& guard) { guard.lock.release(); }

std::string temp_accounts_file_name() {
    auto uuid = webview::new_uuid_v4();
    return uuid ? ".tw-accounts-" + *uuid + ".tmp" : std::string();
}

base::Status write_accounts_file(const fs::path& accounts_file, std::string_view bytes) {
    const std::string temp_name = temp_accounts_file_name();
    if (temp_name.empty()) return base::Error("Файл аккаунтов защиты не сохранён: нет случайных чисел для имени файла");
    // The temporary file lies in the list's own folder, so the rename stays on one volume and can
    // replace the list in a single step.
    const fs::path temp = accounts_file.parent_path() / platform::utf8_path(temp_name);
    base::Status written = platform::replace_file_durably(accounts_file, temp, bytes, platform::FileMode::OwnerOnly);
    // Runs before the result is checked, so a failed replacement leaves no copy of the passwords
    // behind where it can be removed. After a success the name is already gone and this does
    // nothing.
    remove_temp_accounts_file(temp);
    if (!written) {
        return base::Error::wrap("Файл аккаунтов защиты не сохранён: " + written.error().message(), written.error());
    }
    return {};
}

void remove_temp_accounts_file(const fs::path& temp) {
    std::error_code ignored;
    fs::remove(temp, ignored);
}

base::Status prepare_accounts_folder(const fs::path& accounts_file) {
    const fs::path folder = accounts_file.parent_path();
    if (folder.empty()) return base::Error("Некорректный путь к файлу аккаунтов защиты");
    if (base::Status made = platform::create_folders(folder, platform::FileMode::OwnerOnly); !made) {
        return base::Error::wrap("Не удалось создать " + platform::path_to_utf8(folder) + ": " + made.error().message(),
                           made.error());
    }
    // Checked after create_folders, so that it also covers a folder that was there before this
    // call.
    if (is_reparse_point(folder)) return base::Error("Папка файла аккаунтов защиты является ссылкой; в неё ничего не записано");
    if (is_reparse_point(accounts_file)) return base::Error("Файл аккаунтов защиты является ссылкой; он не изменён");
    return {};
}

base::Result<std::vector<GuardAccount>> change_accounts_file(const fs::path& accounts_file, const AccountListChange& change) {
    auto guard = lock_accounts_file(accounts_file);
    if (!guard) return guard.error();
    auto first_read = read_accounts_file(accounts_file);
    if (!first_read) return first_read.error();  // the guard releases the lock on every way out
    // A missing file parses as empty text, which is how the first save starts from no accounts.
    // `first_read` itself stays nullopt for the later comparison.
    auto on_disk = parse_accounts_ini(first_read->value_or(std::string()));
    if (!on_disk) return on_disk.error();
    std::vector<GuardAccount> list = change(*on_disk);
    // An unchanged list is not written, so the file keeps its comments and encoding. A changed one
    // is rendered afresh, as UTF-8 without a byte-order mark and without the old comment lines.
    if (list.size() != on_disk->size() || !accounts_equal(list, *on_disk)) {
        if (base::Status written = write_unless_changed(accounts_file, list, *first_read); !written) return written.error();
    }
    // Released by hand so that the hook below, and the caller, run with the lock already free.
    release_accounts_file_mutex(*guard);
    reach(AccountListStep::Released);
    return list;
}

}  // namespace vesnor::autologin
