#include "autologin/store.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/log.hpp"
#include "autologin/account_list.hpp"
#include "autologin/account_lock.hpp"
#include "autologin/folders_file.hpp"

namespace vesnor::autologin {

namespace fs = std::filesystem;

namespace {

// What the panel was last shown. Until the first load or save, and after a
// load that could not read a file, the panel was shown nothing of it: a save
// then keeps the file's accounts (an empty set) and the file's folders.
struct Shown {
    std::set<std::string> logins;
    bool folders = false;  // the folders file as it is
};

struct KnownAccounts {
    std::mutex mutex;
    Shown shown;
};

KnownAccounts& known_accounts() {
    static KnownAccounts known;
    return known;
}

Shown copy_shown() {
    KnownAccounts& known = known_accounts();
    std::lock_guard lock(known.mutex);
    return known.shown;
}

void remember_shown(Shown shown) {
    KnownAccounts& known = known_accounts();
    std::lock_guard lock(known.mutex);
    known.shown = std::move(shown);
}

std::set<std::string> login_keys(const std::vector<GuardAccount>& accounts) {
    std::set<std::string> keys;
    for (const GuardAccount& a : accounts) keys.insert(login_key(a.login));
    return keys;
}

// The panel's accounts converted, in order, with their placements.
struct PanelAccounts {
    std::vector<GuardAccount> accounts;
    std::map<std::string, std::string> placements;
};

base::Result<PanelAccounts> convert_panel_accounts(const AutologinStore& panel, const std::vector<AutologinFolder>& folders) {
    std::set<std::string> folder_ids;
    for (const AutologinFolder& f : folders) folder_ids.insert(f.id);
    std::vector<AutologinAccount> sorted = panel.accounts;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const AutologinAccount& a, const AutologinAccount& b) { return a.order < b.order; });
    PanelAccounts out;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const AutologinAccount& account = sorted[i];
        auto guard = to_guard_account(account, i + 1);
        if (!guard) return guard.error();
        if (account.folder_id && folder_ids.contains(*account.folder_id)) {
            out.placements[login_key(guard->login)] = *account.folder_id;
        }
        out.accounts.push_back(std::move(*guard));
    }
    return out;
}

// The panel's folders, after the file's own ones (those the panel does not
// have) when the panel was never shown the file: a save must not drop what
// the player could not see.
std::vector<AutologinFolder> folders_to_save(const AutologinStore& panel, const FoldersFile& unseen) {
    std::set<std::string> on_panel;
    for (const AutologinFolder& f : panel.folders) on_panel.insert(f.id);
    std::vector<AutologinFolder> folders;
    for (const AutologinFolder& f : unseen.folders) {
        if (!on_panel.contains(f.id)) folders.push_back(f);
    }
    folders.insert(folders.end(), panel.folders.begin(), panel.folders.end());
    assign_missing_ids(folders);
    return folders;
}

// The panel's accounts, then the file's accounts that the panel neither has nor was shown.
std::vector<GuardAccount> merge_with_file(const std::vector<GuardAccount>& panel, const std::vector<GuardAccount>& file,
                                          const std::set<std::string>& known) {
    std::vector<GuardAccount> merged = panel;
    const std::set<std::string> on_panel = login_keys(panel);
    for (const GuardAccount& a : file) {
        const std::string key = login_key(a.login);
        if (!known.contains(key) && !on_panel.contains(key)) merged.push_back(a);
    }
    return merged;
}

// The list as read and parsed.
base::Result<std::vector<GuardAccount>> read_account_list(const fs::path& accounts_file) {
    auto bytes = read_accounts_file(accounts_file);
    if (!bytes) return bytes.error();
    return parse_accounts_ini(bytes->value_or(std::string()));
}

}  // namespace

void remember_known_accounts(std::set<std::string> logins) { remember_shown({std::move(logins), true}); }

void forget_known_accounts_for_testing() { remember_shown({}); }

PanelLoad load_panel_store() {
    auto paths = resolve_autologin_paths();
    if (!paths) return {};
    auto accounts = read_account_list(paths->accounts_file);
    if (!accounts) {
        core::log::warn(kLogTarget, "Авто-вход: файл аккаунтов защиты не прочитан: " + accounts.error().message());
        // The panel now shows nothing: a later save must not drop what it was shown before.
        remember_shown({});
        return {{}, accounts.error().notice()};
    }
    PanelLoad loaded;
    auto folders = try_read_autologin_folders(paths->folders_file);
    if (!folders) {
        core::log::warn(kLogTarget, "Авто-вход: " + folders.error().message());
        loaded.problem = folders.error().notice();
    }
    loaded.store = merge_autologin_store(*accounts, folders.value_or(FoldersFile{}));
    remember_shown({login_keys(*accounts), folders.ok()});
    return loaded;
}

AutologinStore load_autologin_store() { return load_panel_store().store; }

base::Result<AutologinStore> save_protection_accounts(const AutologinStore& panel) {
    auto paths = resolve_autologin_paths();
    if (!paths) return base::Error("Не удалось определить путь к файлу аккаунтов защиты");
    const Shown shown = copy_shown();

    const FoldersFile unseen = shown.folders ? FoldersFile{} : read_autologin_folders(paths->folders_file);
    FoldersFile folders_file;
    folders_file.folders = folders_to_save(panel, unseen);
    auto converted = convert_panel_accounts(panel, folders_file.folders);
    if (!converted) return converted.error();
    folders_file.accounts = unseen.accounts;
    for (auto& [login, folder] : converted->placements) folders_file.accounts[login] = std::move(folder);

    if (base::Status ready = prepare_accounts_folder(paths->accounts_file); !ready) return ready.error();
    auto list = change_accounts_file(paths->accounts_file, [&](const std::vector<GuardAccount>& on_disk) {
        return merge_with_file(converted->accounts, on_disk, shown.logins);
    });
    if (!list) return list.error();

    if (base::Status saved = write_autologin_folders(paths->folders_file, folders_file); !saved) return saved.error();
    AutologinStore store = merge_autologin_store(*list, folders_file);
    remember_known_accounts(login_keys(*list));
    return store;
}

base::json::Value open_page_panel() {
    PanelLoad loaded = load_panel_store();
    base::json::Value value{{"store", build_autologin_json(loaded.store)}};
    if (!loaded.problem.empty()) value["error"] = loaded.problem;
    return value;
}

base::Result<base::json::Value> save_page_store(const base::json::Value& payload) {
    auto panel = parse_autologin_payload(payload);
    if (!panel) return panel.error();
    auto saved = save_protection_accounts(*panel);
    if (!saved) return saved.error();
    return build_autologin_json(*saved);
}

}  // namespace vesnor::autologin
