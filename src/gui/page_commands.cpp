/*
 * Turns each text the main page posts into an effect. The text is first read for its command: a
 * controller command goes to the command sender, a window request goes to one method of Handler,
 * which reads the same text again for its own arguments. That method then changes the settings,
 * calls the host, sends a UI event, posts a window event, or runs a script that patches the page.
 * The window's language, the pump's state and the refused-save flag live in WindowCells and so
 * outlast the Handler, which is built anew for each message. The flag for a running self-update is
 * process-wide.
 */
#include "gui/page_commands.hpp"

#include <atomic>
#include <map>
#include <system_error>
#include <utility>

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

// ---------------------------------------------------------------- the window's arguments

// "start_resize"
struct ResizeArguments {
    // Free text from the page; a word parse_resize_direction does not know starts no resize.
    std::string direction;
};
constexpr auto describe(base::rec::Tag<ResizeArguments>) {
    return base::rec::record<ResizeArguments>("ResizeArguments", base::rec::req("direction", &ResizeArguments::direction));
}

// "open_url"
struct UrlArguments {
    std::string url;
};
constexpr auto describe(base::rec::Tag<UrlArguments>) {
    return base::rec::record<UrlArguments>("UrlArguments", base::rec::req("url", &UrlArguments::url));
}

// "set_language"
struct LanguageArguments {
    std::string code;
};
constexpr auto describe(base::rec::Tag<LanguageArguments>) {
    return base::rec::record<LanguageArguments>("LanguageArguments", base::rec::req("code", &LanguageArguments::code));
}

// "save_settings"; a folder or after-launch action not given keeps the saved one.
struct SettingsArguments {
    // Signed, so that zero and negative numbers can be held and then refused by
    // parallel_downloads; having no value refuses the save too.
    std::optional<std::int64_t> max_parallel_downloads;  // checked against 1..kMaxParallelDownloads
    // This field and the next two have no "not given" state: save_settings writes whatever they
    // hold, so a default left in place here replaces the saved value.
    bool cache_in_appdata = true;
    bool create_desktop_shortcut = true;
    std::string language = "en";
    // No value keeps the saved folder, but an empty string is a value and replaces it.
    std::optional<std::string> interlude_game_path;
    std::optional<std::string> classic_game_path;
    std::optional<std::string> after_game_launch;
};
constexpr auto describe(base::rec::Tag<SettingsArguments>) {
    using A = SettingsArguments;
    return base::rec::record<A>("SettingsArguments", base::rec::loose("max_parallel_downloads", &A::max_parallel_downloads),
                          base::rec::loose("cache_in_appdata", &A::cache_in_appdata),
                          base::rec::loose("create_desktop_shortcut", &A::create_desktop_shortcut),
                          base::rec::loose("language", &A::language),
                          base::rec::loose("interlude_game_path", &A::interlude_game_path),
                          base::rec::loose("classic_game_path", &A::classic_game_path),
                          base::rec::loose("after_game_launch", &A::after_game_launch));
}

// "choose_game_dir"
struct EditionArguments {
    // Goes through parse_client_kind; choose_game_dir then treats every result other than Classic
    // as the interlude edition.
    std::string client = "interlude";
};
constexpr auto describe(base::rec::Tag<EditionArguments>) {
    return base::rec::record<EditionArguments>("EditionArguments", base::rec::loose("client", &EditionArguments::client));
}

// "autologin_save"; anything but an object is refused by the handler.
struct AutologinSaveArguments {
    // Optional, so that a missing store can be told from an empty object: the first is refused,
    // the second is passed on to save_store.
    std::optional<base::json::Value> store;
};
constexpr auto describe(base::rec::Tag<AutologinSaveArguments>) {
    return base::rec::record<AutologinSaveArguments>("AutologinSaveArguments",
                                               base::rec::opt("store", &AutologinSaveArguments::store));
}

// "feed_seen_save"; anything but an object saves an empty record.
struct FeedSeenArguments {
    base::json::Value payload = base::json::Value::object();
};
constexpr auto describe(base::rec::Tag<FeedSeenArguments>) {
    return base::rec::record<FeedSeenArguments>("FeedSeenArguments", base::rec::opt("payload", &FeedSeenArguments::payload));
}

// The arguments of a window request; nullopt leaves the request undone.
template <class Arguments>
std::optional<Arguments> read_arguments(std::string_view message) {
    // Parses the whole message again for this one request. The error of a failed read is dropped,
    // so a request with bad arguments ends without a dialog or a log line.
    base::Result<Arguments> read = base::json::read<Arguments>(message);
    if (!read) return std::nullopt;
    return std::move(*read);
}

