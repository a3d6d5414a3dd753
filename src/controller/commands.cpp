/*
 * Turns one JSON message from the page into a PageRequest for the controller, the window or both.
 * The command name is read first and looked up in a constant table; the matching row then supplies
 * a reader, which parses the same message a second time for its arguments, and a window request
 * that is copied over as it stands. The code keeps no state and sends nothing itself, so the
 * caller delivers the two halves of the result.
 */
#include "controller/commands.hpp"

#include <string_view>

#include "base/json.hpp"
#include "base/record.hpp"
#include "base/text.hpp"
#include "settings/settings_from_page.hpp"

namespace vesnor::controller {

// The commands whose page arguments are their own fields.
namespace command {

// Without an account the read fails, while a missing or mistyped password reads as an empty string
// and the command still goes out.
constexpr auto describe(base::rec::Tag<PlayWithAutologin>) {
    return base::rec::record<PlayWithAutologin>("PlayWithAutologin", base::rec::req("account", &PlayWithAutologin::account),
                                          base::rec::loose("password", &PlayWithAutologin::password));
}
// The member's own default stands in for a bad value: a "full_scan" sent as the text "no" reads as
// true, so a full check is run.
constexpr auto describe(base::rec::Tag<CheckFiles>) {
    return base::rec::record<CheckFiles>("CheckFiles", base::rec::loose("full_scan", &CheckFiles::full_scan));
}
// A missing url reads as blank, which the controller takes as a wish for the automatic choice, not
// as an error.
constexpr auto describe(base::rec::Tag<SetUpdateSource>) {
    return base::rec::record<SetUpdateSource>("SetUpdateSource", base::rec::loose("url", &SetUpdateSource::url),
                                        base::rec::loose("rerun_check", &SetUpdateSource::rerun_check));
}
constexpr auto describe(base::rec::Tag<InstallMod>) {
    return base::rec::record<InstallMod>("InstallMod", base::rec::req("mod_id", &InstallMod::mod_id));
}
constexpr auto describe(base::rec::Tag<RemoveMod>) {
    return base::rec::record<RemoveMod>("RemoveMod", base::rec::req("mod_id", &RemoveMod::mod_id));
}

}  // namespace command

namespace {

// Every page message names its command; the array form names none.
struct PageMessage {
    std::string cmd;
};
constexpr auto describe(base::rec::Tag<PageMessage>) {
    return base::rec::record<PageMessage>("PageMessage", base::rec::keyed("cmd", &PageMessage::cmd));
}

// "set_active_client": the page's name of an edition, any spelling parse_client_kind takes.
struct EditionArgument {
    // This default is used when the message has no usable "client"; the choice then goes through
    // parse_client_kind like any other.
    std::string client = "interlude";
};
constexpr auto describe(base::rec::Tag<EditionArgument>) {
    return base::rec::record<EditionArgument>("EditionArgument", base::rec::loose("client", &EditionArgument::client));
}

using CommandReader = std::optional<ControllerCommand> (*)(std::string_view message);

// The message is not looked at, so stray fields in it cannot stop the command.
template <class Command>
std::optional<ControllerCommand> without_arguments(std::string_view) {
    return Command{};
}

// The record of Command decides what is required; a failed read becomes nullopt and its error text
// is dropped.
template <class Command>
std::optional<ControllerCommand> read_arguments(std::string_view message) {
    base::Result<Command> read = base::json::read<Command>(message);
    if (!read) return std::nullopt;
    return std::move(*read);
}

// The account is trimmed here; a blank one is nothing to start the game with.
std::optional<ControllerCommand> read_autologin_play(std::string_view message) {
    base::Result<command::PlayWithAutologin> read = base::json::read<command::PlayWithAutologin>(message);
    if (!read) return std::nullopt;
    // For example "  bob " is sent on as "bob", and an account of three spaces becomes empty and
    // yields nullopt. The password keeps its spaces.
    read->account = std::string(base::text::trim(read->account));
    if (read->account.empty()) return std::nullopt;
    return std::move(*read);
}

// Reads into EditionArgument instead of SelectClient, because the page sends a name and the
// command holds an enum value.
std::optional<ControllerCommand> read_edition_choice(std::string_view message) {
    base::Result<EditionArgument> read = base::json::read<EditionArgument>(message);
    if (!read) return std::nullopt;
    return command::SelectClient{settings::parse_client_kind(read->client)};
}

// One row of the table. At least one of the two targets should be set, or the command would be
// known and still do nothing.
struct PageCommand {
    std::string_view cmd;
    CommandReader controller = nullptr;  // nullptr: nothing for the controller
    std::optional<WindowRequest> window;
};

// Every command the page sends, each once.
constexpr PageCommand kPageCommands[] = {
    {"start_game", without_arguments<command::Play>, {}},
    {"start_game_account", read_autologin_play, {}},
    {"start_check", read_arguments<command::CheckFiles>, {}},
    {"set_update_server", read_arguments<command::SetUpdateSource>, {}},
    {"set_active_client", read_edition_choice, {}},
    {"refresh_mods", without_arguments<command::RefreshModsCatalog>, {}},
    {"install_mod", read_arguments<command::InstallMod>, {}},
    {"remove_mod", read_arguments<command::RemoveMod>, {}},
    {"cancel_update", without_arguments<command::Cancel>, {}},
    {"clear_cache", without_arguments<command::ClearCache>, {}},
    {"exit", without_arguments<command::Exit>, WindowRequest::Exit},
    {"minimize", nullptr, WindowRequest::Minimize},
    {"page_drawn", nullptr, WindowRequest::PageDrawn},
    {"toggle_maximize", nullptr, WindowRequest::ToggleMaximize},
    {"start_drag", nullptr, WindowRequest::StartDrag},
    {"start_resize", nullptr, WindowRequest::StartResize},
    {"open_url", nullptr, WindowRequest::OpenUrl},
    {"set_language", nullptr, WindowRequest::SetLanguage},
    {"open_settings", nullptr, WindowRequest::OpenSettings},
    {"close_settings", nullptr, WindowRequest::CloseSettings},
    {"save_settings", nullptr, WindowRequest::SaveSettings},
    {"choose_game_dir", nullptr, WindowRequest::ChooseGameDir},
    {"open_cache_folder", nullptr, WindowRequest::OpenCacheFolder},
    {"open_auto_login", nullptr, WindowRequest::OpenAutoLogin},
    {"close_auto_login", nullptr, WindowRequest::CloseAutoLogin},
    {"autologin_save", nullptr, WindowRequest::AutologinSave},
    {"feed_seen_save", nullptr, WindowRequest::FeedSeenSave},
    {"modal_primary", nullptr, WindowRequest::ModalPrimary},
    {"modal_secondary", nullptr, WindowRequest::ModalSecondary},
};

// Compares each row with the rows after it during compilation. find_page_command stops at the
// first match, so a second row with the same name could never be reached.
constexpr bool each_name_once() {
    for (std::size_t i = 0; i < std::size(kPageCommands); ++i) {
        for (std::size_t j = i + 1; j < std::size(kPageCommands); ++j) {
            if (kPageCommands[i].cmd == kPageCommands[j].cmd) return false;
        }
    }
    return true;
}
static_assert(each_name_once(), "a page command is listed twice");

// The pointer leads into the constant table and stays valid for the whole run; nullptr means the
// name is unknown.
const PageCommand* find_page_command(std::string_view cmd) {
    for (const PageCommand& entry : kPageCommands) {
        if (entry.cmd == cmd) return &entry;
    }
    return nullptr;
}

}  // namespace

std::optional<PageRequest> read_page_message(std::string_view message) {
    base::Result<PageMessage> named = base::json::read<PageMessage>(message);
    if (!named) return std::nullopt;
    const PageCommand* entry = find_page_command(named->cmd);
    if (!entry) return std::nullopt;
    PageRequest request;
    // A refused argument leaves this half empty but still returns a request: "install_mod" without
    // "mod_id" gives neither a controller command nor a window request, while an unknown name
    // gives nullopt.
    if (entry->controller) request.controller = entry->controller(message);
    request.window = entry->window;
    return request;
}

}  // namespace vesnor::controller
