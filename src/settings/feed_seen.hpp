#pragma once
// Markers of the news items, change-log entries and mods that the user has
// already seen: "feed_seen.json" in the launcher's roaming folder. The page
// chooses the marker keys; the host only cleans and stores them.

#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vesnor::settings {

// "feed_seen.json" in the launcher's roaming folder, or nullopt.
std::optional<std::filesystem::path> feed_seen_path();
// The same file under a given roaming application-data folder.
std::filesystem::path feed_seen_path_under(const std::filesystem::path& roaming_app_data);

// One section object with every surviving marker set to 1: true, a non-empty
// string and a non-zero integer survive; anything else is dropped. A value
// that is not an object gives an empty object.
base::json::Value next_seen_marker(const base::json::Value& section);

// {"changelog", "mods", "news"}, each section of `source` filtered; missing
// sections, or a source that is not an object, give empty sections.
base::json::Value feed_seen_sections(const base::json::Value& source);

// Filters the page's payload and writes it whole, pretty-printed.
base::Status save_feed_seen(const base::json::Value& payload);
base::Status save_feed_seen_to(const base::json::Value& payload, const std::optional<std::filesystem::path>& file);

// The stored markers, or three empty sections when the file is missing,
// unreadable or not JSON; never fails.
base::json::Value load_feed_seen();
base::json::Value load_feed_seen_from(const std::optional<std::filesystem::path>& file);

}  // namespace vesnor::settings