// 1..kMaxParallelDownloads; nothing otherwise.
std::optional<std::uint64_t> parallel_downloads(const SettingsArguments& arguments) {
    const std::optional<std::int64_t> n = arguments.max_parallel_downloads;
    // The empty case is tested before the number is read, and the limit is cast to signed so that
    // both sides compare as signed. With -1 the function stops at the lower bound, before the cast
    // below could turn it into a huge unsigned number.
    if (!n || *n < 1 || *n > static_cast<std::int64_t>(settings::kMaxParallelDownloads)) return std::nullopt;
    return static_cast<std::uint64_t>(*n);
}

// Builds the complete "settings" part of a patch from one record, so the dialog opens on saved
// values. The language code comes from resolve_language_code, as it does in the patches of
// set_language and save_settings, so all of them name a language the same way.
base::json::Value settings_dialog(const settings::LauncherSettings& s) {
    return base::json::Value{{"visible", true},
                       {"maxDownloads", s.max_parallel_downloads},
                       {"cacheEnabled", s.cache_in_appdata},
                       {"createDesktopShortcut", s.create_desktop_shortcut},
                       {"langCode", settings::resolve_language_code(s.language)},
                       {"activeClient", std::string(settings::display_client_kind(s.active_client))},
                       {"interludeGamePath", s.interlude_game_path},
                       {"classicGamePath", s.classic_game_path},
                       {"afterGameLaunch", s.after_game_launch}};
}

// Holds references only and lives for a single handle_main_ipc call. A callback that may run later
// must therefore not capture `this`; the one given to start_self_update captures nothing and
// touches only the process-wide flag.
class Handler {
public:
    Handler(PageCommandContext& context, WindowCells& cells) : ctx_(context), cells_(cells) {}

    // The two checks are independent: a message read as both has its controller command sent first
    // and its window request run after it. The text is passed along because the window request is
    // only an enum value and carries no arguments.
    void handle(std::string_view message) {
        std::optional<controller::PageRequest> request = controller::read_page_message(message);
        if (!request) return;
        if (request->controller) controller::send_command(ctx_.commands, std::move(*request->controller));
        if (request->window) handle(*request->window, message);
    }

private:
    // There is no default label, so compilers that check enum switches can point out a request
    // added without a case. Such a request would leave the switch and do nothing.
    void handle(controller::WindowRequest request, std::string_view message) {
        switch (request) {
            case controller::WindowRequest::Exit: return post(window_event::Exit{});
            case controller::WindowRequest::Minimize: return post(window_event::Minimize{});
            // Sent by the window's own script after the boot call (main_window.cpp).
            case controller::WindowRequest::PageDrawn: return post(window_event::PageDrawn{});
            case controller::WindowRequest::ToggleMaximize: return post(window_event::ToggleMaximize{});
            case controller::WindowRequest::StartDrag: return post(window_event::StartDrag{});
            case controller::WindowRequest::StartResize: return start_resize(message);
            case controller::WindowRequest::OpenUrl: return open_url(message);
            case controller::WindowRequest::SetLanguage: return set_language(message);
            case controller::WindowRequest::OpenSettings: return open_settings();
            case controller::WindowRequest::CloseSettings: return close_settings();
            case controller::WindowRequest::SaveSettings: return save_settings(message);
            case controller::WindowRequest::ChooseGameDir: return choose_game_dir(message);
            case controller::WindowRequest::OpenCacheFolder: return open_cache_folder();
            case controller::WindowRequest::OpenAutoLogin: return open_auto_login();
            case controller::WindowRequest::CloseAutoLogin: return close_auto_login();
            case controller::WindowRequest::AutologinSave: return autologin_save(message);
            case controller::WindowRequest::FeedSeenSave: return feed_seen_save(message);
            case controller::WindowRequest::ModalPrimary: return modal_primary();
            case controller::WindowRequest::ModalSecondary: return modal_secondary();
        }
    }

