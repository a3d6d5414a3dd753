#pragma once
// The panel's load and save: the account list with the folders file, shared
// with the protection component and other launcher processes. The save keeps
// accounts someone else added since the panel last saw the list (and, while
// the panel was never shown the files, their accounts and folders), refuses
// to write over a change made under it, and replaces the file atomically.

#include <set>
#include <string>

#include "base/error.hpp"
#include "base/json.hpp"
#include "autologin/records.hpp"

namespace vesnor::autologin {

// What the panel opens with, and why it shows less than there is (empty
// when nothing is missing): a list that cannot be read gives an empty store,
// a folders file that cannot be read the accounts without folders (each with
// a Warn line).
struct PanelLoad {
    AutologinStore store;
    std::string problem;
};
PanelLoad load_panel_store();

// The store alone; never fails.
AutologinStore load_autologin_store();

base::Result<AutologinStore> save_protection_accounts(const AutologinStore& panel);

// The lower-cased logins the panel was last shown (process-wide).
void remember_known_accounts(std::set<std::string> logins);

// For tests: back to the state of a fresh process (nothing shown yet).
void forget_known_accounts_for_testing();

// What the page-command handler runs: the panel's value when it opens
// ({"store": ..., "error": the load's problem when there is one}), and the
// page's store read, saved and returned merged.
base::json::Value open_page_panel();
base::Result<base::json::Value> save_page_store(const base::json::Value& payload);

}  // namespace vesnor::autologin
