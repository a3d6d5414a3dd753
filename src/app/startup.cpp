// The start-up sequence: platform checks, the runtime, the inputs, the work
// before any window, then the wiring of the tasks and the main window. Its
// log lines are part of what support reads from a user's log, so their texts
// and their order are kept.
#include "app/startup.hpp"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "core/log.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "platform/os_version.hpp"
#include "webview/webview_runtime.hpp"
#include "controller/controller.hpp"
#include "controller/launcher_services.hpp"
#include "settings/desktop_shortcut.hpp"
#include "gui/main_window.hpp"
#include "controller/home_hero_servers.hpp"
#include "autologin/migration.hpp"
#include "settings/mirrors.hpp"
#include "mods/recovery.hpp"
#include "controller/self_updater.hpp"
#include "feeds_sync/site_feeds_sync.hpp"
#include "splash/splash_window.hpp"
#include "settings/utils.hpp"

namespace vesnor::app {
namespace {

constexpr std::chrono::seconds kServersPanelInterval{90};

// ---------------------------------------------------------------- before any window

// What must hold before anything else runs. The version gate comes first: the
// runtime check needs the major version, and nothing may start on a system
// the launcher does not support. Without a web-view runtime no window can be
// shown, so a missing one ends start-up before any work. The staging folder of
// an earlier self-update is cleared before the splash may start a new one.
// The result: the digest of the launcher the previous start installed, else
// empty, so that the splash does not offer it again.
base::Result<std::string> check_platform() {
    auto version = check_windows_version(platform::os_version());
    if (!version) return version.error();
    if (base::Status runtime = webview::ensure_webview2_runtime(version->major); !runtime) return runtime.error();
    return controller::clean_update_staging();  // failures are only logged
}

void start_desktop_shortcut(const settings::SharedSettings& settings) {
    const bool wanted = settings.read([](const settings::LauncherSettings& s) { return s.create_desktop_shortcut; });
    if (wanted) settings::spawn_desktop_shortcut_thread();
}

base::Result<std::string> run_splash_step(base::rt::Runtime& runtime, const StartupInputs& inputs,
                                    const std::string& installed_sha256, std::function<void()> meanwhile) {
    splash::SplashArguments args;
    args.config = &inputs.config;
    args.current_version = inputs.bundle.updater_version;
    args.installed_sha256 = installed_sha256;
    std::tie(args.language, args.preferred_url) = inputs.settings->read(
        [](const settings::LauncherSettings& s) { return std::pair{s.language, s.preferred_update_server_url}; });
    args.project_name = inputs.bundle.project_name;
    args.mirror_urls = settings::update_mirror_urls(inputs.update_mirrors);
    args.mirror_entries = inputs.update_mirrors;
    args.settings = inputs.settings;
    args.meanwhile = std::move(meanwhile);

    core::log::info(core::log::kMain, "Сплеш: выбор сервера и проверка версии апдейтера…");
    auto source = splash::run_splash(runtime, args);
    if (!source) return source.error();
    core::log::info(core::log::kMain, fmt::format("Сплеш завершён — источник обновлений: {}", *source));
    return source;
}

// The update source of this run. Preview mode shows a bundle without touching
// the user's machine: it takes the configured address and skips the shortcut,
// the mods recovery and the splash. Otherwise the shortcut thread starts
// first (it needs nothing else), mod operations an earlier run left
// unfinished are settled before anything reads the game folder, and the
// splash then picks the server and checks the launcher's own version, while
// `meanwhile` runs beside it.
base::Result<std::string> choose_update_source(base::rt::Runtime& runtime, const StartupInputs& inputs, bool preview,
                                         const std::string& installed_sha256, const StartupSeams& seams,
                                         std::function<void()> meanwhile) {
    if (preview) return settings::trim_trailing_slash(inputs.config.server.update_server_url);
    start_desktop_shortcut(*inputs.settings);
    if (seams.recover_mods_transactions) seams.recover_mods_transactions(*inputs.settings, inputs.config);
    return run_splash_step(runtime, inputs, installed_sha256, std::move(meanwhile));
}

// ---------------------------------------------------------------- wiring

bool wants_servers_panel(const settings::LauncherBundle& bundle) {
    return !base::text::is_blank(bundle.home_hero_servers_url) || !base::text::is_blank(bundle.site_url);
}

// What the tasks and the window share from the wiring step on.
struct Wiring {
    controller::UiEventSender ui_events;
    controller::UiEventReceiver ui_events_rx;
    controller::CommandSender commands;
    controller::CommandReceiver commands_rx;
    std::shared_ptr<controller::ServersPanelWakeup> wakeup;
    std::shared_ptr<controller::ActiveUpdateSource> active_source;
};

Wiring make_channels(const std::string& update_source) {
    auto [ui_tx, ui_rx] = base::rt::channel<controller::UiEvent>();
    ui_rx.keep_latest(controller::ui_event_supersedes);
    auto [cmd_tx, cmd_rx] = base::rt::channel<controller::ControllerCommand>();
    return Wiring{std::move(ui_tx), std::move(ui_rx), std::move(cmd_tx), std::move(cmd_rx),
                  std::make_shared<controller::ServersPanelWakeup>(), std::make_shared<controller::ActiveUpdateSource>(update_source)};
}

// The three background tasks are never joined: the process ends without them.
void start_site_feeds_task(base::rt::Runtime& runtime, const settings::LauncherBundle& bundle, const std::string& update_source) {
    (void)runtime.spawn_blocking([bundle, update_source] { feeds_sync::sync_site_feeds(bundle, update_source); });
}

void start_servers_panel_task(base::rt::Runtime& runtime, const Wiring& wiring, const StartupInputs& inputs) {
    (void)runtime.spawn([ui_events = wiring.ui_events, bundle = inputs.bundle, settings = inputs.settings,
                         active = wiring.active_source, wakeup = wiring.wakeup] {
        core::log::info(core::log::kMain, "Панель серверов: CDN-снимок / home-hero API (локаль из настроек)");
        controller::fetch_home_hero_servers(ui_events, bundle, kServersPanelInterval, settings, active, wakeup);
    });
}

void start_controller_task(base::rt::Runtime& runtime, Wiring& wiring, const StartupInputs& inputs,
                           const std::string& update_source, bool preview) {
    controller::ControllerInputs controller;
    controller.ui_events = wiring.ui_events;
    controller.update_source = update_source;
    controller.config = inputs.config;
    controller.update_mirror_urls = settings::update_mirror_urls(inputs.update_mirrors);
    controller.active_update_source = wiring.active_source;
    controller.commands = std::move(wiring.commands_rx);
    controller.settings = inputs.settings;
    controller.update_mirrors = std::make_shared<const settings::UpdateMirrorList>(inputs.update_mirrors);
    controller.servers_panel_wakeup = wiring.wakeup;
    controller.preview = preview;
    (void)runtime.spawn([&runtime, controller = std::move(controller)]() mutable {
        controller::run_controller(runtime, std::move(controller), std::make_shared<const controller::LauncherServices>());
    });
}

std::string version_text(const settings::LauncherBundle& bundle) {
    return bundle.dev_mode ? fmt::format("v{} DEV", bundle.updater_version)
                           : fmt::format("v{}", bundle.updater_version);
}

gui::MainWindowArgs main_window_args(base::rt::Runtime& runtime, Wiring& wiring, StartupInputs& inputs,
                                     const std::string& update_source, bool preview, bool servers_panel) {
    gui::MainWindowArgs args;
    args.ui_events_rx = std::move(wiring.ui_events_rx);
    args.ui_events = wiring.ui_events;
    args.commands = wiring.commands;
    args.runtime = &runtime;
    args.settings = inputs.settings;
    args.bundle = inputs.bundle;
    args.preview_assets = inputs.preview_assets;
    args.preview_mode = preview;
    args.server_panel = servers_panel;
    args.version_text = version_text(inputs.bundle);
    if (servers_panel) args.servers_wakeup = wiring.wakeup;
    args.update_source = update_source;
    return args;
}

// The channels and shared values come first because every task holds a copy.
// The window comes last: it runs on this thread until the process ends, so
// nothing after it would run; it returns only with an error, also the one
// met when it was made.
base::Status wire_and_run(base::rt::Runtime& runtime, StartupInputs& inputs, const std::string& update_source, bool preview,
                    base::Result<gui::PreparedMainWindow> main_window) {
    Wiring wiring = make_channels(update_source);
    const bool servers_panel = wants_servers_panel(inputs.bundle);
    core::log::info(core::log::kMain, "Сборка GUI (WebView)...");

    start_site_feeds_task(runtime, inputs.bundle, update_source);
    if (servers_panel) start_servers_panel_task(runtime, wiring, inputs);
    core::log::info(core::log::kMain, "Запуск фоновых задач...");
    start_controller_task(runtime, wiring, inputs, update_source, preview);

    core::log::info(core::log::kMain, "Запуск окна WebView...");
    if (!main_window) return main_window.error();
    return gui::run_main_window(main_window_args(runtime, wiring, inputs, update_source, preview, servers_panel),
                                std::move(*main_window));
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine result;
    if (args.size() >= 2 && args[0] == "--preview") result.preview_path = args[1];
    return result;
}

base::Result<platform::WindowsVersion> check_windows_version(const std::optional<platform::WindowsVersion>& version) {
    if (!version) return base::Error("Не удалось определить версию Windows.");
    const auto& v = *version;
    const bool supported = v.major > 6 || (v.major == 6 && ((v.minor == 1 && v.build >= 7601) || v.minor >= 2));
    if (!supported) return base::Error("Для лаунчера требуется Windows 7 SP1 или новее.");
    return v;
}

base::Result<StartupInputs> read_startup_inputs(const CommandLine& command_line) {
    StartupInputs inputs;
    if (command_line.preview()) {
        core::log::info(core::log::kMain, fmt::format("Режим предпросмотра: {}", *command_line.preview_path));
        auto preview = settings::read_preview_file(*command_line.preview_path);
        if (!preview) return preview.error();
        inputs.bundle = std::move(preview->bundle);
        inputs.preview_assets = std::move(preview->assets);
    } else {
        inputs.bundle = settings::load_launcher_bundle();
    }
    inputs.update_mirrors = settings::update_mirror_entries(inputs.bundle);

    inputs.config = settings::load_config();
    settings::apply_bundle_overrides(inputs.config, inputs.bundle);

    inputs.settings = std::make_shared<settings::SharedSettings>(settings::load_settings(inputs.config));
    return inputs;
}

base::Status run_launcher(const std::vector<std::string>& args, const StartupSeams& seams) {
    auto installed_sha256 = check_platform();
    if (!installed_sha256) return installed_sha256.error();

    core::log::info(core::log::kMain, "Создание асинхронного рантайма...");
    // Tasks hold their own copies of what they use. On an error return the
    // runtime goes out of scope, so its jobs are aborted and joined before
    // the fatal report.
    base::rt::Runtime runtime;

    const CommandLine command_line = parse_command_line(args);
    // Before the settings are read, so that everything after sees only the
    // protected store; preview mode leaves the user's stores alone.
    if (!command_line.preview() && seams.migrate_legacy_autologin) seams.migrate_legacy_autologin();
    auto inputs = read_startup_inputs(command_line);
    if (!inputs) return inputs.error();

    // The main window and its page are made while the splash runs (hidden
    // until the page is ready and the splash has ended); without a splash, here.
    const bool preview = command_line.preview();
    std::optional<base::Result<gui::PreparedMainWindow>> main_window;
    auto prepare_main_window = [&] {
        main_window = gui::prepare_main_window({inputs->bundle, inputs->preview_assets, preview});
    };
    auto update_source =
        choose_update_source(runtime, *inputs, preview, *installed_sha256, seams, prepare_main_window);
    if (!update_source) return update_source.error();
    if (!main_window) prepare_main_window();
    return wire_and_run(runtime, *inputs, *update_source, preview, std::move(*main_window));
}

StartupSeams default_startup_seams() {
    StartupSeams seams;
    seams.recover_mods_transactions = [](const settings::SharedSettings& settings, const settings::Config& config) {
        mods::recover_mods_transactions(settings.snapshot(), config);
    };
    seams.migrate_legacy_autologin = [] { autologin::run_autologin_migration(); };
    return seams;
}

}  // namespace vesnor::app
