/*
 * Keeps enough of the patches sent to a page to rebuild its state with a single one. record()
 * overwrites the latest value of each lasting key and queues log text; patch() joins both. Other
 * keys are not kept.
 */
#include "user/gui/page_restore.hpp"

#include <array>

#include "user/gui/page_patch.hpp"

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
};

}  // namespace

void PageRestore::record(const json::Value& patch) {
    if (!patch.is_object()) return;
    for (const char* key : kLastingKeys) {
        auto it = patch.find(key);
        // A key present with null is stored too; an absent key keeps its earlier value.
        if (it != patch.end()) latest_[key] = *it;
    }
    auto log = patch.find(patch_key::kLogText);
    if (log == patch.end() || !log->is_string()) return;
    log_blocks_.push_back(log->get<std::string>());
    // The oldest block goes first, so the queue never holds more than kMaxLogBlocks between calls.
    if (log_blocks_.size() > kMaxLogBlocks) log_blocks_.pop_front();
}

json::Value PageRestore::patch() const {
    // Null, not an empty object, while nothing has been recorded.
    if (latest_.empty() && log_blocks_.empty()) return nullptr;
    json::Value out = latest_;
    if (!log_blocks_.empty()) {
        std::string journal;
        for (const auto& block : log_blocks_) {
            // Blocks "a" and "b" become "a\nb", with no newline at the end.
            if (!journal.empty()) journal += '\n';
            journal += block;
        }
        out[patch_key::kLogText] = std::move(journal);
    }
    return out;
}

}  // namespace vesnor::gui
