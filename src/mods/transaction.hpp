#pragma once
// Installs one revision of one mod into the client folder, or replaces the
// installed revision: checks that change nothing, staging of every file
// through the blob tasks, a journal naming every file about to change, the
// swaps through the "mod-next" and "mod-backup" names, and the record of the
// installed mod. A crash during the swaps leaves the journal, which the
// start-up recovery settles.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/http.hpp"
#include "base/runtime.hpp"
#include "platform/file_ops.hpp"
#include "shared/manifest_v2.hpp"
#include "mods/catalog.hpp"
#include "mods/mod_report.hpp"

namespace vesnor::mods {

// What the transaction takes from its caller besides the mod.
struct TransactionEnv {
    std::string source_base;            // blob addresses are rebased onto it
    settings::ClientKind client = settings::ClientKind::Interlude;
    std::filesystem::path client_folder;  // the edition's, as the job resolved it
    ModReporter report;
    core::HttpSettings http;                     // the configuration's time-outs
    std::optional<base::rt::CancelFlag> cancel;  // honoured until the journal is written
    platform::FileOps* file_ops = nullptr;  // nullptr: the system's
};

// T's swap name: the extension of its file name replaced by `extension`
// ("mod-next", "mod-backup"), or appended when it has none.
std::filesystem::path swap_name(const std::filesystem::path& target, std::string_view extension);

// The staging folder's name for a revision: the revision itself when it is
// one safe path segment, else "r-" and its BLAKE3.
std::string revision_folder_name(std::string_view revision);

base::Status run_mod_transaction(const FetchedModManifest& fetched, const std::string& mod_id,
                           const shared::Manifest& release, const TransactionEnv& env);

}  // namespace vesnor::mods
