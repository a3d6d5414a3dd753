#pragma once
// The protection component's account list "Accounts.ini": where it lies
// (with the launcher's folders file), its exact format as read and written,
// the rules every account obeys and the conversion of a panel account.
// The reader never repairs: one bad line refuses the whole file, so the
// launcher never rewrites a file it does not fully understand.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "autologin/records.hpp"

namespace vesnor::autologin {

struct GuardAccount {
    std::string login;
    std::string description;
    std::string password;

    bool operator==(const GuardAccount&) const = default;
};

struct AutologinPaths {
    std::filesystem::path accounts_file;
    std::filesystem::path folders_file;
};

inline constexpr std::size_t kMaxAccounts = 1024;
inline constexpr std::size_t kMaxAccountsFileBytes = 1024 * 1024;
inline constexpr std::size_t kMaxFieldUnits = 128;  // UTF-16 code units

inline constexpr std::string_view kAccountsFileName = "Accounts.ini";
inline constexpr std::string_view kFoldersFileName = "autologin_folders.json";

// The account list under the machine-wide data folder in
// "Tharnwall/AutoLogin/{project}", the folders file under the per-user local
// folder in "VesnorLauncher". The project folder is the built-in bundle's
// project name: a deployment names it in its bundle, a preview file never
// does. None when either data folder is unknown. Reads the environment at
// every call.
std::optional<AutologinPaths> resolve_autologin_paths();

// What the player is told when the system denies this user the list: on a
// PC that Windows users share, the list one of them saved admits only that
// user (with SYSTEM and the Administrators), and it is left as it is.
inline constexpr std::string_view kOtherUsersListText =
    "Нет доступа к файлу аккаунтов защиты: его сохранил другой пользователь Windows этого компьютера. "
    "Его аккаунты здесь не показаны и не изменены";

// A failed step on the list: "{what}: {the system's text}", or, when access
// was denied, other_users_list_error(error).
base::Error account_list_error(std::string_view what, const base::Error& error);

// kOtherUsersListText, known to the catalog; the system's error stays the
// cause, for the log.
base::Error other_users_list_error(const base::Error& denied);

// The file's bytes; nullopt when there is no file (or no folder); an error
// text when it cannot be read, is not a regular file or is over 1 MiB (never
// more than 1 MiB and one byte is read).
base::Result<std::optional<std::string>> read_accounts_file(const std::filesystem::path& path);

// For tests: every read of the list fails with the error `fault` gives for
// its path, when it gives one (nullptr: the real reads only).
void set_accounts_read_fault_for_testing(std::function<std::optional<base::Error>(const std::filesystem::path&)> fault);

// UTF-8 with or without its byte-order mark, or UTF-16 with one.
base::Result<std::string> decode_accounts_text(std::string_view bytes);

base::Result<std::vector<GuardAccount>> parse_accounts_ini(std::string_view bytes);

// A rule an account breaks: its catalog key and its text.
struct GuardRule {
    std::string_view key;
    std::string_view text;
};

// Nothing when the account keeps every rule, else the first rule it breaks.
std::optional<GuardRule> broken_guard_rule(const GuardAccount& account);

// Nothing when the account keeps every rule, else the first rule's text.
std::optional<std::string> validate_guard_account(const GuardAccount& account);

// "Аккаунт №{position}: {rule}": a refused account is named by its position
// (from 1), never by its login, which may hold a password typed in the wrong field.
std::string refused_account_text(std::size_t position, std::string_view why);

// The error names the account by `position` (refused_account_text).
base::Result<GuardAccount> to_guard_account(const AutologinAccount& account, std::size_t position);

// The written form; refuses more than 1024 accounts, an account that breaks
// a rule (named by its position in the list), and a text the reader would
// refuse as too large.
base::Result<std::string> render_accounts_ini(const std::vector<GuardAccount>& accounts);

// Lists of the same length, equal field by field (callers compare lengths).
bool accounts_equal(const std::vector<GuardAccount>& a, const std::vector<GuardAccount>& b);

// Full Unicode lower case of a login: the key accounts are matched by.
std::string login_key(std::string_view login);

}  // namespace vesnor::autologin
