#pragma once
// The UI pump: the only receiver of the UI-event channel. On the window
// thread it drains the channel in short turns, turns every event into a page
// patch (a JSON object for `window.LauncherUI.applyPatch`), merges the patches
// of progress-like events and runs a turn's patches in the page as one script.
//
// Everything here is free of the window: the script goes to a sink, the
// after-launch action and the feeds reload go to callbacks, and the clock is
// injected, so a turn can be run and compared text for text.
//
// Log target "Launcher::gui".

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/runtime.hpp"
#include "controller/context.hpp"
#include "controller/events.hpp"
#include "gui/page_patch.hpp"
#include "gui/page_restore.hpp"

namespace vesnor::gui {

inline constexpr std::string_view kGuiLog = "Launcher::gui";

// One row of the downloads table sent as "activeFiles".
struct ActiveFileRow {
    std::string path;
    std::string size_text;  // no event fills it
    std::string downloaded_text;
    std::string speed_text;
    float percent = 0;  // already clamped
    bool operator==(const ActiveFileRow&) const = default;
};

// The window-thread state the pump keeps between turns.
struct PumpState {
    std::map<std::string, ActiveFileRow> active_downloads;  // by path, in byte order
    bool active_downloads_dirty = false;
    std::optional<settings::UpdaterVersionInfo> pending_launcher_update;
    bool launcher_update_offer_open = false;
    PageRestore restore;  // every patch a turn ran, for a page loaded again
};

// Where a turn's results go. An empty after_game_launch / reload_feeds is the
// turn without the window's proxy (the page-ready turn): GameLaunched is then
// dropped and a source switch starts no feeds reload.
struct PumpSinks {
    std::function<void(const std::string& script)> run_script;
    std::function<void()> after_game_launch;
    std::function<void(const std::string& update_base)> reload_feeds;
};

struct PumpLimits {
    std::chrono::nanoseconds time_budget = std::chrono::milliseconds(6);
    std::size_t clock_every = 256;  // messages between clock reads
    std::size_t max_log_lines = 400;
};

// What one turn did (for the benchmark and tests).
struct PumpTurn {
    std::size_t received = 0;
    std::size_t patches = 0;
    std::size_t script_bytes = 0;
};

// One turn: receives without waiting until the channel is empty, the time
// budget has passed at a check point or the log-line limit is reached; events
// not received stay queued for the next turn.
PumpTurn pump_ui_events(controller::UiEventReceiver& events, std::string_view language, PumpState& state, const PumpSinks& sinks,
                        const base::rt::Clock& clock = base::rt::real_clock(), const PumpLimits& limits = {});

// One event as a patch (or none), updating the state.
std::optional<base::json::Value> dispatch_ui_event(controller::UiEvent event, std::string_view language, PumpState& state);

// The turn's patches as one script, each in its own try/catch.
std::string patches_script(const std::vector<base::json::Value>& patches);

// Web addresses ("http://", "https://", lower case) up to the next ASCII white
// space become one "…".
std::string mask_urls(std::string_view text);

// The status of an error, marked for the page: the "statusError" text with
// the error on one line (white space collapsed; a marked error is kept as it
// is, the page shows it in its language), or "unknownError" when nothing is left. The page shortens the line to 84 characters once it is
// shown in the window's language.
std::string describe_ui_error(std::string_view text);

// A 32-bit percentage as the page gets it: clamped to 0..100, widened to
// double, null when it is not a number.
base::json::Value percent_value(float percent);

}  // namespace vesnor::gui
