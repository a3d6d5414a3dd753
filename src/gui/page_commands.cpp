#include "gui/page_commands.hpp"

#include <atomic>
#include <map>
#include <system_error>

#include "core/log.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "desktop/open_uri.hpp"
#include "platform/path_text.hpp"
#include "settings/feed_seen.hpp"
#include "settings/i18n_launcher.hpp"
#include "settings/settings_from_page.hpp"

namespace vesnor::gui {

namespace {

// One installation of a launcher update at a time, process-wide.
std::atomic<bool> g_self_update_installing{false};

const json::Value* member(const json::Value& message, const char* key) {
    auto found = message.find(key);
    return found == message.end() ? nullptr : &*found;
}

std::optional<std::string> text_arg(const json::Value& message, const char* key) {
    const json::Value* v = member(message, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> bool_arg(const json::Value& message, const char* key) {
    const json::Value* v = member(message, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

ClientKind edition_arg(const json::Value& message) {
    return parse_client_kind(text_arg(message, "client").value_or("interlude"));
}

// 1..kMaxParallelDownloads written as a whole number; nothing otherwise.
std::optional<std::uint64_t> parallel_downloads_arg(const json::Value& message) {
    const json::Value* v = member(message, "max_parallel_downloads");
    if (!v) return std::nullopt;
    if (!v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto n = v->get<std::uint64_t>();
        if (n >= 1 && n <= kMaxParallelDownloads) return n;
        return std::nullopt;
    }
    auto n = v->get<std::int64_t>();
    if (n >= 1 && n <= static_cast<std::int64_t>(kMaxParallelDownloads)) return static_cast<std::uint64_t>(n);
    return std::nullopt;
}

json::Value settings_dialog(const LauncherSettings& s) {
    return json::Value{{"visible", true},
                       {"maxDownloads", s.max_parallel_downloads},
                       {"cacheEnabled", s.cache_in_appdata},
                       {"createDesktopShortcut", s.create_desktop_shortcut},
                       {"langCode", resolve_language_code(s.language)},
                       {"activeClient", std::string(display_client_kind(s.active_client))},
                       {"interludeGamePath", s.interlude_game_path},
                       {"classicGamePath", s.classic_game_path},
                       {"afterGameLaunch", s.after_game_launch}};
}

class Handler {
public:
    Handler(PageCommandContext& context, WindowCells& cells) : ctx_(context), cells_(cells) {}

    void handle(const json::Value& message, const std::string& cmd) {
        using Fn = void (Handler::*)(const json::Value&);
        static const std::map<std::string, Fn, std::less<>> kCommands = {
            {"exit", &Handler::exit},
            {"minimize", &Handler::minimize},
            {"page_drawn", &Handler::page_drawn},
            {"toggle_maximize", &Handler::toggle_maximize},
            {"start_drag", &Handler::start_drag},
            {"start_resize", &Handler::start_resize},
            {"open_url", &Handler::open_url},
            {"set_language", &Handler::set_language},
            {"open_settings", &Handler::open_settings},
            {"close_settings", &Handler::close_settings},
            {"save_settings", &Handler::save_settings},
            {"choose_game_dir", &Handler::choose_game_dir},
            {"open_cache_folder", &Handler::open_cache_folder},
            {"open_auto_login", &Handler::open_auto_login},
            {"close_auto_login", &Handler::close_auto_login},
            {"autologin_save", &Handler::autologin_save},
            {"feed_seen_save", &Handler::feed_seen_save},
            {"modal_primary", &Handler::modal_primary},
            {"modal_secondary", &Handler::modal_secondary},
        };
        auto found = kCommands.find(cmd);
        if (found != kCommands.end()) {
            (this->*found->second)(message);
        } else if (auto command = controller_command_from_page(message)) {
            send_command(ctx_.commands, std::move(*command));
        }
    }

private:
    void patch(const json::Value& p) {
        if (ctx_.host.run_script) ctx_.host.run_script(apply_patch_script(p));
    }
    void post(MainWindowEvent event) {
        if (ctx_.host.post_window_event) ctx_.host.post_window_event(std::move(event));
    }
    void modal(std::string title, std::string message, std::optional<std::string> hint) {
        send_ui_event(ctx_.ui_events, ui::Modal{std::move(title), std::move(message), std::move(hint)});
    }
    std::string tr(std::string_view key, const TranslateArgs& args = {}) const {
        return translate(cells_.ui_language, key, args);
    }
    // Takes the window's language from a saved record; wakes the game-servers
    // list when the language changed.
    void adopt_language(const LauncherSettings& saved, const std::string& language_before) {
        cells_.ui_language = saved.language;
        if (saved.language != language_before && ctx_.servers_wakeup) ctx_.servers_wakeup->notify_one();
    }

    void exit(const json::Value&) {
        send_command(ctx_.commands, command::Exit{});
        post(window_event::Exit{});
    }
    void minimize(const json::Value&) { post(window_event::Minimize{}); }
    // Sent by the window's own script after the boot call (main_window.cpp).
    void page_drawn(const json::Value&) { post(window_event::PageDrawn{}); }
    void toggle_maximize(const json::Value&) { post(window_event::ToggleMaximize{}); }
    void start_drag(const json::Value&) { post(window_event::StartDrag{}); }
    void start_resize(const json::Value& m) {
        auto word = text_arg(m, "direction");
        if (!word) return;
        if (auto edge = parse_resize_direction(*word)) post(window_event::StartResize{*edge});
    }

    void open_url(const json::Value& m) {
        auto url = text_arg(m, "url");
        if (!url) return;
        Status opened = platform::is_web_address(*url) && ctx_.host.open_uri ? ctx_.host.open_uri(*url)
                                                                               : Status(Error("not a web address"));
        if (opened) return;
        const std::string system(platform::desktop_system_name());
        modal(tr("launcherOpenLinkFailedTitle"), tr("launcherOpenLinkFailedMessage", {{"system", system}, {"url", *url}}),
              tr("launcherOpenLinkFailedHint"));
    }

    void set_language(const json::Value& m) {
        auto code = text_arg(m, "code");
        if (!code) return;
        std::string before;
        auto saved = ctx_.settings->update([&](LauncherSettings& s) {
            before = s.language;
            s.language = language_from_name(*code);
        });
        if (!saved) return;
        std::string resolved = resolve_language_code(saved->language);
        adopt_language(*saved, before);
        patch(json::Value{{"setLang", resolved}, {"syncHeaderLang", resolved}});
    }

    void open_settings(const json::Value&) { patch(json::Value{{"settings", settings_dialog(ctx_.settings->snapshot())}}); }
    void close_settings(const json::Value&) { patch(json::Value{{"settings", {{"visible", false}}}}); }

    void save_settings(const json::Value& m) {
        auto downloads = parallel_downloads_arg(m);
        if (!downloads) {
            modal(tr("settingsTitle"), tr("launcherSettingsParallelErrorBody"), tr("launcherSettingsParallelErrorHint"));
            return;
        }
        std::string before;
        auto saved = ctx_.settings->update([&](LauncherSettings& next) {
            before = next.language;
            next.max_parallel_downloads = *downloads;
            next.cache_in_appdata = bool_arg(m, "cache_in_appdata").value_or(true);
            next.create_desktop_shortcut = bool_arg(m, "create_desktop_shortcut").value_or(true);
            next.language = language_from_name(text_arg(m, "language").value_or("en"));
            next.interlude_game_path = text_arg(m, "interlude_game_path").value_or(next.interlude_game_path);
            next.classic_game_path = text_arg(m, "classic_game_path").value_or(next.classic_game_path);
            next.after_game_launch =
                normalize_after_game_launch(text_arg(m, "after_game_launch").value_or(next.after_game_launch));
        });
        if (!saved) {
            modal(tr("settingsTitle"), tr("autosaveError", {{"error", saved.error().chain()}}),
                  tr("launcherSettingsSaveFailedHint"));
            return;
        }
        const bool shortcut = saved->create_desktop_shortcut;
        adopt_language(*saved, before);
        if (shortcut && ctx_.host.start_desktop_shortcut) ctx_.host.start_desktop_shortcut();
        patch(json::Value{{"settings", {{"visible", false}}},
                          {"logText", tr("launcherSettingsSavedLog")},
                          {"statusText", tr("launcherSettingsUpdatedStatus")},
                          {"setLang", resolve_language_code(cells_.ui_language)}});
    }

    void choose_game_dir(const json::Value& m) {
        const ClientKind edition = edition_arg(m);
        std::string current = ctx_.settings->read([edition](const LauncherSettings& s) {
            return edition == ClientKind::Classic ? s.classic_game_path : s.interlude_game_path;
        });
        std::optional<std::filesystem::path> start;
        if (!text::is_blank(current)) start = resolve_game_path(current);
        if (!ctx_.host.pick_folder) return;
        auto chosen = ctx_.host.pick_folder(start);
        if (!chosen) {
            log::warn(kGuiLog, "choose_game_dir: " + chosen.error().chain());
            return;
        }
        if (chosen->has_value()) keep_game_dir(edition, **chosen);
    }
    // Saves the edition's folder and shows it; a failed save keeps and shows nothing.
    void keep_game_dir(ClientKind edition, const std::string& folder) {
        auto saved = ctx_.settings->update([&](LauncherSettings& next) {
            (edition == ClientKind::Classic ? next.classic_game_path : next.interlude_game_path) = folder;
        });
        if (!saved) return;
        patch(json::Value{{"gamePath", {{"client", std::string(display_client_kind(edition))}, {"value", folder}}}});
    }

    void open_cache_folder(const json::Value&) {
        Status opened = open_data_folder();
        if (opened) return;
        modal(tr("launcherOpenCacheFolderTitle"), tr("launcherOpenCacheFolderFailed", {{"error", opened.error().chain()}}),
              std::nullopt);
    }
    Status open_data_folder() {
        auto root = platform::get_env_nonempty("LOCALAPPDATA");
        if (!root) root = platform::get_env_nonempty("APPDATA");
        if (!root) return Error(tr("launcherOpenCacheFolderNoPath"));
        std::filesystem::path folder = platform::utf8_path(*root) / platform::utf8_path(kLauncherFolderName);
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return Error::from_error_code(ec);
        if (!ctx_.host.open_folder) return Error("no file manager");
        return ctx_.host.open_folder(folder);
    }

    void open_auto_login(const json::Value&) {
        json::Value opened = ctx_.host.autologin.open_panel ? ctx_.host.autologin.open_panel()
                                                            : json::Value{{"store", json::Value::object()}};
        opened["visible"] = true;
        patch(json::Value{{"autologin", std::move(opened)}});
    }
    void close_auto_login(const json::Value&) { patch(json::Value{{"autologin", {{"visible", false}}}}); }

    void autologin_save(const json::Value& m) {
        const json::Value* store = member(m, "store");
        // Without a store object nothing is saved: an empty store would wipe every account.
        if (!store || !store->is_object()) return refuse_autologin_save("Некорректные данные авто-входа: нет объекта store");
        if (!ctx_.host.autologin.save_store) return;
        auto merged = ctx_.host.autologin.save_store(*store);
        if (!merged) return refuse_autologin_save(merged.error().chain());
        patch(json::Value{{"autologin", {{"store", std::move(merged).value()}}}});
    }
    // The panel keeps the store it had and shows why this one was refused.
    void refuse_autologin_save(const std::string& why) {
        send_ui_event(ctx_.ui_events, ui::Error{why});
        patch(json::Value{{"autologin", {{"error", why}}}});
    }

    void feed_seen_save(const json::Value& m) {
        const json::Value* payload = member(m, "payload");
        Status saved = save_feed_seen(payload && payload->is_object() ? *payload : json::Value::object());
        if (!saved) log::warn(kGuiLog, "feed_seen_save: " + saved.error().chain());
    }

    void hide_modal() { patch(json::Value{{"modal", {{"visible", false}}}}); }
    void modal_secondary(const json::Value&) { hide_modal(); }
    void modal_primary(const json::Value&) {
        hide_modal();
        const PumpState& pump = cells_.pump;
        if (!pump.launcher_update_offer_open || !pump.pending_launcher_update || !ctx_.host.start_self_update) return;
        bool idle = false;
        if (!g_self_update_installing.compare_exchange_strong(idle, true)) return;
        ctx_.host.start_self_update(*pump.pending_launcher_update, cells_.ui_language,
                                    [] { g_self_update_installing.store(false); });
    }

    PageCommandContext& ctx_;
    WindowCells& cells_;
};

}  // namespace

std::optional<platform::ResizeEdge> parse_resize_direction(std::string_view word) {
    using platform::ResizeEdge;
    static const std::map<std::string, ResizeEdge, std::less<>> kWords = {
        {"e", ResizeEdge::East},        {"east", ResizeEdge::East},           {"right", ResizeEdge::East},
        {"n", ResizeEdge::North},       {"north", ResizeEdge::North},         {"top", ResizeEdge::North},
        {"ne", ResizeEdge::NorthEast},  {"northeast", ResizeEdge::NorthEast}, {"topright", ResizeEdge::NorthEast},
        {"nw", ResizeEdge::NorthWest},  {"northwest", ResizeEdge::NorthWest}, {"topleft", ResizeEdge::NorthWest},
        {"s", ResizeEdge::South},       {"south", ResizeEdge::South},         {"bottom", ResizeEdge::South},
        {"se", ResizeEdge::SouthEast},  {"southeast", ResizeEdge::SouthEast}, {"bottomright", ResizeEdge::SouthEast},
        {"sw", ResizeEdge::SouthWest},  {"southwest", ResizeEdge::SouthWest}, {"bottomleft", ResizeEdge::SouthWest},
        {"w", ResizeEdge::West},        {"west", ResizeEdge::West},           {"left", ResizeEdge::West},
    };
    auto found = kWords.find(text::to_lower_ascii(text::trim(word)));
    if (found == kWords.end()) return std::nullopt;
    return found->second;
}

bool launcher_self_update_installing() { return g_self_update_installing.load(); }

void handle_main_ipc(std::string_view message, PageCommandContext& context, WindowCells& cells) {
    auto parsed = json::parse(message);
    if (!parsed || !parsed->is_object()) return;
    auto cmd = text_arg(*parsed, "cmd");
    if (!cmd) return;
    Handler(context, cells).handle(*parsed, *cmd);
}

}  // namespace vesnor::gui
