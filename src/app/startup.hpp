#pragma once
// Start-up: from the command line to the main window. launcher_main() runs
// it and turns its error into the fatal report.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/os_version.hpp"
#include "settings/bundle.hpp"
#include "settings/config.hpp"
#include "settings/settings.hpp"

namespace vesnor::app {

// The command line after the program name: "--preview" as the first argument
// followed by a path selects preview mode; nothing else means anything.
struct CommandLine {
    std::optional<std::string> preview_path;

    bool preview() const { return preview_path.has_value(); }
    bool operator==(const CommandLine&) const = default;
};

CommandLine parse_command_line(const std::vector<std::string>& args);

// The version gate: an unknown version and anything older than Windows 7 SP1
// (6.1 build 7601) end start-up with their fixed texts.
base::Result<platform::WindowsVersion> check_windows_version(const std::optional<platform::WindowsVersion>& version);

// The configuration layers as start-up reads them: the bundle (built in, or
// the preview file with its assets), the configuration with the bundle values
// over it, and the user's settings behind their lock.
struct StartupInputs {
    settings::LauncherBundle bundle;
    std::vector<settings::UpdateMirrorEntry> update_mirrors;  // update_mirror_entries of the bundle, derived once
    std::optional<settings::PreviewAssets> preview_assets;    // absent outside preview mode
    settings::Config config;
    std::shared_ptr<settings::SharedSettings> settings;
};

base::Result<StartupInputs> read_startup_inputs(const CommandLine& command_line);

// The start-up steps that other modules provide; each may be left unset
// until its module exists.
struct StartupSeams {
    // Outside preview mode, before the bundle is read: moves the older
    // autologin store into the protected one (logs its own outcome).
    std::function<void()> migrate_legacy_autologin;
    // Outside preview mode, after the desktop shortcut: settles mod
    // operations an earlier run left unfinished.
    std::function<void(const settings::SharedSettings&, const settings::Config&)> recover_mods_transactions;
};

// The start-up sequence. On success the main window ends the process and
// this never returns; it returns only with an error whose text is the fatal
// report's.
base::Status run_launcher(const std::vector<std::string>& args, const StartupSeams& seams = {});

// The start-up steps of the modules that exist in this build.
StartupSeams default_startup_seams();

}  // namespace vesnor::app
