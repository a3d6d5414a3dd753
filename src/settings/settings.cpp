/*
 * Loads, normalises and saves the launcher's settings, and turns game folder texts into paths.
 * Loading parses the TOML file or falls back to defaults made from the configuration and the
 * locale; saving composes the text line by line and replaces the file. What comes from the file or
 * goes into it passes through normalize_settings. SharedSettings::update ties a save to the shared
 * record, taking the record's lock first and the save lock inside it.
 */
#include "settings/settings.hpp"


#include <system_error>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/toml.hpp"
#include "core/windows_path.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/locale.hpp"
#include "platform/path_text.hpp"
#include "settings/i18n_launcher.hpp"
#include "platform/process.hpp"

namespace vesnor::settings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSettingsFile = "launcher_settings.toml";

// TOML basic string.
base::Result<std::string> toml_string(std::string_view key, std::string_view value) {
    if (!base::text::is_valid_utf8(value)) return base::Error(fmt::format("Значение `{}` не является текстом UTF-8", key));
    std::string out;
    // JSON quoting works here because the escapes it needs mean the same in a TOML basic string.
    // The delete character is the exception: JSON allows it raw and TOML does not, hence the
    // option.
    base::json::append_quoted(out, value, base::json::RawDelete::Escaped);
    return out;
}

// One save at a time in this process: the last to take the lock is the one that stays.
std::mutex& save_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

// The text serves both as the value in the settings file and as the server folder in
// manifest_url_candidates, so changing it affects both.
std::string_view display_client_kind(ClientKind kind) { return base::rec::enum_text(kind); }


std::optional<fs::path> launcher_roaming_dir() {
    auto roaming = platform::roaming_app_data_dir();
    if (!roaming) return std::nullopt;
    return *roaming / kLauncherFolderName;
}

std::optional<fs::path> settings_path() {
    auto dir = launcher_roaming_dir();
    if (!dir) return std::nullopt;
    return *dir / kSettingsFile;
}

fs::path settings_path_under(const fs::path& roaming_app_data) {
    return roaming_app_data / kLauncherFolderName / kSettingsFile;
}

std::string language_from_locale(std::string_view locale_name) {
    // substr with position 0 accepts a shorter or empty name, so no length check is needed;
    // "ru-RU" gives "ru".
    if (locale_name.substr(0, 2) == "ru") return "ru";
    if (locale_name.substr(0, 2) == "uk") return "uk";
    return "en";
}

std::string normalize_after_game_launch(std::string_view value) {
    std::string_view v = base::text::trim(value);
    if (v == "none" || v == "close") return std::string(v);
    return "minimize";
}

std::string path_or_current_dir(std::string_view text) {
    std::string_view v = base::text::trim(text);
    return v.empty() ? std::string(".") : std::string(v);
}

std::uint64_t clamp_parallel_downloads(std::uint64_t count) {
    if (count == 0) return 1;
    return count > kMaxParallelDownloads ? kMaxParallelDownloads : count;
}

LauncherSettings normalize_settings(const LauncherSettings& settings) {
    LauncherSettings out = settings;
    out.language = resolve_language_code(settings.language, UaText::Unknown);
    out.preferred_update_server_url = std::string(base::text::trim(settings.preferred_update_server_url));
    // Only this path turns a blank text into "."; the Classic path below must stay empty, because
    // empty means that no folder was chosen.
    out.interlude_game_path = path_or_current_dir(settings.interlude_game_path);
    out.classic_game_path = std::string(base::text::trim(settings.classic_game_path));
    out.after_game_launch = normalize_after_game_launch(settings.after_game_launch);
    out.max_parallel_downloads = clamp_parallel_downloads(settings.max_parallel_downloads);
    return out;
}

LauncherSettings default_settings(const Config& config, std::string_view locale_name) {
    LauncherSettings s;
    s.max_parallel_downloads = clamp_parallel_downloads(config.network.max_parallel_downloads);
    s.cache_in_appdata = true;
    s.create_desktop_shortcut = true;
    s.language = language_from_locale(locale_name);
    s.preferred_update_server_url.clear();
    s.active_client = ClientKind::Interlude;
    s.interlude_game_path = path_or_current_dir(config.game.game_path);
    s.classic_game_path.clear();
    s.after_game_launch = "minimize";
    return s;
}

LauncherSettings load_settings(const Config& config) {
    return load_settings_from(config, settings_path(), platform::user_locale_name());
}

