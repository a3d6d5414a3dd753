#pragma once
// What the main window asks of the controller: one message on the command
// channel. The variant order is fixed (it is the variant index).

#include <optional>
#include <string>
#include <variant>

#include "base/json.hpp"
#include "settings/settings.hpp"

namespace vesnor {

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
    ClientKind client = ClientKind::Interlude;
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

// The command a page message {"cmd": ..., other keys} asks for, with its
// fields filled the way the page handler fills them; nullopt for a message
// that is not one of the eleven controller commands, and when nothing is to be
// sent (a blank autologin account, a mod command without a text "mod_id").
std::optional<ControllerCommand> controller_command_from_page(const json::Value& message);

}  // namespace vesnor
