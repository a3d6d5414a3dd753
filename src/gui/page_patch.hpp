#pragma once
// The page's patch: a JSON object given to `window.LauncherUI.applyPatch`,
// whose top-level keys name what the page changes. The pump, its barriers and
// the window's own patches use these names.

#include <string>

#include "base/json.hpp"

namespace vesnor::gui::patch_key {

inline constexpr const char* kStatusText = "statusText";
inline constexpr const char* kLogText = "logText";
inline constexpr const char* kFileLabel = "fileLabel";
inline constexpr const char* kSpeedLabel = "speedLabel";
inline constexpr const char* kDownloadedLabel = "downloadedLabel";
inline constexpr const char* kFileProgress = "fileProgress";
inline constexpr const char* kTotalProgress = "totalProgress";
inline constexpr const char* kFilesCount = "filesCount";
inline constexpr const char* kActiveFiles = "activeFiles";
inline constexpr const char* kUpdateRunning = "updateRunning";
inline constexpr const char* kModal = "modal";
inline constexpr const char* kHomeHeroServers = "homeHeroServers";
inline constexpr const char* kMirrorPreferredUrl = "mirrorPreferredUrl";
inline constexpr const char* kMirrorActiveUrl = "mirrorActiveUrl";
inline constexpr const char* kModsSnapshot = "modsSnapshot";
inline constexpr const char* kModProgress = "modProgress";
inline constexpr const char* kModsLoading = "modsLoading";
inline constexpr const char* kWindowMaximized = "windowMaximized";
inline constexpr const char* kNewsFeedData = "newsFeedData";
inline constexpr const char* kChangelogFeedData = "changelogFeedData";
inline constexpr const char* kStreamsFeedData = "streamsFeedData";

}  // namespace vesnor::gui::patch_key

namespace vesnor::gui {

// "window.LauncherUI.applyPatch({json});" without a wrapper (page commands).
std::string apply_patch_script(const base::json::Value& patch);

// The same, run only once the page has defined LauncherUI: for patches the
// window sends on its own, which may come before the page has loaded.
std::string apply_patch_when_ready_script(const base::json::Value& patch);

}  // namespace vesnor::gui
