#pragma once
// The panel's load and save: the account list with the folders file, shared
// with the protection component and other launcher processes. The save keeps
// accounts someone else added since the panel last saw the list, refuses to
// write over a change made under it, and replaces the file atomically.

#include <functional>
#include <set>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "user/autologin/records.hpp"

namespace vesnor::autologin {

// Never fails: a list that cannot be read gives an empty store (and a Warn line).
AutologinStore load_autologin_store();

Result<AutologinStore> save_protection_accounts(const AutologinStore& panel);

// The lower-cased logins the panel was last shown (process-wide).
void remember_known_accounts(std::set<std::string> logins);

// For tests: back to the state of a fresh process (nothing shown yet).
void forget_known_accounts_for_testing();

// Called between the save's first and second read of the list, with the
// lock held; tests change the file there as a program that takes no lock would.
void set_save_between_reads_hook_for_testing(std::function<void()> hook);

// What the page-command handler runs: the store for the page, and the
// page's store read, saved and returned merged.
json::Value load_page_store();
Result<json::Value> save_page_store(const json::Value& payload);

}  // namespace vesnor::autologin