    // A patch made while the host has no script runner is dropped, not queued.
    void patch(const base::json::Value& p) {
        if (ctx_.host.run_script) ctx_.host.run_script(apply_patch_script(p));
    }
    void post(MainWindowEvent event) {
        if (ctx_.host.post_window_event) ctx_.host.post_window_event(std::move(event));
    }
    // Dialogs go out as UI events, whereas hide_modal closes them by patching the page directly.
    void modal(std::string title, std::string message, std::optional<std::string> hint) {
        controller::send_ui_event(ctx_.ui_events, controller::ui::Modal{std::move(title), std::move(message), std::move(hint)});
    }
    // Looks the language up at the moment of the call, so text made before and after
    // adopt_language can differ in language.
    std::string tr(std::string_view key, const settings::TranslateArgs& args = {}) const {
        return settings::translate(cells_.ui_language, key, args);
    }
    // Takes the window's language from a saved record; wakes the game-servers
    // list when the language changed.
    void adopt_language(const settings::LauncherSettings& saved, const std::string& language_before) {
        // Written even when the language is the same. The comparison below uses the language taken
        // from the record during the update, not this cell, so the cell can be overwritten first.
        cells_.ui_language = saved.language;
        if (saved.language != language_before && ctx_.servers_wakeup) ctx_.servers_wakeup->notify_one();
    }

    void start_resize(std::string_view message) {
        auto arguments = read_arguments<ResizeArguments>(message);
        if (!arguments) return;
        if (auto edge = parse_resize_direction(arguments->direction)) post(window_event::StartResize{*edge});
    }

    void open_url(std::string_view message) {
        auto arguments = read_arguments<UrlArguments>(message);
        if (!arguments) return;
        const std::string& url = arguments->url;
        // The address is tested first, so text that is_web_address rejects never reaches the
        // host's opener. A host without an opener takes the same branch. The error text made here
        // is not shown: the dialog names only the system and the address.
        base::Status opened = desktop::is_web_address(url) && ctx_.host.open_uri ? ctx_.host.open_uri(url)
                                                                              : base::Status(base::Error("not a web address"));
        if (opened) return;
        const std::string system(desktop::desktop_system_name());
        modal(tr("launcherOpenLinkFailedTitle"), tr("launcherOpenLinkFailedMessage", {{"system", system}, {"url", url}}),
              tr("launcherOpenLinkFailedHint"));
    }

    void set_language(std::string_view message) {
        auto arguments = read_arguments<LanguageArguments>(message);
        if (!arguments) return;
        std::string before;
        // The old language is taken inside the update, from the very record being changed, because
        // adopt_language needs it to decide whether to wake the servers list.
        auto saved = ctx_.settings->update([&](settings::LauncherSettings& s) {
            before = s.language;
            s.language = settings::language_from_name(arguments->code);
        });
        // After a failed save neither the cell nor the page changes, so both keep the language
        // they had.
        if (!saved) return;
        std::string resolved = settings::resolve_language_code(saved->language);
        adopt_language(*saved, before);
        patch(base::json::Value{{"setLang", resolved}, {"syncHeaderLang", resolved}});
    }

    void open_settings() { patch(base::json::Value{{"settings", settings_dialog(ctx_.settings->snapshot())}}); }
    // Hides the dialog without saving; the next open_settings fills it from the settings again.
    void close_settings() { patch(base::json::Value{{"settings", {{"visible", false}}}}); }

    void save_settings(std::string_view message) {
        auto arguments = read_arguments<SettingsArguments>(message);
        if (!arguments) return;
        const SettingsArguments& m = *arguments;
        auto downloads = parallel_downloads(m);
        // Checked before the update, so a number out of range refuses the whole save and not just
        // its own field. With 0, the folders and language sent along are not saved either, and no
        // patch hides the settings dialog.
        if (!downloads) {
            modal(tr("settingsTitle"), tr("launcherSettingsParallelErrorBody"), tr("launcherSettingsParallelErrorHint"));
            return;
        }
        std::string before;
        auto saved = ctx_.settings->update([&](settings::LauncherSettings& next) {
            before = next.language;
            next.max_parallel_downloads = *downloads;
            next.cache_in_appdata = m.cache_in_appdata;
            next.create_desktop_shortcut = m.create_desktop_shortcut;
            next.language = settings::language_from_name(m.language);
            // The fallback is the record's own field, so a folder that was not given is written
            // back unchanged.
            next.interlude_game_path = m.interlude_game_path.value_or(next.interlude_game_path);
            next.classic_game_path = m.classic_game_path.value_or(next.classic_game_path);
            // The kept action passes through the normalizer as well, so a save can also change a
            // stored value the page did not send.
            next.after_game_launch = settings::normalize_after_game_launch(m.after_game_launch.value_or(next.after_game_launch));
        });
        // Returning here leaves the settings dialog open and the language cell as it was, so the
        // error is worded in the old language.
        if (!saved) {
            modal(tr("settingsTitle"), tr("autosaveError", {{"error", saved.error().chain()}}),
                  tr("launcherSettingsSaveFailedHint"));
            return;
        }
        const bool shortcut = saved->create_desktop_shortcut;
        // Must come before the patch below: tr reads the cell this sets, and the log and status
        // texts would otherwise appear in the language the user has just left.
        adopt_language(*saved, before);
        // Runs after every successful save with the option on, not only when it was just switched
        // on. Switching it off starts nothing here.
        if (shortcut && ctx_.host.start_desktop_shortcut) ctx_.host.start_desktop_shortcut();
        patch(base::json::Value{{"settings", {{"visible", false}}},
                          {"logText", tr("launcherSettingsSavedLog")},
                          {"statusText", tr("launcherSettingsUpdatedStatus")},
                          {"setLang", settings::resolve_language_code(cells_.ui_language)}});
    }

