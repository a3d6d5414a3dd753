#pragma once
// The user's launcher settings ("launcher_settings.toml" in the per-user
// roaming folder), the client edition, and the game folder paths built from
// them. The one settings record of the process lives in `SharedSettings`.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/record.hpp"
#include "settings/config.hpp"

namespace vesnor::settings {

// The client edition.
enum class ClientKind { Interlude, Classic };

constexpr auto describe_enum(base::rec::Tag<ClientKind>) {
    return std::array{base::rec::Variant<ClientKind>{"interlude", ClientKind::Interlude},
                      base::rec::Variant<ClientKind>{"classic", ClientKind::Classic}};
}

// "interlude" or "classic".
std::string_view display_client_kind(ClientKind kind);
// "Interlude" or "Classic", as messages name the editions.
inline const char* edition_display_name(ClientKind edition) {
    return edition == ClientKind::Classic ? "Classic" : "Interlude";
}

// Member initialisers are the values taken when an optional key is missing
// from the file; a new record gets its defaults from `default_settings`.
struct LauncherSettings {
    std::uint64_t max_parallel_downloads = 4;  // 1 to 20 once normalised
    bool cache_in_appdata = true;              // use the file-state cache of the full check
    bool create_desktop_shortcut = true;
    std::string language = "en";                   // a catalog code once normalised
    std::string preferred_update_server_url;       // empty: automatic choice
    ClientKind active_client = ClientKind::Interlude;
    std::string interlude_game_path = ".";
    std::string classic_game_path;                 // empty while not chosen
    std::string after_game_launch = "minimize";    // "none", "close" or "minimize"

    bool operator==(const LauncherSettings&) const = default;
};

constexpr auto describe(base::rec::Tag<LauncherSettings>) {
    return base::rec::record<LauncherSettings>(
        "LauncherSettings", base::rec::req("max_parallel_downloads", &LauncherSettings::max_parallel_downloads),
        base::rec::req("cache_in_appdata", &LauncherSettings::cache_in_appdata),
        base::rec::opt("create_desktop_shortcut", &LauncherSettings::create_desktop_shortcut),
        base::rec::req("language", &LauncherSettings::language),
        base::rec::opt("preferred_update_server_url", &LauncherSettings::preferred_update_server_url),
        base::rec::opt("active_client", &LauncherSettings::active_client),
        base::rec::opt("interlude_game_path", &LauncherSettings::interlude_game_path),
        base::rec::opt("classic_game_path", &LauncherSettings::classic_game_path),
        base::rec::opt("after_game_launch", &LauncherSettings::after_game_launch));
}

// Name of the launcher's folder under the per-user application-data folders.
inline constexpr std::string_view kLauncherFolderName = "VesnorLauncher";

// The per-user roaming folder of the launcher: "VesnorLauncher" under the
// roaming application-data folder; nullopt when that folder is unknown.
std::optional<std::filesystem::path> launcher_roaming_dir();

// "launcher_settings.toml" in the launcher's roaming folder, or nullopt.
std::optional<std::filesystem::path> settings_path();
// The same file under a given roaming application-data folder.
std::filesystem::path settings_path_under(const std::filesystem::path& roaming_app_data);

// Interface language from a Windows locale name: "ru…" gives "ru", "uk…"
// gives "uk", anything else (the empty name included) "en".
std::string language_from_locale(std::string_view locale_name);

// Trimmed; exactly "none" or "close" stay, anything else gives "minimize".
std::string normalize_after_game_launch(std::string_view value);

// The trimmed text, or "." when it is blank.
std::string path_or_current_dir(std::string_view text);

// 0 becomes 1, values above 20 become 20.
std::uint64_t clamp_parallel_downloads(std::uint64_t count);

// A new record in normal form (the language through resolve_language_code,
// "ua" taken as unknown); the argument is left as it is.
LauncherSettings normalize_settings(const LauncherSettings& settings);

// The defaults of a new record for this configuration and locale name.
LauncherSettings default_settings(const Config& config, std::string_view locale_name);

// Loads the settings file, falling back silently to the defaults (language
// from the user's locale) when there is no path or the file is unusable.
// The result is normalised.
LauncherSettings load_settings(const Config& config);
LauncherSettings load_settings_from(const Config& config, const std::optional<std::filesystem::path>& file,
                                    std::string_view locale_name);

// The file text: nine "key = value" lines in declaration order.
base::Result<std::string> write_settings_toml(const LauncherSettings& settings);

// Saves a normalised copy. The file is replaced through a flushed sibling
// temporary file of a name of its own (another launcher may be saving too),
// so a failed or interrupted save leaves the old file whole.
base::Status save_settings(const LauncherSettings& settings);
base::Status save_settings_to(const LauncherSettings& settings, const std::optional<std::filesystem::path>& file);

// The one settings record of the process behind one exclusive lock. The lock
// is held to copy fields or the record, to replace it, while the active game
// folder is built, and while a change is saved.
class SharedSettings {
public:
    explicit SharedSettings(LauncherSettings initial) : value_(std::move(initial)) {}

    LauncherSettings snapshot() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // Sets the whole record without saving it.
    void replace(LauncherSettings next) {
        std::lock_guard lock(mutex_);
        value_ = std::move(next);
    }
    // Every change of the record the user keeps: `change` edits a copy of the
    // current record, the copy is saved with save_settings, and a saved copy
    // becomes the record, all under the lock, so a change made by another
    // thread meanwhile is neither lost in memory nor in the file. The result
    // is the record now shared, or the save's error (the record stays as it was).
    base::Result<LauncherSettings> update(const std::function<void(LauncherSettings&)>& change);
    // Runs `fn` on the record under the lock; keep it to copying fields.
    template <class Fn>
    decltype(auto) read(Fn&& fn) const {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(std::as_const(value_));
    }

private:
    mutable std::mutex mutex_;
    LauncherSettings value_;
};

// The most downloads that may run at once; a setting above it is lowered to it.
inline constexpr std::uint64_t kMaxParallelDownloads = 20;

// The folder of the running executable, or "." when it is unknown.
std::filesystem::path launcher_dir();

// Empty for a blank text, the trimmed text itself when it is an absolute
// Windows path, else the text joined to `base` by the platform's path rules.
std::filesystem::path resolve_game_path(std::string_view text);
std::filesystem::path resolve_game_path_from(std::string_view text, const std::filesystem::path& base);

}  // namespace vesnor::settings
