/*
 * Loads and saves the panel's account list, which other programs may change at the same time. A
 * save converts the panel's records, then under the file lock reads the list, merges it with the
 * panel, reads it again and writes if nothing moved; the folders file follows. Loads and
 * successful saves record the logins in one process-wide set, and the next save uses it to tell an
 * account the user removed from one that somebody else added. The JSON functions wrap the same two
 * paths for the page.
 */
#include "user/autologin/store.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "user/autologin/account_list.hpp"
#include "user/autologin/account_lock.hpp"
#include "user/autologin/folders_file.hpp"

namespace vesnor::autologin {

namespace fs = std::filesystem;

namespace {

// Absent until the first load or save; an absent set counts as empty, so a
// save never drops accounts of the file that the panel was never shown.
struct KnownAccounts {
    std::mutex mutex;
    std::set<std::string> logins;
};

KnownAccounts& known_accounts() {
    static KnownAccounts known;
    return known;
}

// Returns a copy, so the mutex is not held while a save waits for the file lock and does its disk
// work.
std::set<std::string> copy_known_accounts() {
    KnownAccounts& known = known_accounts();
    std::lock_guard lock(known.mutex);
    return known.logins;
}

std::function<void()>& between_reads_hook() {
    static std::function<void()> hook;
    return hook;
}

std::set<std::string> login_keys(const std::vector<GuardAccount>& accounts) {
    std::set<std::string> keys;
    for (const GuardAccount& a : accounts) keys.insert(login_key(a.login));
    return keys;
}

// The panel's accounts converted, in order, with their placements.
struct PanelAccounts {
    std::vector<GuardAccount> accounts;
    // Login key to folder id; an account whose folder is unset or not in the panel's folder list
    // has no entry.
    std::map<std::string, std::string> placements;
};

Result<PanelAccounts> convert_panel_accounts(const AutologinStore& panel, const std::vector<AutologinFolder>& folders) {
    std::set<std::string> folder_ids;
    for (const AutologinFolder& f : folders) folder_ids.insert(f.id);
    std::vector<AutologinAccount> sorted = panel.accounts;
    // Stable, so accounts with equal order values keep the panel's sequence: orders 2, 1, 1 for a,
    // b, c give b, c, a.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const AutologinAccount& a, const AutologinAccount& b) { return a.order < b.order; });
    PanelAccounts out;
    for (const AutologinAccount& account : sorted) {
        auto guard = to_guard_account(account);
        // One account that cannot be converted fails the whole save, before any file is touched.
        if (!guard) return guard.error();
        if (account.folder_id && folder_ids.contains(*account.folder_id)) {
            out.placements[login_key(guard->login)] = *account.folder_id;
        }
        out.accounts.push_back(std::move(*guard));
    }
    return out;
}

// The panel's accounts, then the file's accounts that the panel neither has nor was shown.
std::vector<GuardAccount> merge_with_file(const std::vector<GuardAccount>& panel, const std::vector<GuardAccount>& file,
                                          const std::set<std::string>& known) {
    // With a on the panel, a, b, c in the file and a, b known, the result is a, c: b was shown and
    // then removed, c is new to the panel. For a login in both, the panel's record wins.
    std::vector<GuardAccount> merged = panel;
    const std::set<std::string> on_panel = login_keys(panel);
    for (const GuardAccount& a : file) {
        const std::string key = login_key(a.login);
        if (!known.contains(key) && !on_panel.contains(key)) merged.push_back(a);
    }
    return merged;
}

// Writes `list` unless the file changed since `first_read`; the lock is held.
Status write_unless_changed(const fs::path& accounts_file, const std::vector<GuardAccount>& list,
                            const std::optional<std::string>& first_read) {
    // Rendered before the second read, so that little time passes between the check and the write.
    auto rendered = render_accounts_ini(list);
    if (!rendered) return rendered.error();
    if (between_reads_hook()) between_reads_hook()();
    // The lock binds just the programs that take it; this read catches a change made by one that
    // does not.
    auto second_read = read_accounts_file(accounts_file);
    if (!second_read) return second_read.error();
    // Compares optionals, so an absent value and an empty text count as different.
    if (*second_read != first_read) return Error("Файл аккаунтов защиты изменился во время сохранения, повторите");
    return write_accounts_file(accounts_file, *rendered);
}

// Reads the list under the lock, merges and writes it; returns the final list.
Result<std::vector<GuardAccount>> update_account_list(const fs::path& accounts_file, const std::vector<GuardAccount>& panel,
                                                      const std::set<std::string>& known) {
    auto guard = lock_accounts_file(accounts_file);
    if (!guard) return guard.error();
    auto first_read = read_accounts_file(accounts_file);
    if (!first_read) return first_read.error();  // the guard releases the lock on every way out
    auto on_disk = parse_accounts_ini(first_read->value_or(std::string()));
    if (!on_disk) return on_disk.error();
    std::vector<GuardAccount> list = merge_with_file(panel, *on_disk, known);
    // An equal list skips both the second read and the write, leaving the file untouched.
    if (list.size() != on_disk->size() || !accounts_equal(list, *on_disk)) {
        if (Status written = write_unless_changed(accounts_file, list, *first_read); !written) return written.error();
    }
    release_accounts_file_mutex(*guard);
    return list;
}

// Must run before lock_accounts_file, which needs the folder to exist to resolve its final path.
Status create_accounts_folder(const fs::path& accounts_file) {
    const fs::path folder = accounts_file.parent_path();
    if (folder.empty()) return Error("Некорректный путь к файлу аккаунтов защиты");
    Status made = platform::create_folders(folder, platform::FileMode::OwnerOnly);
    if (!made) {
        return Error::wrap("Не удалось создать " + platform::path_to_utf8(folder) + ": " + made.error().message(),
                           made.error());
    }
    return {};
}

}  // namespace

void remember_known_accounts(std::set<std::string> logins) {
    KnownAccounts& known = known_accounts();
    std::lock_guard lock(known.mutex);
    known.logins = std::move(logins);
}

void forget_known_accounts_for_testing() { remember_known_accounts({}); }

void set_save_between_reads_hook_for_testing(std::function<void()> hook) { between_reads_hook() = std::move(hook); }

AutologinStore load_autologin_store() {
    auto paths = resolve_autologin_paths();
    if (!paths) return {};
    auto bytes = read_accounts_file(paths->accounts_file);
    // A read error is carried into the same Result as a parse error, so one branch below handles
    // both; an absent value is parsed as empty text.
    auto accounts = bytes ? parse_accounts_ini(bytes->value_or(std::string())) : Result<std::vector<GuardAccount>>(bytes.error());
    if (!accounts) {
        log::warn(kLogTarget, "Авто-вход: файл аккаунтов защиты не прочитан: " + accounts.error().message());
        // The panel now shows nothing: a later save must not drop what it was shown before.
        remember_known_accounts({});
        return {};
    }
    AutologinStore store = merge_autologin_store(*accounts, read_autologin_folders(paths->folders_file));
    remember_known_accounts(login_keys(*accounts));
    return store;
}

Result<AutologinStore> save_protection_accounts(const AutologinStore& panel) {
    auto paths = resolve_autologin_paths();
    if (!paths) return Error("Не удалось определить путь к файлу аккаунтов защиты");
    const std::set<std::string> known = copy_known_accounts();

    FoldersFile folders_file;
    folders_file.folders = panel.folders;
    // Ids are filled in before the conversion, which keeps a placement only if its folder id is in
    // this list.
    assign_missing_ids(folders_file.folders);
    auto converted = convert_panel_accounts(panel, folders_file.folders);
    if (!converted) return converted.error();
    folders_file.accounts = std::move(converted->placements);

    if (Status made = create_accounts_folder(paths->accounts_file); !made) return made.error();
    auto list = update_account_list(paths->accounts_file, converted->accounts, known);
    if (!list) return list.error();

    if (Status saved = write_autologin_folders(paths->folders_file, folders_file); !saved) return saved.error();
    AutologinStore store = merge_autologin_store(*list, folders_file);
    // Reached only after both files are done. On an earlier error the panel never receives the
    // merged list, so accounts taken from the file must stay unknown, or the next save would treat
    // them as removed and drop them.
    remember_known_accounts(login_keys(*list));
    return store;
}

json::Value load_page_store() { return build_autologin_json(load_autologin_store()); }

Result<json::Value> save_page_store(const json::Value& payload) {
    auto panel = parse_autologin_payload(payload);
    if (!panel) return panel.error();
    auto saved = save_protection_accounts(*panel);
    if (!saved) return saved.error();
    return build_autologin_json(*saved);
}

}  // namespace vesnor::autologin
