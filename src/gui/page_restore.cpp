/*
 * Folds the patches given to the page into a single one that can rebuild its state. record()
 * overwrites the stored value of each lasting key and adds log text line by line to a queue that
 * drops its oldest lines; patch() copies both into one object and clears nothing, so it gives the
 * same answer until the next record().
 */
#include "gui/page_restore.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "base/byte_text.hpp"
#include "gui/page_patch.hpp"

namespace vesnor::gui {

namespace {

// Keys whose latest value is the whole state they describe.
constexpr std::array kLastingKeys = {
    patch_key::kStatusText,       patch_key::kFileLabel,          patch_key::kSpeedLabel,
    patch_key::kDownloadedLabel,  patch_key::kFileProgress,       patch_key::kTotalProgress,
    patch_key::kFilesCount,       patch_key::kActiveFiles,        patch_key::kUpdateRunning,
    patch_key::kHomeHeroServers,  patch_key::kMirrorPreferredUrl, patch_key::kMirrorActiveUrl,
    patch_key::kModsSnapshot,     patch_key::kModProgress,        patch_key::kWindowMaximized,
    patch_key::kNewsFeedData,     patch_key::kChangelogFeedData,  patch_key::kStreamsFeedData,
    patch_key::kModsLoading,
};

bool is_servers_failure(const base::json::Value& value) {
    auto it = value.find("fetchError");
    return it != value.end() && *it == true;
}

// The page keeps the last game-servers list that arrived while a refresh fails;
// so does the page loaded again.
bool keeps_what_it_has(const base::json::Value& latest, const char* key, const base::json::Value& value) {
    if (std::string_view(key) != patch_key::kHomeHeroServers || !is_servers_failure(value)) return false;
    auto kept = latest.find(key);
    // A failure is refused only over a good list: with nothing stored, or an earlier failure
    // stored, the new one goes in and its message is restored too.
    return kept != latest.end() && !is_servers_failure(*kept);
}

}  // namespace

void PageRestore::record(base::json::Value patch) {
    if (!patch.is_object()) return;
    for (const char* key : kLastingKeys) {
        auto it = patch.find(key);
        // The value is moved out of the patch; the log text read below is still whole, as logText
        // is not among the lasting keys.
        if (it != patch.end() && !keeps_what_it_has(latest_, key, *it)) latest_[key] = std::move(*it);
    }
    auto log = patch.find(patch_key::kLogText);
    if (log == patch.end() || !log->is_string()) return;
    for (std::string_view line : base::text::split(log->get_ref<const std::string&>(), '\n')) log_lines_.emplace_back(line);
    while (log_lines_.size() > kMaxLogLines) log_lines_.pop_front();
}

base::json::Value PageRestore::patch() const {
    if (latest_.empty() && log_lines_.empty()) return nullptr;
    base::json::Value out = latest_;
    if (!log_lines_.empty()) {
        std::string journal;
        for (const auto& line : log_lines_) {
            if (!journal.empty()) journal += '\n';
            journal += line;
        }
        out[patch_key::kLogText] = std::move(journal);
    }
    return out;
}

}  // namespace vesnor::gui
