#pragma once
// The launcher's own update: the check for a newer launcher on the update
// sources ("{base}/updater/version.json", "updater/dev" in development builds),
// its download with the SHA-256 check, the replacement of the running
// executable, the start of the new one, and the removal of leftover downloads.
//
// A "version.json" may carry "sig": the Base64 Ed25519 signature of
// "{version}\n{sha256}" by the configuration's `manifest_public_key`. With a
// key configured, a descriptor without a valid signature is not offered.
//
// Log target "Launcher::self_updater".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "settings/config.hpp"
#include "controller/context.hpp"
#include "controller/events.hpp"

namespace vesnor::controller {

inline constexpr std::string_view kSelfUpdaterLog = "Launcher::self_updater";

// The download file beside the running executable, and the one in the
// temporary folder when the executable's path has no folder.
inline constexpr std::string_view kUpdateStagingName = "launcher_update.download.exe";
inline constexpr std::string_view kUpdateStagingTempName = "launcher_update_new.exe";

inline constexpr std::string_view kUpdateDigestMismatchText = "Ошибка проверки целостности файла (SHA256 mismatch)";

// A size no launcher executable reaches.
inline constexpr std::uint64_t kLauncherDownloadLimit = 256ull << 20;

// What tests replace in the download and install.
struct SelfUpdateSeams {
    // The running executable's path; nullopt: platform::executable_path().
    std::function<std::optional<std::filesystem::path>()> executable_path;
    // Ends the process; nullopt: the standard streams are flushed and the
    // process ends at once, without destructors. A seam that returns makes
    // download_launcher_update return success.
    std::function<void(int exit_code)> exit_process;
    // A remote download that receives no byte for this long fails; connecting
    // (with the TLS handshake) takes at most this long too.
    std::chrono::seconds idle_limit{30};
    // The most the download may bring: "version.json" gives no size, and only
    // the digest judges the program, so a body without end is cut off here.
    std::uint64_t download_limit = kLauncherDownloadLimit;
};

// The launcher that runs the check. An offer of the very program that runs,
// or of the one the previous start installed, is no update: a published
// launcher built with a lower version than its "version.json" names would
// otherwise be installed again at every start.
struct RunningLauncher {
    std::string version;           // the bundle's updater_version
    std::string installed_sha256;  // what the previous start installed (clean_update_staging), else empty
};

// What a check that did not fail found.
struct LauncherUpdateOutcome {
    std::optional<settings::UpdaterVersionInfo> offer;  // the update to install
    // Without an offer: why the newer launchers offered were refused (a
    // descriptor not signed by the release key), for the user; else empty.
    std::string refused;
};

// Looks for a launcher newer than `running.version` on `source` alone (when
// given and not blank), else on the configured update server and mirrors, one
// after the other. The result: the best offer (the highest version; the first
// of equal ones) with its `source_base_url` set, or none, with the refusals of
// newer descriptors that were not signed; an error when the HTTP client cannot
// be built or a local descriptor's `url` leaves its folder. Every other
// failure only skips its source (a Warn line). An offer whose digest is the
// running program's (`seams.executable_path`) or `running.installed_sha256`
// is skipped with a Warn line saying why. With `ui_events` an offer is also
// sent as LauncherUpdateOffer. Blocking: run it inside a job.
base::Result<LauncherUpdateOutcome> check_launcher_update(const settings::Config& config, const RunningLauncher& running,
                                                  const std::optional<std::string>& source,
                                                  const std::optional<UiEventSender>& ui_events,
                                                  const SelfUpdateSeams& seams = {});

// Downloads the offered executable into the staging file, checks its SHA-256
// against `offer.sha256` byte for byte, puts it in place of the running
// executable, leaves the installed digest in the staging file's place for
// the next start, starts the new executable without arguments and ends the
// process with exit code 0. Returns only on failure (see
// SelfUpdateSeams::exit_process): the error text for the user; the download
// is then already deleted. Blocking: run it inside a job.
base::Status download_launcher_update(const settings::UpdaterVersionInfo& offer, const SelfUpdateSeams& seams = {});

// The body of the task the update dialog's primary button starts (detached):
// download_launcher_update, and on failure a Modal with the translated
// "launcherUpdaterFailedTitle", the error text and "launcherUpdaterFailedHint".
void self_update_task(UiEventSender ui_events, settings::UpdaterVersionInfo offer, std::string language,
                      const SelfUpdateSeams& seams = {});

// Deletes a downloaded update; a failure is only logged (Warn).
void remove_downloaded_update(const std::filesystem::path& path);

// "Ошибка замены файла: {error}"
std::string format_replace_error(const base::Error& error);

// Start-up: deletes the staging files of an earlier attempt (the one beside the
// running executable with an Info line, the one in the temporary folder
// silently) and what an earlier replacement left beside the executable.
// Returns the digest of the launcher the previous start installed, when its
// staging file says so, else an empty text. Never fails.
std::string clean_update_staging(const SelfUpdateSeams& seams = {});

}  // namespace vesnor::controller
