#include "controller/commands.hpp"

#include <string_view>

#include "base/text.hpp"
#include "settings/settings_from_page.hpp"

namespace vesnor {

namespace {

// The value of `key` when it is a JSON string.
std::optional<std::string> string_field(const json::Value& message, const char* key) {
    auto found = message.find(key);
    if (found == message.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

bool holds_exactly(const json::Value& message, const char* key, bool value) {
    auto found = message.find(key);
    return found != message.end() && found->is_boolean() && found->get<bool>() == value;
}

}  // namespace

std::optional<ControllerCommand> controller_command_from_page(const json::Value& message) {
    if (!message.is_object()) return std::nullopt;
    const std::optional<std::string> cmd = string_field(message, "cmd");
    if (!cmd) return std::nullopt;

    if (*cmd == "start_game") return command::Play{};
    if (*cmd == "start_game_account") {
        std::string account(text::trim(string_field(message, "account").value_or("")));
        if (account.empty()) return std::nullopt;
        return command::PlayWithAutologin{std::move(account), string_field(message, "password").value_or("")};
    }
    if (*cmd == "start_check") return command::CheckFiles{!holds_exactly(message, "full_scan", false)};
    if (*cmd == "set_update_server") {
        return command::SetUpdateSource{string_field(message, "url").value_or(""),
                                        holds_exactly(message, "rerun_check", true)};
    }
    if (*cmd == "set_active_client") {
        return command::SelectClient{parse_client_kind(string_field(message, "client").value_or("interlude"))};
    }
    if (*cmd == "refresh_mods") return command::RefreshModsCatalog{};
    if (*cmd == "install_mod" || *cmd == "remove_mod") {
        std::optional<std::string> mod_id = string_field(message, "mod_id");
        if (!mod_id) return std::nullopt;
        if (*cmd == "install_mod") return command::InstallMod{std::move(*mod_id)};
        return command::RemoveMod{std::move(*mod_id)};
    }
    if (*cmd == "cancel_update") return command::Cancel{};
    if (*cmd == "clear_cache") return command::ClearCache{};
    if (*cmd == "exit") return command::Exit{};
    return std::nullopt;
}

}  // namespace vesnor
