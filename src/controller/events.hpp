#pragma once
// What the controller, its jobs and the background tasks report to the page:
// one message on the UI-event channel. The variant order is fixed.
//
// A Status or Log text may be a catalog key behind the notice marker
// "__qxi18n:"; the main window translates it before it reaches the page.
// Percentages are 0 to 100.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "settings/bundle.hpp"
#include "settings/updater_version.hpp"

namespace vesnor::controller {

namespace ui {

struct Status {
    std::string text;
    bool operator==(const Status&) const = default;
};
struct Progress {
    float file_percent = 0;
    float total_percent = 0;
    bool operator==(const Progress&) const = default;
};
struct Log {
    std::string text;
    bool operator==(const Log&) const = default;
};
struct FileStarted {
    std::string path;    // client-relative
    std::string server;  // label of the serving update server
    bool operator==(const FileStarted&) const = default;
};
// "{speed}/s  {done} / {total}"; both texts empty reset the display.
struct DownloadStats {
    std::string file_label;
    std::string stats_text;
    bool operator==(const DownloadStats&) const = default;
};
struct FileProgress {
    std::string path;
    std::string amount_text;  // "{done} / {total}"
    std::string speed_text;   // "{}/s"
    float percent = 0;
    bool operator==(const FileProgress&) const = default;
};
struct FileFinished {
    std::string path;
    bool operator==(const FileFinished&) const = default;
};
struct FilesCount {
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    bool operator==(const FilesCount&) const = default;
};
struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
};
struct PatchComplete {
    bool operator==(const PatchComplete&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
struct Busy {
    bool running = false;
    bool operator==(const Busy&) const = default;
};
struct GameLaunched {
    bool operator==(const GameLaunched&) const = default;
};
// Its five texts are held apart: an event is as large as the largest kind,
// and this rare one would make every status and progress half as large again.
struct LauncherUpdateOffer {
    explicit LauncherUpdateOffer(settings::UpdaterVersionInfo offer)
        : info(std::make_shared<const settings::UpdaterVersionInfo>(std::move(offer))) {}
    std::shared_ptr<const settings::UpdaterVersionInfo> info;  // empty only once moved from
    bool operator==(const LauncherUpdateOffer& other) const {
        return info == other.info || (info && other.info && *info == *other.info);
    }
};
struct UpdateSourceReady {
    std::uint64_t ping_ms = 0;  // 0 when nothing was measured
    std::string label;
    bool operator==(const UpdateSourceReady&) const = default;
};
struct HeroServers {
    base::json::Value data;
    bool operator==(const HeroServers&) const = default;
};
struct HeroServersFailed {
    std::string text;
    bool operator==(const HeroServersFailed&) const = default;
};
struct Modal {
    std::string title;
    std::string message;
    std::optional<std::string> hint;
    bool operator==(const Modal&) const = default;
};
// A failure another update server may cure; `choices` is the whole mirror list, in order.
struct MirrorError {
    std::string message;
    std::vector<settings::UpdateMirrorEntry> choices;
    bool operator==(const MirrorError&) const = default;
};
// `preferred` is empty for the automatic choice.
struct MirrorUrls {
    std::string active;
    std::string preferred;
    bool operator==(const MirrorUrls&) const = default;
};
// The mods view {"catalog", "state", "install_blockers"} of one edition.
struct ModsSnapshot {
    base::json::Value view;
    bool operator==(const ModsSnapshot&) const = default;
};
struct ModProgress {
    std::string mod_id;
    std::string status;
    float percent = 0;
    bool operator==(const ModProgress&) const = default;
};
// The mods catalog is being fetched (true) or the fetch has ended (false). A
// fetch is no update of the game: the page's progress controls stay as they are.
struct ModsLoading {
    bool loading = false;
    bool operator==(const ModsLoading&) const = default;
};

}  // namespace ui

using UiEvent = std::variant<ui::Status, ui::Progress, ui::Log, ui::FileStarted, ui::DownloadStats, ui::FileProgress,
                             ui::FileFinished, ui::FilesCount, ui::Error, ui::PatchComplete, ui::Cancelled, ui::Busy,
                             ui::GameLaunched, ui::LauncherUpdateOffer, ui::UpdateSourceReady, ui::HeroServers,
                             ui::HeroServersFailed, ui::Modal, ui::MirrorError, ui::MirrorUrls, ui::ModsSnapshot,
                             ui::ModProgress, ui::ModsLoading>;

}  // namespace vesnor::controller