    void choose_game_dir(std::string_view message) {
        auto arguments = read_arguments<EditionArguments>(message);
        if (!arguments) return;
        const settings::ClientKind edition = settings::parse_client_kind(arguments->client);
        // The lambda returns a string by value, so no reference into the shared settings is held
        // while the folder dialog is open.
        std::string current = ctx_.settings->read([edition](const settings::LauncherSettings& s) {
            return edition == settings::ClientKind::Classic ? s.classic_game_path : s.interlude_game_path;
        });
        std::optional<std::filesystem::path> start;
        // A blank saved folder leaves the start empty, and the dialog is then opened without a
        // starting folder.
        if (!base::text::is_blank(current)) start = settings::resolve_game_path(current);
        if (!ctx_.host.pick_folder) return;
        auto chosen = ctx_.host.pick_folder(start);
        // The result has two levels: an error is logged, an empty value means the user cancelled
        // and changes nothing, and only a real folder goes on to keep_game_dir.
        if (!chosen) {
            core::log::warn(kGuiLog, "choose_game_dir: " + chosen.error().chain());
            return;
        }
        if (chosen->has_value()) keep_game_dir(edition, **chosen);
    }
    // Saves the edition's folder and shows it; a failed save keeps and shows nothing.
    void keep_game_dir(settings::ClientKind edition, const std::string& folder) {
        // Both arms of the conditional below name a field of the record, so the assignment lands
        // in the chosen one and the other edition's folder stays untouched.
        auto saved = ctx_.settings->update([&](settings::LauncherSettings& next) {
            (edition == settings::ClientKind::Classic ? next.classic_game_path : next.interlude_game_path) = folder;
        });
        if (!saved) return;
        patch(base::json::Value{{"gamePath", {{"client", std::string(settings::display_client_kind(edition))}, {"value", folder}}}});
    }

    // Whatever step of open_data_folder fails, its error ends up in this one dialog.
    void open_cache_folder() {
        base::Status opened = open_data_folder();
        if (opened) return;
        modal(tr("launcherOpenCacheFolderTitle"), tr("launcherOpenCacheFolderFailed", {{"error", opened.error().chain()}}),
              std::nullopt);
    }
    base::Status open_data_folder() {
        // The local folder is preferred, and the roaming one is used only when the first variable
        // is unset or empty.
        auto root = platform::get_env_nonempty("LOCALAPPDATA");
        if (!root) root = platform::get_env_nonempty("APPDATA");
        // Already translated, since the text is placed inside the dialog's own message.
        if (!root) return base::Error(tr("launcherOpenCacheFolderNoPath"));
        std::filesystem::path folder = platform::utf8_path(*root) / platform::utf8_path(settings::kLauncherFolderName);
        std::error_code ec;
        // A folder that exists already is no error, yet the call returns false for it; that is why
        // the error code is tested and not the return value.
        std::filesystem::create_directories(folder, ec);
        if (ec) return base::Error::from_error_code(ec);
        if (!ctx_.host.open_folder) return base::Error("no file manager");
        return ctx_.host.open_folder(folder);
    }

    void open_auto_login() {
        // Without an autologin service the panel still opens, on an empty store.
        base::json::Value opened = ctx_.host.autologin.open_panel ? ctx_.host.autologin.open_panel()
                                                            : base::json::Value{{"store", base::json::Value::object()}};
        // Set here because the service supplies only the store and perhaps an error.
        opened["visible"] = true;
        patch(base::json::Value{{"autologin", std::move(opened)}});
    }
    void close_auto_login() { patch(base::json::Value{{"autologin", {{"visible", false}}}}); }

