/*
 * Carries accounts and folders from the older JSON store into the account list and the folders
 * file, then deletes the older file. The older store is read and converted in memory first; the
 * list is then extended, read back and checked, and the folders file is written after that. A
 * failure before the deletion leaves the older file in place, and a later run can start over,
 * since logins and folder ids already moved are recognised and not added again. Refused accounts
 * do not stop the others from being moved, but they do stop the deletion.
 */
#include "autologin/migration.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "core/log.hpp"
#include "base/text.hpp"
#include "platform/data_protection.hpp"
#include "platform/folders.hpp"
#include "platform/input_file.hpp"
#include "platform/path_text.hpp"
#include "autologin/account_lock.hpp"
#include "autologin/folders_file.hpp"
#include "autologin/records.hpp"
#include "settings/settings.hpp"

namespace vesnor::autologin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProtectedPrefix = "dpapi:";

// The older accounts converted, in order, with what could not be converted.
struct Converted {
    std::vector<GuardAccount> accounts;
    std::map<std::string, std::string> placements;  // lower-cased login -> folder id
    // One text for each account that was refused. Any entry keeps the older file, though the
    // accounts that did convert are still written.
    std::vector<std::string> problems;
    // An account with an empty password is counted here and not among the problems, so it does not
    // keep the older file from being deleted.
    int skipped_without_password = 0;
};

base::Result<AutologinStore> read_legacy_store(const fs::path& legacy_file) {
    // The decoding refuses more than the limit: one byte over it is all it needs to see.
    auto bytes = platform::read_regular_file_up_to(legacy_file, kMaxAccountsFileBytes);
    if (!bytes) return base::Error::wrap("старый файл не прочитан: " + bytes.error().message(), bytes.error());
    auto text = decode_accounts_text(*bytes);
    if (!text) return base::Error("старый файл в неизвестной кодировке");
    auto store = read_autologin_store_text(*text);
    // The reader's own message is dropped because it may quote a value from the file, and that
    // value may be a password.
    if (!store) return base::Error("старый файл повреждён");
    return std::move(*store);
}

// The clear password of a protected one; nullopt when it cannot be had (logged without the password).
std::optional<std::string> unprotect_password(std::string_view rest, const Unprotect& unprotect) {
    // Text that is not base64 ends here without a log line; the caller still records a problem for
    // the account.
    auto blob = base::base64::decode(base::text::trim(rest));
    if (!blob) return std::nullopt;
    auto plain = unprotect(*blob);
    if (!plain || plain->empty()) {
        const std::string why = plain ? std::string("CryptUnprotectData returned empty blob")
                                      : "CryptUnprotectData failed: " + plain.error().message();
        core::log::warn(kLogTarget, "DPAPI decrypt failed: " + why);
        return std::nullopt;
    }
    if (!base::text::is_valid_utf8(*plain)) return std::nullopt;
    return std::move(*plain);
}

// An older account and its position in the older file, from 1.
struct Numbered {
    AutologinAccount account;
    std::size_t position = 0;
};

// Positions are taken before the sort, so a refusal names the account's place in the older file
// and not its rank. The stable sort keeps file order among equals: orders 2, 1, 1 come out as
// positions 2, 3, 1.
std::vector<Numbered> sorted_by_order(const std::vector<AutologinAccount>& accounts) {
    std::vector<Numbered> out;
    for (std::size_t i = 0; i < accounts.size(); ++i) out.push_back({accounts[i], i + 1});
    std::stable_sort(out.begin(), out.end(),
                     [](const Numbered& a, const Numbered& b) { return a.account.order < b.account.order; });
    return out;
}

Converted convert_legacy_accounts(const std::vector<AutologinAccount>& older, const Unprotect& unprotect) {
    Converted out;
    for (auto& [account, position] : sorted_by_order(older)) {
        const std::string login(base::text::trim(account.login));
        // A blank login is dropped without a count or a problem, so it does not hold back the
        // deletion either.
        if (login.empty()) continue;
        if (account.password.empty()) {
            ++out.skipped_without_password;
            continue;
        }
        if (base::text::starts_with(account.password, kProtectedPrefix)) {
            auto plain = unprotect_password(std::string_view(account.password).substr(kProtectedPrefix.size()), unprotect);
            if (!plain) {
                out.problems.push_back(refused_account_text(position, "пароль не расшифрован (другой пользователь Windows?)"));
                continue;
            }
            account.password = std::move(*plain);
        }
        auto guard = to_guard_account(account, position);
        if (!guard) {
            out.problems.push_back(guard.error().message());
            continue;
        }
        if (account.folder_id && !base::text::is_blank(*account.folder_id)) {
            // The key is made from the converted login with the same function that compares the
            // list's entries, so placements and accounts match.
            out.placements[login_key(guard->login)] = *account.folder_id;
        }
        out.accounts.push_back(std::move(*guard));
    }
    return out;
}

struct Appended {
    std::vector<GuardAccount> list;
    int added = 0;
    int already_present = 0;
};

