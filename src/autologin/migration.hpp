#pragma once
// Moves the older autologin store "autologin.json" (the panel's whole store,
// passwords in clear or protected for the Windows user) into the account list
// and the folders file, once: the older file goes only when everything was
// moved and checked, so a failed run is repeated at the next start.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "base/error.hpp"
#include "autologin/account_list.hpp"

namespace vesnor::autologin {

inline constexpr std::string_view kLegacyStoreName = "autologin.json";

struct MigrationSummary {
    int added = 0;
    int already_present = 0;
    int skipped_without_password = 0;

    bool operator==(const MigrationSummary&) const = default;
};

// The plain bytes of a protected password (possibly none), or why not.
using Unprotect = std::function<base::Result<std::string>(std::span<const std::uint8_t> blob)>;

base::Result<MigrationSummary> migrate_legacy_autologin(const std::filesystem::path& legacy_file, const AutologinPaths& paths,
                                                  const Unprotect& unprotect);

// The start-up step: migrates when the older file exists, logs the outcome.
void run_autologin_migration();
// The same with another data protection (tests).
void run_autologin_migration(const Unprotect& unprotect);

}  // namespace vesnor::autologin
