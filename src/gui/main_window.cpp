#include "gui/main_window.hpp"

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include "base/assets.hpp"
#include "base/base64.hpp"
#include "core/log.hpp"
#include "base/process_end.hpp"
#include "platform/atomic_file.hpp"
#include "desktop/dialogs.hpp"
#include "desktop/folder_picker.hpp"
#include "platform/folders.hpp"
#include "desktop/open_uri.hpp"
#include "platform/path_text.hpp"
#include "autologin/store.hpp"
#include "settings/desktop_shortcut.hpp"
#include "settings/feed_seen.hpp"
#include "gui/boot_payload.hpp"
#include "gui/design_mode.hpp"
#include "gui/geometry.hpp"
#include "gui/page_patch.hpp"
#include "gui/page_restore.hpp"
#include "gui/ui_pump.hpp"
#include "settings/i18n_launcher.hpp"
#include "mods/view.hpp"
#include "controller/self_updater.hpp"
#include "icon/window_icon.hpp"

namespace fs = std::filesystem;

namespace vesnor::gui {

namespace {

// The view's storage: "VesnorLauncher/WebView2" in the local data folder (the
// splash's folder sits beside it), else in the working directory; a failure to
// create it is ignored.
fs::path prepare_user_data_folder() {
    const fs::path base = platform::local_app_data_dir().value_or(platform::utf8_path("."));
    fs::path folder = base / platform::utf8_path(settings::kLauncherFolderName) / "WebView2";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

void fill_default_seams(MainWindowSeams& s) {
    if (!s.now) s.now = [] { return PageCrashes::Clock::now(); };
    if (!s.ask_after_crashes) {
        s.ask_after_crashes = [](const CrashMessage& m) {
            return desktop::ask_retry_message_box(m.caption, m.text, m.retry, m.close);
        };
    }
    if (!s.create_loop) s.create_loop = desktop::create_event_loop;
    if (!s.create_window) s.create_window = desktop::create_web_window;
    if (!s.exit_process) s.exit_process = base::end_process_now;
    if (!s.start_thread) s.start_thread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
    if (!s.window_state_file) s.window_state_file = window_state_path();
    if (s.design_base.empty()) s.design_base = design_base_folder();
}

}  // namespace

// What the page gets and where its text comes from, decided once.
struct MainPageSetup {
    std::string html;
    std::optional<fs::path> watched;
    base::json::Value lang_catalog;
};

// How the page fared before run_main_window took the window over.
enum class EarlyPageState { Loading, Loaded, ProcessEnded };

struct PreparedMainWindow::Parts {
    MainWindowSeams seams;
    MainPageSetup page;
    std::unique_ptr<desktop::EventLoop> loop;
    std::unique_ptr<desktop::WebWindow> window;
    EarlyPageState state = EarlyPageState::Loading;
};

PreparedMainWindow::PreparedMainWindow(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
PreparedMainWindow::PreparedMainWindow(PreparedMainWindow&&) noexcept = default;
PreparedMainWindow& PreparedMainWindow::operator=(PreparedMainWindow&&) noexcept = default;
PreparedMainWindow::~PreparedMainWindow() = default;

namespace {

MainPageSetup choose_page(const MainPageInputs& args, const MainWindowSeams& seams) {
    std::string builtin = seams.page_html.value_or(std::string(base::assets::main_page_html));
    if (!args.preview_mode) return {std::move(builtin), std::nullopt, settings::load_lang_catalog()};
    const auto& design_id = args.preview_assets ? args.preview_assets->design_id : std::optional<std::string>{};
    DesignPage page = design_page(seams.design_base, page_design_id(design_id), builtin);
    return {std::move(page.html), std::move(page.watched),
            design_lang_catalog(seams.design_base, catalog_design_id(design_id, seams.design_base))};
}

desktop::WebWindowAttributes window_attributes(const settings::LauncherBundle& bundle) {
    desktop::WebWindowAttributes a;
    a.title = bundle.project_name;
    a.decorated = false;
    a.resizable = true;
    a.transparent_if_composited = true;
    a.background = desktop::Rgba{25, 30, 40, 255};
    a.inner_size_logical = created_inner_size(bundle);
    a.min_inner_size_logical = desktop::Size{kMinInnerWidth, kMinInnerHeight};
    a.icon = icon::load_window_icon();
    a.user_data_folder = prepare_user_data_folder();
    a.cover_picture = std::string(base::assets::background_jpeg);
    return a;
}

BootInputs boot_inputs(const MainWindowArgs& args, base::json::Value lang_catalog) {
    BootInputs in;
    in.bundle = args.bundle;
    in.settings = args.settings->snapshot();
    if (args.preview_mode) in.preview = args.preview_assets.value_or(settings::PreviewAssets{});
    in.server_panel = args.server_panel;
    in.version_text = args.version_text;
    in.chosen_source = args.update_source;
    in.lang_catalog = std::move(lang_catalog);
    in.feed_seen = settings::load_feed_seen();
    in.mods_view = mods::build_mods_view(in.settings.active_client);
    in.builtin_background_data_url = base::base64::data_url("image/jpeg", base::assets::background_jpeg);
    in.builtin_logo_data_url = base::base64::data_url("image/png", base::assets::logo_png);
    return in;
}

// The boot call made from what holds now: a page loaded again after its
// process ended shows the settings, seen markers and mods as they are.
std::string fresh_boot_script(const MainWindowArgs& args, const base::json::Value& lang_catalog) {
    return boot_script(build_boot_payload(boot_inputs(args, lang_catalog)));
}

// Run after each boot call: the page tells the window once it has drawn a
// frame (the second animation frame comes after the first has been drawn).
constexpr const char* kReportFirstFrame =
    "requestAnimationFrame(function(){requestAnimationFrame(function(){"
    "window.ipc.postMessage('{\"cmd\":\"page_drawn\"}');});});";

class MainWindow {
public:
    MainWindow(MainWindowArgs args, MainWindowSeams seams, desktop::EventLoop& loop, desktop::WebWindow& window,
               std::string boot, MainPageSetup page)
        : args_(std::move(args)), seams_(std::move(seams)), loop_(loop), window_(window), proxy_(loop.proxy()),
          boot_script_(std::move(boot)), watched_(std::move(page.watched)), lang_catalog_(std::move(page.lang_catalog)) {
        cells_.ui_language = args_.settings->read([](const settings::LauncherSettings& s) { return s.language; });
        feeds_ = feed_addresses(args_.update_source, args_.bundle);
        streams_ = stream_sources(feed_update_bases(args_.update_source, args_.bundle), args_.bundle);
        build_command_context();
        build_pump_sinks();
    }

    void attach() {
        desktop::WebWindowCallbacks callbacks;
        callbacks.on_message = [this](const std::string& text) { handle_main_ipc(text, commands_, cells_); };
        callbacks.on_page_load = [this](desktop::PageLoad kind) { on_main_page_load(kind); };
        callbacks.on_close_requested = [this] { close_requested(); };
        callbacks.on_new_window_request = [this](const std::string& url) {
            handle_main_ipc(base::json::write_compact(base::json::Value{{"cmd", "open_url"}, {"url", url}}), commands_, cells_);
        };
        callbacks.on_state_changed = [this](desktop::WindowState state) { on_window_state(state); };
        callbacks.on_page_process_ended = [this](const std::string& reason) { on_page_process_ended(reason); };
        window_.set_callbacks(std::move(callbacks));
    }

    // The page has been loading since the window was made: a load that has
    // finished counts now, a page whose process ended is loaded again.
    void start(std::string html, EarlyPageState early) {
        html_ = std::move(html);
        if (early == EarlyPageState::Loaded) on_main_page_load(desktop::PageLoad::Finished);
        if (early == EarlyPageState::ProcessEnded) window_.load_html(html_);
        if (watched_) start_design_watcher();
        loop_.call_every(kTickMs, [this] { post(window_event::Tick{}); });
        loop_.call_after(static_cast<std::uint32_t>(seams_.show_anyway.count()), [this] {
            window_.show();
            window_.set_covered(false);
        });
    }

    void handle(MainWindowEvent& event) {
        std::visit([this](auto& e) { on(e); }, event);
    }

private:
    // Through the window's proxy, or a copy of it another thread holds.
    void post_from(const desktop::EventLoopProxy& proxy, MainWindowEvent event) {
        proxy.post([this, event = std::move(event)]() mutable { handle(event); });
    }
    void post(MainWindowEvent event) { post_from(proxy_, std::move(event)); }

    void build_command_context() {
        commands_.ui_events = args_.ui_events;
        commands_.commands = args_.commands;
        commands_.settings = args_.settings;
        commands_.servers_wakeup = args_.servers_wakeup;
        PageCommandHost& host = commands_.host;
        host.run_script = [this](const std::string& script) { window_.evaluate_script(script); };
        host.post_window_event = [this](MainWindowEvent e) { post(std::move(e)); };
        host.open_uri = [](const std::string& url) { return desktop::open_uri(url); };
        host.open_folder = [](const fs::path& folder) { return desktop::open_folder(folder); };
        // Modal on this thread with no owner window; the loop's timers and
        // posted work go on inside the dialog's own loop.
        host.pick_folder = [](const std::optional<fs::path>& start) {
            return desktop::pick_folder(desktop::FolderPickerRequest{start, nullptr});
        };
        host.start_desktop_shortcut = [] { settings::spawn_desktop_shortcut_thread(); };
        host.start_self_update = [this](settings::UpdaterVersionInfo offer, std::string language, std::function<void()> done) {
            if (!args_.runtime) return done();
            args_.runtime->spawn([ui = args_.ui_events, offer = std::move(offer), language = std::move(language),
                                  done = std::move(done)] {
                controller::self_update_task(ui, offer, language);
                done();
            });
        };
        host.autologin = {autologin::open_page_panel, autologin::save_page_store};
        if (seams_.adjust_host) seams_.adjust_host(host);
    }

    void start_design_watcher() {
        // The watcher outlives the window: it only touches its own copy of the
        // proxy, which refuses work once the loop has ended.
        DesignWatcher watcher(
            *watched_, [proxy = proxy_, this] { post_from(proxy, window_event::DesignChanged{}); }, seams_.design_poll);
        watcher.detach();
    }

    void on_main_page_load(desktop::PageLoad kind) {
        if (kind != desktop::PageLoad::Finished) return;
        if (!page_ready_once_.exchange(true)) {
            post(window_event::PageReady{});
            return;
        }
        // A reload (a design reload, one after the page's process ended, or one
        // that slipped through) gets the boot call again, then what the page
        // had been shown since: the boot call resets it.
        const bool after_process_end = std::exchange(reload_after_process_end_, false);
        window_.evaluate_script(after_process_end ? fresh_boot_script(args_, lang_catalog_) : boot_script_);
        base::json::Value restore = cells_.pump.restore.patch();
        if (!restore.is_null()) window_.evaluate_script(apply_patch_when_ready_script(restore));
        window_.evaluate_script(kReportFirstFrame);
    }

    // A minimised window keeps no view drawing behind it; only a change of
    // the minimised state counts (maximising reports the same state again).
    void on_window_state(desktop::WindowState state) {
        if (state.minimised == last_minimised_) return;
        last_minimised_ = state.minimised;
        window_.set_view_visible(!state.minimised);
    }

    // The window has no frame of its own: without its page it could be
    // neither used nor closed, so the page is loaded again and booted once
    // its load has finished (on_main_page_load). A page that keeps ending is
    // not: the user is asked instead, once the view's signal has returned.
    // Meanwhile the backdrop covers the empty view.
    void on_page_process_ended(const std::string& reason) {
        window_.set_covered(true);
        if (crashes_.note_end(seams_.now())) {
            core::log::error(kGuiLog, "Процесс страницы WebView завершился (" + reason + ") " +
                                    std::to_string(PageCrashes::kLimit) +
                                    " раза за минуту, страница больше не загружается сама");
            proxy_.post([this] { ask_after_crashes(); });
            return;
        }
        core::log::warn(kGuiLog, "Процесс страницы WebView завершился (" + reason + "), страница загружается заново");
        load_page_again();
    }
    void load_page_again() {
        reload_after_process_end_ = true;
        window_.load_html(html_);
    }
    void ask_after_crashes() {
        if (!seams_.ask_after_crashes(page_crash_message(cells_.ui_language))) return close_requested();
        core::log::info(kGuiLog, "Страница загружается заново по просьбе пользователя");
        crashes_.forget();
        load_page_again();
    }

    void save_geometry() { (void)save_window_state(window_, *seams_.window_state_file); }
    // The tick's save: the file is replaced (flushed to disk) only when the
    // window has moved or changed size since the tick's last write.
    void save_geometry_if_changed() {
        auto state = savable_window_state(window_);
        if (!state || state == tick_saved_state_) return;
        if (write_window_state_file(*seams_.window_state_file, *state)) tick_saved_state_ = state;
    }
    void end_loop() {
        save_geometry();
        loop_.quit(0);
    }
    void close_requested() {
        controller::send_command(args_.commands, controller::command::Exit{});
        end_loop();
    }

    // Made once: the tick pumps twenty times a second.
    void build_pump_sinks() {
        page_ready_sinks_.run_script = [this](const std::string& script) { window_.evaluate_script(script); };
        tick_sinks_ = page_ready_sinks_;
        tick_sinks_.after_game_launch = [this] { post(window_event::AfterGameLaunch{}); };
        tick_sinks_.reload_feeds = [this](const std::string& base) { start_reload(base); };
    }
    void pump(const PumpSinks& sinks) { pump_ui_events(args_.ui_events_rx, cells_.ui_language, cells_.pump, sinks); }

    FeedsPost feeds_post() {
        return [proxy = proxy_, this](FeedsLoaded loaded) { post_from(proxy, std::move(loaded)); };
    }
    void start_first_load() {
        seams_.start_thread([post = feeds_post(), gen = generations_.next(), feeds = feeds_, streams = streams_,
                             options = seams_.feeds] {
            load_feeds_thread(post, gen, feeds.news, feeds.changelog, streams, options);
        });
    }
    void start_reload(const std::string& base) {
        seams_.start_thread([post = feeds_post(), gen = generations_.next(), base, options = seams_.feeds] {
            reload_feeds_after_mirror_switch(post, gen, base, options);
        });
    }

    void on(FeedsLoaded& loaded) {
        if (!generations_.accept(loaded.generation)) return;
        base::json::Value patch = feeds_patch(loaded);
        window_.evaluate_script(apply_patch_when_ready_script(patch));
        cells_.pump.restore.record(std::move(patch));
    }
    void on(window_event::Tick&) {
        if (page_loaded_) pump(tick_sinks_);
        if (++ticks_ > 13) {
            ticks_ = 0;
            save_geometry_if_changed();
        }
    }
    void on(window_event::Exit&) { end_loop(); }
    void on(window_event::Minimize&) { window_.minimise(); }
    void on(window_event::ToggleMaximize&) {
        bool maximised = !window_.is_maximised();
        window_.set_maximised(maximised);
        base::json::Value patch{{patch_key::kWindowMaximized, maximised}};
        window_.evaluate_script(apply_patch_when_ready_script(patch));
        cells_.pump.restore.record(std::move(patch));
    }
    void on(window_event::AfterGameLaunch&) {
        std::string action = args_.settings->read([](const settings::LauncherSettings& s) { return s.after_game_launch; });
        if (action == "none") return;
        if (action == "close") return close_requested();
        window_.minimise();
    }
    void on(window_event::StartDrag&) { window_.begin_move_drag(); }
    void on(window_event::StartResize& e) { window_.begin_resize_drag(e.edge); }
    void on(window_event::DesignChanged&) {
        if (!watched_) return;
        auto text = read_design_page(*watched_);
        if (!text) return;
        html_ = std::move(*text);
        // The boot call follows when this load has finished (on_main_page_load).
        window_.load_html(html_);
    }
    // The window shows its backdrop at once; the page replaces it once drawn (PageDrawn).
    void on(window_event::PageReady&) {
        page_loaded_ = true;
        window_.evaluate_script(boot_script_);
        pump(page_ready_sinks_);
        window_.evaluate_script(kReportFirstFrame);
        window_.show();
        start_first_load();
    }
    // Logged: the moment the player sees the page, not the cover over it.
    void on(window_event::PageDrawn&) {
        core::log::debug(kGuiLog, "Страница отрисована, обложка снята");
        window_.set_covered(false);
    }

    MainWindowArgs args_;
    MainWindowSeams seams_;
    desktop::EventLoop& loop_;
    desktop::WebWindow& window_;
    desktop::EventLoopProxy proxy_;
    const std::string boot_script_;
    std::optional<fs::path> watched_;
    const base::json::Value lang_catalog_;  // for the boot call after the page's process ended
    bool reload_after_process_end_ = false;
    PageCrashes crashes_;
    std::string html_;  // the page last loaded, loaded again when its process ends
    WindowCells cells_;
    PageCommandContext commands_;
    PumpSinks page_ready_sinks_;  // without the proxy's actions: see PumpSinks
    PumpSinks tick_sinks_;
    FeedAddresses feeds_;
    std::vector<std::string> streams_;
    FeedGenerations generations_;
    std::atomic<bool> page_ready_once_{false};
    bool page_loaded_ = false;
    bool last_minimised_ = false;
    unsigned ticks_ = 0;
    std::optional<LauncherWindowState> tick_saved_state_;
};

}  // namespace

base::Result<PreparedMainWindow> prepare_main_window(const MainPageInputs& inputs, MainWindowSeams seams) {
    fill_default_seams(seams);
    auto parts = std::make_unique<PreparedMainWindow::Parts>();
    parts->page = choose_page(inputs, seams);
    auto loop = seams.create_loop();
    if (!loop) return loop.error();
    auto window = seams.create_window(**loop, window_attributes(inputs.bundle));
    if (!window) return window.error();
    apply_window_geometry(**window, read_window_state(*seams.window_state_file));

    // Until run_main_window takes over, the window only notes how its page fares.
    desktop::WebWindowCallbacks callbacks;
    callbacks.on_page_load = [state = &parts->state](desktop::PageLoad kind) {
        if (kind == desktop::PageLoad::Finished && *state == EarlyPageState::Loading) *state = EarlyPageState::Loaded;
    };
    callbacks.on_page_process_ended = [state = &parts->state](const std::string&) {
        *state = EarlyPageState::ProcessEnded;
    };
    (*window)->set_callbacks(std::move(callbacks));
    (*window)->load_html(parts->page.html);

    parts->seams = std::move(seams);
    parts->loop = std::move(*loop);
    parts->window = std::move(*window);
    return PreparedMainWindow(std::move(parts));
}

base::Status run_main_window(MainWindowArgs args, MainWindowSeams seams) {
    auto prepared = prepare_main_window({args.bundle, args.preview_assets, args.preview_mode}, std::move(seams));
    if (!prepared) return prepared.error();
    return run_main_window(std::move(args), std::move(*prepared));
}

base::Status run_main_window(MainWindowArgs args, PreparedMainWindow prepared) {
    PreparedMainWindow::Parts& parts = prepared.parts();
    std::string boot = fresh_boot_script(args, parts.page.lang_catalog);
    std::string html = std::move(parts.page.html);
    auto exit_process = parts.seams.exit_process;
    auto main_window = std::make_unique<MainWindow>(std::move(args), std::move(parts.seams), *parts.loop, *parts.window,
                                                    std::move(boot), std::move(parts.page));
    main_window->attach();
    main_window->start(std::move(html), parts.state);
    int code = parts.loop->run();
    exit_process(code);
    return {};
}

}  // namespace vesnor::gui
