/*
 * Stores which feed items the user has seen as a small JSON file with three fixed sections. Saving
 * and loading both pass their data through feed_seen_sections, so the page's payload and the
 * file's content are cleaned by the same rules. Filtering an already filtered value changes
 * nothing, which is why loading can repeat it.
 */
#include "settings/feed_seen.hpp"

#include <string>
#include <system_error>

#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/path_text.hpp"
#include "settings/settings.hpp"

namespace vesnor::settings {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFeedSeenFile = "feed_seen.json";

bool is_marker(const base::json::Value& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    // Unsigned numbers are tested before signed ones, so a value above the int64 range is read at
    // its full width.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
    if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
    // Fractions, null, arrays and nested objects end here, so 1.5 is no marker although 1 is.
    return false;
}

}  // namespace

std::optional<fs::path> feed_seen_path() {
    auto dir = launcher_roaming_dir();
    if (!dir) return std::nullopt;
    return *dir / platform::utf8_path(kFeedSeenFile);
}

fs::path feed_seen_path_under(const fs::path& roaming_app_data) {
    return roaming_app_data / platform::utf8_path(kLauncherFolderName) / platform::utf8_path(kFeedSeenFile);
}

// The original value is not kept: {"a": true, "b": "", "c": 7} becomes {"a": 1, "c": 1}.
base::json::Value next_seen_marker(const base::json::Value& section) {
    base::json::Value out = base::json::Value::object();
    if (!section.is_object()) return out;
    for (const auto& [key, value] : section.items()) {
        if (is_marker(value)) out[key] = 1;
    }
    return out;
}

base::json::Value feed_seen_sections(const base::json::Value& source) {
    base::json::Value out = base::json::Value::object();
    // This list decides what survives. Another top-level key in the source is dropped, so a new
    // section has to be added here before it can be saved or loaded.
    for (const char* name : {"news", "changelog", "mods"}) {
        if (source.is_object() && source.contains(name)) out[name] = next_seen_marker(source[name]);
        else out[name] = base::json::Value::object();
    }
    return out;
}

base::Status save_feed_seen(const base::json::Value& payload) { return save_feed_seen_to(payload, feed_seen_path()); }

base::Status save_feed_seen_to(const base::json::Value& payload, const std::optional<fs::path>& file) {
    base::json::Value sections = feed_seen_sections(payload);
    if (!file) return base::Error("Не удалось определить путь для feed_seen.json");
    // A bare file name has no folder to create. A folder that already exists is not an error for
    // create_directories.
    if (file->has_parent_path()) {
        std::error_code ec;
        fs::create_directories(file->parent_path(), ec);
        if (ec) return base::Error::from_error_code(ec);
    }
    // The new content replaces the old without merging, so the payload must hold all markers that
    // are to be kept, not just the new ones.
    return platform::replace_file_durably(*file, base::json::write_pretty(sections));
}

base::json::Value load_feed_seen() { return load_feed_seen_from(feed_seen_path()); }

base::json::Value load_feed_seen_from(const std::optional<fs::path>& file) {
    // A null value is not an object, so this yields the three sections, each empty, as the answer
    // for the failures below.
    base::json::Value empty = feed_seen_sections(base::json::Value());
    if (!file) return empty;
    auto bytes = platform::read_file_bytes(*file);
    if (!bytes || !base::text::is_valid_utf8(*bytes)) return empty;
    auto stored = base::json::parse(*bytes);
    if (!stored) return empty;
    return feed_seen_sections(*stored);
}

}  // namespace vesnor::settings
