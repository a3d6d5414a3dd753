#pragma once
// The launcher update an update source offers: its "version.json".

#include <string>
#include <string_view>

#include "base/record.hpp"

namespace vesnor::settings {

// The launcher program carries the version it was built with (its bundle's
// updater_version) as this text followed by the version and a NUL byte, so
// that the release tool can read it from the program file it publishes.
inline constexpr std::string_view kUpdaterVersionMarkerPrefix = "vesnor-updater-version:";
// After the version's NUL: this text, the folder the launcher takes its own
// updates from ("updater", or "updater/dev" for a development build) and a NUL.
inline constexpr std::string_view kUpdaterChannelMarkerPrefix = "vesnor-updater-channel:";

// The version in the built-in marker.
std::string_view built_updater_version();

// The launcher update descriptor offered to the user.
struct UpdaterVersionInfo {
    std::string version;
    std::string url;
    std::string sha256;
    std::string changelog;
    std::string source_base_url;
    bool operator==(const UpdaterVersionInfo&) const = default;
};

// "version.json" of an update source; `source_base_url` is filled in by the update check.
constexpr auto describe(base::rec::Tag<UpdaterVersionInfo>) {
    return base::rec::record<UpdaterVersionInfo>(
        "UpdaterVersionInfo", base::rec::req("version", &UpdaterVersionInfo::version),
        base::rec::req("url", &UpdaterVersionInfo::url), base::rec::req("sha256", &UpdaterVersionInfo::sha256),
        base::rec::req("changelog", &UpdaterVersionInfo::changelog),
        base::rec::opt("source_base_url", &UpdaterVersionInfo::source_base_url));
}

}  // namespace vesnor::settings