    void autologin_save(std::string_view message) {
        auto arguments = read_arguments<AutologinSaveArguments>(message);
        if (!arguments) return;
        const std::optional<base::json::Value>& store = arguments->store;
        // Without a store object nothing is saved: an empty store would wipe every account.
        if (!store || !store->is_object()) return refuse_autologin_save("Некорректные данные авто-входа: нет объекта store");
        // With no service to save to, the request ends here: no patch is sent and the refused flag
        // keeps its value.
        if (!ctx_.host.autologin.save_store) return;
        auto merged = ctx_.host.autologin.save_store(*store);
        if (!merged) return refuse_autologin_save(merged.error().notice());
        // The page gets the merged store the service returned, which may differ from the one it
        // sent.
        patch(base::json::Value{{"autologin", {{"store", std::move(merged).value()}}}});
        // The refusal's error would stay in the status line, and come back with every reload.
        if (std::exchange(cells_.autologin_save_refused, false)) {
            // Reached only by the first successful save after a refusal, because the exchange
            // above clears the flag as it tests it. Ordinary saves leave the status line alone.
            controller::send_ui_event(ctx_.ui_events, controller::ui::Status{settings::i18n_marked("autologinAccountsSaved")});
        }
    }
    // The panel keeps the store it had and shows why this one was refused.
    void refuse_autologin_save(const std::string& why) {
        cells_.autologin_save_refused = true;
        controller::send_ui_event(ctx_.ui_events, controller::ui::Error{why});
        // Carries no "store" key, unlike the patch after a successful save.
        patch(base::json::Value{{"autologin", {{"error", why}}}});
    }

    void feed_seen_save(std::string_view message) {
        auto arguments = read_arguments<FeedSeenArguments>(message);
        if (!arguments) return;
        const base::json::Value& payload = arguments->payload;
        // Unlike autologin_save, a payload of the wrong kind is not refused but replaced, and a
        // failed write is only logged, without telling the page.
        base::Status saved = settings::save_feed_seen(payload.is_object() ? payload : base::json::Value::object());
        if (!saved) core::log::warn(kGuiLog, "feed_seen_save: " + saved.error().chain());
    }

    void hide_modal() { patch(base::json::Value{{"modal", {{"visible", false}}}}); }
    void modal_secondary() { hide_modal(); }
    // The request does not say which dialog was answered, so the pump's state decides: the button
    // closes any dialog, and starts an update only while an offer is open.
    void modal_primary() {
        hide_modal();
        const PumpState& pump = cells_.pump;
        // The host's starter is checked before the flag is taken; otherwise the flag would be set
        // with nobody to clear it.
        if (!pump.launcher_update_offer_open || !pump.pending_launcher_update || !ctx_.host.start_self_update) return;
        bool idle = false;
        // Testing and setting are one atomic step. Of two quick clicks the first changes false to
        // true and goes on; the second finds true and returns. The strong form does not fail
        // spuriously, so a valid click is not lost.
        if (!g_self_update_installing.compare_exchange_strong(idle, true)) return;
        // The host has to call the last argument when the task returns; until then every further
        // attempt in this process is turned away.
        ctx_.host.start_self_update(*pump.pending_launcher_update, cells_.ui_language,
                                    [] { g_self_update_installing.store(false); });
    }

    PageCommandContext& ctx_;
    WindowCells& cells_;
};

}  // namespace

std::optional<desktop::ResizeEdge> parse_resize_direction(std::string_view word) {
    using desktop::ResizeEdge;
    // Built once, on the first call. The transparent comparison lets find take other string types
    // without making a std::string key.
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
    // " TopLeft " becomes "topleft" and gives NorthWest. Only the outer spaces are trimmed, so
    // "top-left" matches nothing.
    auto found = kWords.find(base::text::to_lower_ascii(base::text::trim(word)));
    if (found == kWords.end()) return std::nullopt;
    return found->second;
}

// True from the accepted click until the finished callback runs. The flag is atomic, so other
// threads may ask as well.
bool launcher_self_update_installing() { return g_self_update_installing.load(); }

void handle_main_ipc(std::string_view message, PageCommandContext& context, WindowCells& cells) {
    Handler(context, cells).handle(message);
}

}  // namespace vesnor::gui