// The file's accounts, then each migrated one whose login the list does not hold yet.
Appended append_new_accounts(const std::vector<GuardAccount>& on_disk, const std::vector<GuardAccount>& migrated) {
    Appended out{on_disk, 0, 0};
    std::set<std::string> keys;
    for (const GuardAccount& a : on_disk) keys.insert(login_key(a.login));
    for (const GuardAccount& a : migrated) {
        // The insert fails for a login already in the set, which covers the file's accounts and
        // earlier migrated ones alike. With A in the file and a, B, b migrated, B is added and the
        // other two count as already present.
        if (keys.insert(login_key(a.login)).second) {
            out.list.push_back(a);
            ++out.added;
        } else {
            ++out.already_present;
        }
    }
    return out;
}

// Adds the migrated accounts to the list under the lock; the counts of what was added.
base::Result<Appended> add_to_account_list(const fs::path& accounts_file, const std::vector<GuardAccount>& migrated) {
    if (base::Status ready = prepare_accounts_folder(accounts_file); !ready) return ready.error();
    Appended appended;
    // The callback works on the list it is handed, not on an earlier read, and returns the whole
    // new list. It assigns the counts rather than adding to them, so a repeated call would not
    // count twice.
    auto list = change_accounts_file(accounts_file, [&](const std::vector<GuardAccount>& on_disk) {
        appended = append_new_accounts(on_disk, migrated);
        return appended.list;
    });
    if (!list) return list.error();
    return appended;
}

// Every migrated login is in the list as it reads back now.
base::Status check_written(const fs::path& accounts_file, const std::vector<GuardAccount>& migrated) {
    auto bytes = read_accounts_file(accounts_file);
    if (!bytes) return bytes.error();
    auto read_back = parse_accounts_ini(bytes->value_or(std::string()));
    if (!read_back) return read_back.error();
    std::set<std::string> keys;
    for (const GuardAccount& a : *read_back) keys.insert(login_key(a.login));
    // Logins alone are compared: an account that was in the list before with another password
    // passes as well.
    for (const GuardAccount& a : migrated) {
        if (!keys.contains(login_key(a.login))) return base::Error("после записи нет аккаунта «" + a.login + "»");
    }
    return {};
}

// The folders file gains the older folders and placements it does not have yet.
base::Status add_folders(const fs::path& folders_file, const std::vector<AutologinFolder>& older,
                   const std::map<std::string, std::string>& placements) {
    FoldersFile file = read_autologin_folders(folders_file);
    std::set<std::string> had;
    for (const AutologinFolder& f : file.folders) had.insert(f.id);
    for (const AutologinFolder& f : older) {
        // A folder whose id the file already has keeps the file's name and order. Blank ids are
        // left out; the conversion records no placement for them either.
        if (!base::text::is_blank(f.id) && !had.contains(f.id)) file.folders.push_back(f);
    }
    for (const auto& [login, folder] : placements) file.accounts.emplace(login, folder);  // existing ones stay
    return write_autologin_folders(folders_file, file);
}

std::string join(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) out += (out.empty() ? "" : "; ") + t;
    return out;
}

}  // namespace

base::Result<MigrationSummary> migrate_legacy_autologin(const fs::path& legacy_file, const AutologinPaths& paths,
                                                  const Unprotect& unprotect) {
    auto older = read_legacy_store(legacy_file);
    if (!older) return older.error();
    Converted converted = convert_legacy_accounts(older->accounts, unprotect);

    auto appended = add_to_account_list(paths.accounts_file, converted.accounts);
    if (!appended) return appended.error();
    if (base::Status checked = check_written(paths.accounts_file, converted.accounts); !checked) return checked.error();
    if (base::Status folders = add_folders(paths.folders_file, older->folders, converted.placements); !folders) {
        return folders.error();
    }
    // Refusals are reported after both files are written, so the accounts that converted are in
    // place at once. On the next run those are found in the list and counted as already present.
    if (!converted.problems.empty()) return base::Error(join(converted.problems));

    std::error_code ec;
    // remove returns false without an error code when the file is already gone, and that counts as
    // success; false together with a code is a failure.
    if (!fs::remove(legacy_file, ec) && ec) return base::Error("старый файл не удалён: " + base::Error::from_error_code(ec).message());
    fs::path backup = legacy_file;
    backup += ".bak";
    fs::remove(backup, ec);  // a missing or stuck backup is no failure
    return MigrationSummary{appended->added, appended->already_present, converted.skipped_without_password};
}

// The caller gets no result: an unresolved path ends the run silently, and a failed migration is
// logged and left for another run.
void run_autologin_migration(const Unprotect& unprotect) {
    auto paths = resolve_autologin_paths();
    if (!paths) return;
    auto local = platform::local_app_data_dir();
    if (!local) return;
    const fs::path legacy = *local / platform::utf8_path(settings::kLauncherFolderName) / platform::utf8_path(kLegacyStoreName);
    if (!platform::file_meta(legacy)) return;

    auto summary = migrate_legacy_autologin(legacy, *paths, unprotect);
    if (summary) {
        core::log::info(kLogTarget, fmt::format("Авто-вход: перенос в файл защиты — добавлено {}, уже было {}, без пароля "
                                          "пропущено {}, старый файл удалён",
                                          summary->added, summary->already_present, summary->skipped_without_password));
    } else {
        core::log::warn(kLogTarget, "Авто-вход: перенос в файл защиты не завершён, старый файл сохранён: " +
                                  summary.error().message());
    }
}

void run_autologin_migration() { run_autologin_migration(platform::unprotect_user_data); }

}  // namespace vesnor::autologin
