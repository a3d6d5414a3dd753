#pragma once
// The three feeds of the main page (news, change log, streams), loaded on
// plain threads off the window thread and handed to the window as one
// FeedsLoaded event: once after the page first loaded, and again from the new
// server after every switch of the update source.
//
// Each load carries a generation number taken when it starts; the window
// applies a load only when no newer one has been applied, so a slow load for
// an earlier source never overwrites the feeds of a later one.
//
// Log target "Launcher::gui".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "settings/bundle.hpp"

namespace vesnor::gui {

// The update bases (source in use, bundle's update server, its mirrors, the
// mirror list), trimmed, without empty texts and repeats.
std::vector<std::string> feed_update_bases(std::string_view active_source, const settings::LauncherBundle& bundle);

// Streams feed addresses in the order they are tried; never empty.
std::vector<std::string> stream_sources(const std::vector<std::string>& update_bases, const settings::LauncherBundle& bundle);

// The built-in project site's streams address.
std::string builtin_streams_address();

struct FeedOptions {
    std::chrono::milliseconds timeout{8000};       // whole request
    std::size_t max_body = 8 * 1024 * 1024;       // a larger body counts as absent
    std::string site_streams = builtin_streams_address();  // the reload's only streams fallback
};

// One GET and JSON parse; absent on any failure (status and JSON failures
// are logged as warnings).
std::optional<base::json::Value> fetch_json_feed(std::string_view address, const FeedOptions& options = {});

struct FeedsLoaded {
    std::uint64_t generation = 0;
    std::optional<base::json::Value> news;
    std::optional<base::json::Value> changelog;
    std::optional<base::json::Value> streams;
};

// Delivers a load's result to the window (through its event-loop proxy).
using FeedsPost = std::function<void(FeedsLoaded)>;

// First load: news, change log, then the stream sources in order until one answers.
void load_feeds_thread(const FeedsPost& post, std::uint64_t generation, std::string news_address,
                       std::string changelog_address, std::vector<std::string> stream_sources,
                       const FeedOptions& options = {});

// Reload after a source switch: the three feeds under `base`, streams falling
// back to the built-in site only.
void reload_feeds_after_mirror_switch(const FeedsPost& post, std::uint64_t generation, std::string base,
                                      const FeedOptions& options = {});

// The page patch of a load: all three keys, null for an absent value.
base::json::Value feeds_patch(const FeedsLoaded& loaded);

// The window's side: hands out generation numbers and tells whether a load
// that arrives is still the newest.
class FeedGenerations {
public:
    std::uint64_t next() { return ++issued_; }
    // True (and remembered) when no newer load has been applied.
    bool accept(std::uint64_t generation) {
        if (generation < applied_) return false;
        applied_ = generation;
        return true;
    }

private:
    std::uint64_t issued_ = 0;
    std::uint64_t applied_ = 0;
};

}  // namespace vesnor::gui
