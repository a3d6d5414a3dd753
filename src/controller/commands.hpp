#pragma once
// What the main window asks of the controller: one message on the command
// channel. The variant order is fixed (it is the variant index).

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.hpp"
#include "settings/settings.hpp"

namespace vesnor::controller {

namespace command {

// "start_game"
struct Play {
    bool operator==(const Play&) const = default;
};
// "start_game_account"; the account is trimmed by the sender, the password is taken as sent.
struct PlayWithAutologin {
    std::string account;
    std::string password;
    bool operator==(const PlayWithAutologin&) const = default;
};
// "start_check"
struct CheckFiles {
    bool full_scan = true;
    bool operator==(const CheckFiles&) const = default;
};
// "set_update_server"; an empty (blank) url asks for the automatic choice.
struct SetUpdateSource {
    std::string url;
    bool rerun_check = false;
    bool operator==(const SetUpdateSource&) const = default;
};
// "set_active_client"
struct SelectClient {
    settings::ClientKind client = settings::ClientKind::Interlude;
    bool operator==(const SelectClient&) const = default;
};
// "refresh_mods"
struct RefreshModsCatalog {
    bool operator==(const RefreshModsCatalog&) const = default;
};
// "install_mod"
struct InstallMod {
    std::string mod_id;
    bool operator==(const InstallMod&) const = default;
};
// "remove_mod"
struct RemoveMod {
    std::string mod_id;
    bool operator==(const RemoveMod&) const = default;
};
// "cancel_update"
struct Cancel {
    bool operator==(const Cancel&) const = default;
};
// "clear_cache"
struct ClearCache {
    bool operator==(const ClearCache&) const = default;
};
// "exit", the window's close request and the after-launch action "close".
struct Exit {
    bool operator==(const Exit&) const = default;
};

}  // namespace command

using ControllerCommand =
    std::variant<command::Play, command::PlayWithAutologin, command::CheckFiles, command::SetUpdateSource,
                 command::SelectClient, command::RefreshModsCatalog, command::InstallMod, command::RemoveMod,
                 command::Cancel, command::ClearCache, command::Exit>;

// ---------------------------------------------------------------- the page's commands

// What a page message asks of the main window itself, handled on its thread.
enum class WindowRequest {
    Exit,
    Minimize,
    PageDrawn,
    ToggleMaximize,
    StartDrag,
    StartResize,
    OpenUrl,
    SetLanguage,
    OpenSettings,
    CloseSettings,
    SaveSettings,
    ChooseGameDir,
    OpenCacheFolder,
    OpenAutoLogin,
    CloseAutoLogin,
    AutologinSave,
    FeedSeenSave,
    ModalPrimary,
    ModalSecondary,
};

// A page message as the one table of page commands reads it: what it asks of
// the controller, of the window, or of both ("exit" ends the controller's job
// and closes the window).
struct PageRequest {
    std::optional<ControllerCommand> controller;
    std::optional<WindowRequest> window;
};

// The request of a page message {"cmd": name, its arguments}; nullopt for a
// message that is no JSON object with a known text "cmd". A controller
// command's arguments are read through its record: an optional argument of
// another type reads as its default, and a missing or mistyped required one
// (a "mod_id", an "account") or a blank account leaves nothing to send.
// The window reads its own requests' arguments.
std::optional<PageRequest> read_page_message(std::string_view message);

}  // namespace vesnor::controller
