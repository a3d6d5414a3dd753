#include "settings/feed_seen.hpp"

#include <string>
#include <system_error>

#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/path_text.hpp"
#include "settings/settings.hpp"

namespace vesnor {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFeedSeenFile = "feed_seen.json";

bool is_marker(const json::Value& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
    if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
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

json::Value next_seen_marker(const json::Value& section) {
    json::Value out = json::Value::object();
    if (!section.is_object()) return out;
    for (const auto& [key, value] : section.items()) {
        if (is_marker(value)) out[key] = 1;
    }
    return out;
}

json::Value feed_seen_sections(const json::Value& source) {
    json::Value out = json::Value::object();
    for (const char* name : {"news", "changelog", "mods"}) {
        if (source.is_object() && source.contains(name)) out[name] = next_seen_marker(source[name]);
        else out[name] = json::Value::object();
    }
    return out;
}

Status save_feed_seen(const json::Value& payload) { return save_feed_seen_to(payload, feed_seen_path()); }

Status save_feed_seen_to(const json::Value& payload, const std::optional<fs::path>& file) {
    json::Value sections = feed_seen_sections(payload);
    if (!file) return Error("Не удалось определить путь для feed_seen.json");
    if (file->has_parent_path()) {
        std::error_code ec;
        fs::create_directories(file->parent_path(), ec);
        if (ec) return Error::from_error_code(ec);
    }
    return platform::replace_file_durably(*file, json::write_pretty(sections));
}

json::Value load_feed_seen() { return load_feed_seen_from(feed_seen_path()); }

json::Value load_feed_seen_from(const std::optional<fs::path>& file) {
    json::Value empty = feed_seen_sections(json::Value());
    if (!file) return empty;
    auto bytes = platform::read_file_bytes(*file);
    if (!bytes || !text::is_valid_utf8(*bytes)) return empty;
    auto stored = json::parse(*bytes);
    if (!stored) return empty;
    return feed_seen_sections(*stored);
}

}  // namespace vesnor