LauncherSettings load_settings_from(const Config& config, const std::optional<fs::path>& file,
                                    std::string_view locale_name) {
    LauncherSettings defaults = default_settings(config, locale_name);
    // These defaults are already clamped and trimmed, so they can be returned without normalising.
    if (!file) return defaults;
    auto bytes = platform::read_file_bytes(*file);
    if (!bytes || !base::text::is_valid_utf8(*bytes)) return normalize_settings(defaults);
    auto read = base::toml_record::read<LauncherSettings>(*bytes);
    if (!read) return normalize_settings(defaults);
    // The record comes from the file alone: an optional key it lacks has the member initialiser's
    // value, not the one in `defaults` from the configuration or locale.
    return normalize_settings(*read);
}

base::Result<std::string> write_settings_toml(const LauncherSettings& settings) {
    std::string out;
    base::Status failed;
    auto text_line = [&](std::string_view key, std::string_view value) {
        // Despite its name, `failed` converts to true while all is well, so this test means an
        // error is already stored. The first error is kept, later text lines are skipped, and the
        // check at the end returns the error in place of an incomplete text.
        if (!failed) return;
        auto quoted = toml_string(key, value);
        if (!quoted) {
            failed = quoted.error();
            return;
        }
        out += fmt::format("{} = {}\n", key, *quoted);
    };
    auto bool_text = [](bool b) { return b ? "true" : "false"; };
    out += fmt::format("max_parallel_downloads = {}\n", settings.max_parallel_downloads);
    out += fmt::format("cache_in_appdata = {}\n", bool_text(settings.cache_in_appdata));
    out += fmt::format("create_desktop_shortcut = {}\n", bool_text(settings.create_desktop_shortcut));
    text_line("language", settings.language);
    text_line("preferred_update_server_url", settings.preferred_update_server_url);
    text_line("active_client", display_client_kind(settings.active_client));
    text_line("interlude_game_path", settings.interlude_game_path);
    text_line("classic_game_path", settings.classic_game_path);
    text_line("after_game_launch", settings.after_game_launch);
    if (!failed) return failed.error();
    return out;
}

base::Status save_settings(const LauncherSettings& settings) { return save_settings_to(settings, settings_path()); }

base::Status save_settings_to(const LauncherSettings& settings, const std::optional<fs::path>& file) {
    LauncherSettings normal = normalize_settings(settings);
    if (!file) return base::Error("Не удалось определить путь для настроек");
    if (file->has_parent_path()) {
        std::error_code ec;
        fs::create_directories(file->parent_path(), ec);
        // An existing folder is not an error: create_directories then returns false with `ec`
        // clear, which is why `ec` is tested and not the return value.
        if (ec) return base::Error::from_error_code(ec);
    }
    // The text is complete before the file is touched, so a value that is not UTF-8 leaves the
    // saved settings as they were.
    auto text = write_settings_toml(normal);
    if (!text) return text.error();
    std::lock_guard lock(save_mutex());
    return platform::replace_file_durably(*file, *text);
}

base::Result<LauncherSettings> SharedSettings::update(const std::function<void(LauncherSettings&)>& change) {
    // The mutex is not recursive and stays locked while `change` runs, so `change` must not call
    // snapshot, read, replace or update on this object.
    std::lock_guard lock(mutex_);
    LauncherSettings next = value_;
    // Works on a copy, so an exception from `change` leaves the shared record unchanged and
    // releases the lock.
    change(next);
    if (base::Status saved = save_settings(next); !saved) return saved.error();
    // save_settings normalises a copy of its own, so the shared record holds exactly what `change`
    // wrote.
    value_ = next;
    return next;
}

fs::path launcher_dir() {
    auto exe = platform::executable_path();
    if (!exe || !exe->has_parent_path()) return ".";
    return exe->parent_path();
}

fs::path resolve_game_path(std::string_view text) { return resolve_game_path_from(text, launcher_dir()); }

fs::path resolve_game_path_from(std::string_view text, const fs::path& base) {
    std::string_view v = base::text::trim(text);
    // A blank text gives an empty path and not `base`, so callers can tell an unset folder from
    // the launcher's own.
    if (v.empty()) return {};
    if (core::windows_path::is_absolute(v)) return platform::utf8_path(v);
    // Joining does not tidy the path: "." gives `base` with a "." component at its end, and ".."
    // components stay in place.
    return base / platform::utf8_path(v);
}

}  // namespace vesnor::settings
