#pragma once
// The page-message handler of the main window: every text the main page
// posts with window.ipc.postMessage, read as {"cmd": name, arguments...} and
// turned into a controller command, a window event, a settings change, a
// call into the autologin store, a dialog or a page patch.
//
// What leaves the process or blocks on the user (browser, file manager,
// folder dialog, autologin store, self-update task) goes through
// `PageCommandHost`, so the handler is the same under test.
//
// Log target "Launcher::gui".

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "desktop/web_window.hpp"
#include "controller/context.hpp"
#include "gui/ui_pump.hpp"
#include "gui/window_events.hpp"
#include "settings/settings.hpp"

namespace vesnor::gui {

// The autologin store as the page sees it ({"folders", "accounts"}).
struct AutologinServices {
    // What the panel opens with: {"store": the store, "error": why part of it
    // could not be read, when so}.
    std::function<base::json::Value()> open_panel;
    // Reads the page's "store" value, saves it and returns the merged store,
    // or the error text for the operation journal.
    std::function<base::Result<base::json::Value>(const base::json::Value& store)> save_store;
};

struct PageCommandHost {
    // Runs a script in the main view; empty while there is no view.
    std::function<void(const std::string& script)> run_script;
    std::function<void(MainWindowEvent event)> post_window_event;
    std::function<base::Status(const std::string& url)> open_uri;
    std::function<base::Status(const std::filesystem::path& folder)> open_folder;
    // Folder dialog starting in the folder given (if any): the chosen folder
    // as UTF-8 text, nullopt when cancelled.
    std::function<base::Result<std::optional<std::string>>(const std::optional<std::filesystem::path>& start)> pick_folder;
    std::function<void()> start_desktop_shortcut;
    // Starts the launcher self-update detached; `finished` runs when it
    // returns (it only returns on failure: a successful install ends the process).
    std::function<void(settings::UpdaterVersionInfo offer, std::string language, std::function<void()> finished)>
        start_self_update;
    AutologinServices autologin;
};

// The window-thread cells the handler shares with the window and the pump.
struct WindowCells {
    std::string ui_language;  // the settings' language as last saved
    PumpState pump;
    // The last accounts save was refused: the status line shows why until one succeeds.
    bool autologin_save_refused = false;
};

struct PageCommandContext {
    controller::UiEventSender ui_events;
    controller::CommandSender commands;
    std::shared_ptr<settings::SharedSettings> settings;
    std::shared_ptr<controller::ServersPanelWakeup> servers_wakeup;  // null when the game-servers task does not run
    PageCommandHost host;
};

// Handles one page message; malformed and unknown messages are ignored.
void handle_main_ipc(std::string_view message, PageCommandContext& context, WindowCells& cells);

// "e"/"east"/"right" ... "w"/"west"/"left" (trimmed, ASCII case ignored).
std::optional<desktop::ResizeEdge> parse_resize_direction(std::string_view word);

// True while a launcher self-update started from the page is installing.
bool launcher_self_update_installing();

}  // namespace vesnor::gui
