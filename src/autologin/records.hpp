#pragma once
// The autologin panel's records: folders and accounts as the page shows and
// sends them, their JSON form for the page and their reading rules.
//
// Reading follows the program's record rules (unknown keys skipped, a repeated
// key, a missing required key or a value of another type refused, the array
// form accepted), but a type error never quotes the value it found: a wrong
// value may be a password ("invalid type: string, expected i32").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/record.hpp"

namespace vesnor::autologin {

inline constexpr std::string_view kLogTarget = "Launcher::autologin";

struct AutologinFolder {
    std::string id;
    std::string name;
    std::int32_t order = 0;

    bool operator==(const AutologinFolder&) const = default;
};

struct AutologinAccount {
    std::string id;
    std::optional<std::string> folder_id;
    std::string title;
    std::string login;
    std::string password;
    std::int32_t order = 0;

    bool operator==(const AutologinAccount&) const = default;
};

struct AutologinStore {
    std::vector<AutologinFolder> folders;
    std::vector<AutologinAccount> accounts;

    bool operator==(const AutologinStore&) const = default;
};

constexpr auto describe(base::rec::Tag<AutologinFolder>) {
    using F = AutologinFolder;
    return base::rec::record<F>("AutologinFolder", base::rec::req("id", &F::id), base::rec::req("name", &F::name),
                          base::rec::opt("order", &F::order));
}

constexpr auto describe(base::rec::Tag<AutologinAccount>) {
    using A = AutologinAccount;
    return base::rec::record<A>("AutologinAccount", base::rec::opt("id", &A::id), base::rec::opt("folder_id", &A::folder_id),
                          base::rec::opt("title", &A::title), base::rec::req("login", &A::login),
                          base::rec::opt("password", &A::password), base::rec::opt("order", &A::order));
}

constexpr auto describe(base::rec::Tag<AutologinStore>) {
    using S = AutologinStore;
    return base::rec::record<S>("AutologinStore", base::rec::opt("folders", &S::folders), base::rec::opt("accounts", &S::accounts));
}

// The store as the page receives it: keys in byte order, an account without a
// folder has no "folder_id" key at all.
base::json::Value build_autologin_json(const AutologinStore& store);

// The store the page sent, exactly as sent (nothing normalised), or
// "Некорректные данные авто-входа: {reader's error}".
base::Result<AutologinStore> parse_autologin_payload(const base::json::Value& payload);

// Reads a store from JSON text by the same rules. Its errors are the
// positioned reader's and may quote values: callers only learn that it failed.
base::Result<AutologinStore> read_autologin_store_text(std::string_view text);

// Blank ids get a new random UUID (left blank when the system has no random
// bytes: such a folder holds no account and goes at the next save), names are trimmed ("Folder" when blank),
// later duplicates of an id are dropped, then the list is sorted stably by
// order and then by name in byte order.
void assign_missing_ids(std::vector<AutologinFolder>& folders);

}  // namespace vesnor::autologin
