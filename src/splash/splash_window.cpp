/*
 * Runs the splash window from its first page load to the update source address that run_splash
 * returns. Task events and the page's commands, its drawn report aside, are posted through
 * SplashProxy to SplashHost::handle, which turns them into page scripts, an answer for the waiting
 * pick, or the end of the loop. The task starts at the first PageReady, sent by the finished load
 * or by the load time limit, whichever comes first. The last view script is kept so that a page
 * booted again can show the same thing. The host must live until the loop has ended, because its
 * event handler points back to it.
 */
#include "splash/splash_window.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <type_traits>
#include <string_view>
#include <utility>
#include <variant>

#include "base/assets.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "core/log.hpp"
#include "base/process_end.hpp"
#include "base/text.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "settings/i18n_launcher.hpp"
#include "settings/settings.hpp"
#include "splash/splash_task.hpp"
#include "settings/utils.hpp"
#include "icon/window_icon.hpp"

namespace vesnor::splash {

namespace fs = std::filesystem;

namespace {

// A JSON string is also a quoted and escaped script literal, so a text holding quotes or line
// breaks, as the error messages do, cannot end the argument early.
std::string js_string(const std::string& text) { return base::json::write_compact(base::json::Value(text)); }

// Removes trailing "." characters.
std::string_view without_trailing_dots(std::string_view s) {
    while (s.ends_with('.')) s.remove_suffix(1);
    return s;
}

}  // namespace

// ---------------------------------------------------------------- texts, brand, payload

SplashTexts translate_splash_texts(const std::string& language_code) {
    const auto t = [&](std::string_view key) { return settings::translate(language_code, key); };
    SplashTexts texts;
    texts.selecting_server = t("splashSelectingServer");
    texts.checking = t("splashChecking");
    texts.downloading = t("splashDownloading");
    texts.installing = t("splashInstalling");
    texts.launching = t("splashLaunching");
    texts.continue_label = t("splashContinue");
    texts.update_failed = t("splashUpdateFailed");
    texts.choose_server = t("splashChooseServer");
    texts.choose_server_intro = t("splashChooseServerIntro");
    texts.auto_pick = t("launcherMirrorAutoPick");
    return texts;
}

// Splits a project name into name and badge. "Foo..Net" becomes "FOO..NET", loses four characters
// and then the trailing dot, and gives FOO with the badge NET. A bare ".NET" leaves nothing before
// the suffix, so it falls through to the last line and is returned whole without a badge. Only
// that last case keeps the name's own letter case.
SplashBrand splash_brand(std::string_view project_name) {
    const std::string trimmed(base::text::trim(project_name));
    if (trimmed.empty()) return {"VESNOR", "NET"};
    const std::string upper = base::text::to_upper(trimmed);
    if (upper.ends_with(".NET")) {
        std::string_view base = std::string_view(upper).substr(0, upper.size() - 4);
        base = base::text::trim(without_trailing_dots(base::text::trim(base)));
        if (!base.empty()) return {std::string(base), "NET"};
    }
    if (upper.find("VESNOR") != std::string::npos) return {"VESNOR", "NET"};
    return {trimmed, ""};
}

std::string splash_boot_payload(const std::string& language_code, const SplashBrand& brand,
                                const SplashImages& images, const SplashTexts& texts) {
    base::json::Value payload = base::json::Value::object();
    payload["langCode"] = language_code;
    payload["brandName"] = brand.name;
    payload["brandBadge"] = brand.badge;
    // Both images travel inside the payload as data URLs, so the page, itself loaded from a
    // string, has no image files to find.
    payload["logoDataUrl"] = base::base64::data_url("image/png", images.logo_png);
    payload["artDataUrl"] = base::base64::data_url("image/jpeg", images.background_jpeg);
    // The text under this key is the server-choice one, the same that splash_task posts as its
    // first status, so the boot and that first event agree.
    payload["checking"] = texts.selecting_server;
    payload["continueLabel"] = texts.continue_label;
    return base::json::write_compact(payload);
}

std::string splash_boot_script(const std::string& boot_payload) {
    // The guard before the call makes the script do nothing in a page that has not defined
    // SplashUI yet, instead of raising an error there.
    return fmt::format("window.SplashUI && window.SplashUI.boot({});", boot_payload);
}

// Gives the script for the three events that change the page. PageReady, ServerPicked and Close
// yield an empty string; handle deals with those itself and does not pass them here.
std::string splash_event_script(const SplashEvent& event) {
    if (const auto* status = std::get_if<splash::SetStatus>(&event)) {
        return fmt::format("window.SplashUI && window.SplashUI.setStatus({});", js_string(status->text));
    }
    if (const auto* error = std::get_if<splash::ShowError>(&event)) {
        return fmt::format("window.SplashUI && window.SplashUI.showError({}, {});", js_string(error->message),
                           js_string(error->continue_label));
    }
    if (const auto* picker = std::get_if<splash::ShowServerPicker>(&event)) {
        base::json::Value mirrors = base::json::Value::array();
        for (const auto& mirror : picker->mirrors) mirrors.push_back({{"name", mirror.name}, {"url", mirror.url}});
        base::json::Value payload = {{"title", picker->title},
                               {"intro", picker->intro},
                               {"autoLabel", picker->auto_label},
                               {"mirrors", std::move(mirrors)}};
        return fmt::format("window.SplashUI && window.SplashUI.showServerPicker({});", base::json::write_compact(payload));
    }
    return {};
}

// Turns a page command into an event. Text that is not a JSON object, has no string "cmd" or names
// an unknown command gives nullopt, and on_message then ignores it.
std::optional<SplashEvent> splash_event_from_page(const std::string& message) {
    auto parsed = base::json::parse(message);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const base::json::Value& doc = *parsed;
    auto cmd = doc.find("cmd");
    if (cmd == doc.end() || !cmd->is_string()) return std::nullopt;
    const auto& name = cmd->get_ref<const std::string&>();
    if (name == "continue") return splash::Close{};
    if (name == "pick_auto") return splash::ServerPicked{};
    if (name == "pick_server") {
        auto url = doc.find("url");
        if (url != doc.end() && url->is_string()) return splash::ServerPicked{url->get<std::string>()};
        // Without a string "url" the pick carries an empty one, which pick_server in the task
        // treats as the automatic choice.
        return splash::ServerPicked{};
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- window

SplashImages built_in_splash_images() { return SplashImages{base::assets::logo_png, base::assets::background_jpeg}; }

fs::path splash_user_data_folder() {
    // With no local application data folder the path is relative to the current directory.
    fs::path base = platform::local_app_data_dir().value_or(platform::utf8_path("."));
    return base / settings::kLauncherFolderName / "WebView2Splash";
}

desktop::WebWindowAttributes splash_window_attributes(const std::string& project_name) {
    desktop::WebWindowAttributes a;
    a.title = project_name;
    a.decorated = false;
    a.resizable = false;
    a.always_on_top = true;
    a.transparent_if_composited = true;
    a.background = kSplashBackground;
    a.inner_size_logical = {kSplashWidth, kSplashHeight};
    a.position.reset();  // centred on its monitor
    a.icon = icon::load_window_icon();
    a.user_data_folder = splash_user_data_folder();
    return a;
}

// ---------------------------------------------------------------- host

SplashHost::SplashHost(desktop::EventLoop& loop, std::string boot_script, SplashTaskContext context,
                       StartTask start_task, std::function<void(int)> exit_process)
    : loop_(loop),
      boot_script_(std::move(boot_script)),
      context_(std::move(context)),
      start_task_(std::move(start_task)),
      exit_process_(std::move(exit_process)) {
    // The handler captures this host, while the proxy and its copies share ownership of the
    // handler only. The proxy is put into the context here, before start_task_ hands the task its
    // copy; without it the task's posts would all be refused.
    handler_ = std::make_shared<const SplashProxy::Handler>([this](const SplashEvent& event) { handle(event); });
    context_.proxy = SplashProxy(loop_.proxy(), handler_);
}

void SplashHost::attach(std::unique_ptr<desktop::WebWindow> view, const std::string& page_html,
                        std::chrono::milliseconds page_load_limit) {
    view_ = std::move(view);
    desktop::WebWindowCallbacks callbacks;
    callbacks.on_message = [this](const std::string& text) { on_message(text); };
    callbacks.on_page_load = [this](desktop::PageLoad kind) { on_page_load(kind); };
    callbacks.on_close_requested = [this] { on_close_requested(); };
    callbacks.on_page_process_ended = [this](const std::string& reason) { on_page_process_ended(reason); };
    // Set before the load begins, so that its Finished notice finds a callback.
    view_->set_callbacks(std::move(callbacks));
    page_html_ = page_html;
    view_->load_html(page_html_);
    // Covers a page whose load never reports its end: PageReady is posted anyway, so the window is
    // shown and the task starts. The timer's id is cleared as it fires, which leaves load_timer_
    // set only while there is something to cancel.
    load_timer_ = loop_.call_after(static_cast<std::uint32_t>(page_load_limit.count()), [this] {
        load_timer_.reset();
        if (page_loaded_) return;
        shown_before_load_ = true;
        (void)context_.proxy.post(splash::PageReady{});
    });
}

void SplashHost::handle(const SplashEvent& event) {
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, splash::PageReady>) {
                page_ready();
            } else if constexpr (std::is_same_v<E, splash::ServerPicked>) {
                // This send is what wakes wait_for_pick in the task. Taking the sender empties the
                // slot, so a second click in the same round finds nothing and is dropped; the next
                // round puts in a new sender.
                if (auto sender = context_.pending_pick->take()) (void)sender->send(e.url);
            } else if constexpr (std::is_same_v<E, splash::Close>) {
                close();
            } else {
                // SetStatus, ShowError and ShowServerPicker arrive here. The script is stored even
                // if the page cannot run it yet, for page_ready or reboot to run again.
                last_view_script_ = splash_event_script(e);
                run_in_view(last_view_script_);
            }
        },
        event);
}

// Run after the boot: the page says once it has drawn a frame (the second
// animation frame comes after the first has been drawn).
constexpr std::string_view kPageDrawnCommand = R"({"cmd":"page_drawn"})";
// The posted text must equal kPageDrawnCommand character for character, since on_message compares
// it as text and does not parse it.
constexpr const char* kReportDrawn =
    "requestAnimationFrame(function(){requestAnimationFrame(function(){"
    "window.ipc.postMessage('{\"cmd\":\"page_drawn\"}');});});";

// Can run twice. If the time limit passes first, it boots the page, shows the window and starts
// the task; when the load then finishes, a second PageReady boots the loaded page and replays the
// last view script.
void SplashHost::page_ready() {
    run_in_view(boot_script_);
    if (!drawn_) run_in_view(kReportDrawn);
    // Shown before its load finished: what the task showed meanwhile went nowhere.
    if (page_loaded_ && shown_before_load_ && !last_view_script_.empty()) run_in_view(last_view_script_);
    if (view_) view_->show();
    // Keeps that second PageReady from starting another task beside the first.
    if (task_started_) return;
    task_started_ = true;
    start_task_(context_);
}

void SplashHost::on_page_load(desktop::PageLoad kind) {
    if (kind != desktop::PageLoad::Finished) return;
    if (page_loaded_) {
        // The flag is cleared as it is read, so one reload after a lost page process gives one
        // reboot, and any other later load changes nothing.
        if (std::exchange(reboot_on_load_, false)) reboot();
        return;
    }
    page_loaded_ = true;
    if (load_timer_) {
        loop_.cancel_timer(*load_timer_);
        load_timer_.reset();
    }
    (void)context_.proxy.post(splash::PageReady{});
}

void SplashHost::on_message(const std::string& text) {
    if (text == kPageDrawnCommand) return page_drawn();
    if (auto event = splash_event_from_page(text)) (void)context_.proxy.post(std::move(*event));
}

// With the default exit the process ends here with code 0, so run_splash does not return to its
// caller as it does after a Close event.
void SplashHost::on_close_requested() { exit_process_(0); }

// The window has no frame of its own: without its page it could be neither
// used nor closed, so the page is loaded again; once loaded it is booted and
// shows what the task showed last.
void SplashHost::on_page_process_ended(const std::string& reason) {
    core::log::warn(kSplashLog, fmt::format("Процесс страницы сплэша завершился ({}), страница загружается заново", reason));
    if (!view_) return;
    reboot_on_load_ = page_loaded_;  // before the first load, that load's PageReady boots it
    view_->load_html(page_html_);
}

// Restores a reloaded page only: unlike page_ready it neither shows the window nor touches the
// task, which has gone on meanwhile.
void SplashHost::reboot() {
    run_in_view(boot_script_);
    if (!last_view_script_.empty()) run_in_view(last_view_script_);
}

void SplashHost::run_in_view(const std::string& script) {
    if (view_) view_->evaluate_script(script);
}

void SplashHost::page_drawn() {
    // Reached from the page's report or from the time limit in close; the first one counts. With
    // drawn_ set, the close below no longer waits.
    if (std::exchange(drawn_, true)) return;
    run_once_drawn();
    if (close_waits_) close();
}

void SplashHost::run_once_drawn() {
    // Emptied before the call, so the work runs at most once although both page_drawn and close
    // ask for it.
    if (auto work = std::exchange(once_drawn_, {})) work();
}

// A shown splash ends only once its page is on the screen (or after
// kSplashDrawnLimit): a quick server choice must not take it away unseen.
void SplashHost::close() {
    // The first Close on a visible but undrawn window only starts the wait. If Close comes before
    // the page's report, page_drawn later calls close again, and drawn_ lets it through. A second
    // Close during the wait, such as the page's "continue", passes at once because close_waits_ is
    // already set. A window that is not visible has nothing to wait for.
    if (!drawn_ && view_ && view_->is_visible() && !close_waits_) {
        close_waits_ = true;
        drawn_timer_ = loop_.call_after(static_cast<std::uint32_t>(kSplashDrawnLimit.count()), [this] {
            // Cleared first, so that the close reached through page_drawn does not cancel a timer
            // that has already fired.
            drawn_timer_.reset();
            page_drawn();
        });
        return;
    }
    if (drawn_timer_) loop_.cancel_timer(*std::exchange(drawn_timer_, std::nullopt));
    // The last chance for this work: it runs even when the page was never reported as drawn.
    run_once_drawn();
    if (view_) view_->hide();
    view_.reset();
    if (load_timer_) {
        loop_.cancel_timer(*load_timer_);
        load_timer_.reset();
    }
    // Makes the run call in run_splash return, after which the host is destroyed.
    loop_.quit(0);
}

// ---------------------------------------------------------------- run_splash

namespace {

SplashTaskContext task_context(const SplashArguments& args, const std::string& language_code,
                               const SplashTexts& texts, const SplashTaskSeams& seams) {
    // The proxy stays empty here because it needs the host's handler; the SplashHost constructor
    // fills it in. The config pointer in args must not be null.
    SplashTaskContext context;
    context.config = *args.config;
    context.current_version = args.current_version;
    context.installed_sha256 = args.installed_sha256;
    context.language_code = language_code;
    context.preferred_url = args.preferred_url;
    context.mirror_urls = args.mirror_urls;
    context.mirror_entries = args.mirror_entries;
    context.texts = texts;
    context.settings = args.settings;
    context.chosen_source = std::make_shared<settings::SharedText>();
    context.pending_pick = std::make_shared<PendingPick>();
    context.seams = seams;
    return context;
}

base::Result<std::unique_ptr<desktop::EventLoop>> make_loop(const SplashSeams& seams) {
    return seams.create_event_loop ? seams.create_event_loop() : desktop::create_event_loop();
}

base::Result<std::unique_ptr<desktop::WebWindow>> make_window(const SplashSeams& seams, desktop::EventLoop& loop,
                                                         const desktop::WebWindowAttributes& attributes) {
    std::error_code ignored;
    fs::create_directories(attributes.user_data_folder, ignored);  // a failure shows when the view is built
    return seams.create_window ? seams.create_window(loop, attributes)
                               : desktop::create_web_window(loop, attributes);
}

}  // namespace

base::Result<std::string> run_splash(base::rt::Runtime& runtime, const SplashArguments& args, const SplashSeams& seams) {
    const std::string language_code = settings::resolve_language_code(args.language);
    const SplashTexts texts = translate_splash_texts(language_code);
    const SplashBrand brand = splash_brand(args.project_name);
    const SplashImages images = seams.images.value_or(built_in_splash_images());
    const std::string boot_script = splash_boot_script(splash_boot_payload(language_code, brand, images, texts));
    const std::string initial_source = settings::trim_trailing_slash(args.config->server.update_server_url);

    // Declared ahead of the host, so the loop outlives it. If the loop or the window cannot be
    // made, the error is returned before any task has started.
    auto loop = make_loop(seams);
    if (!loop) return loop.error();
    auto window = make_window(seams, **loop, splash_window_attributes(args.project_name));
    if (!window) return window.error();

    SplashTaskContext context = task_context(args, language_code, texts, seams.task);
    // Shared copies taken before the context is moved into the host: both slots are still needed
    // once the host is gone.
    auto chosen = context.chosen_source;
    auto pending = context.pending_pick;
    std::function<void(int)> exit_process = seams.exit_process;
    if (!exit_process) exit_process = [](int code) { base::end_process_now(code); };
    // The task owns its context, so it may still be running after the host and even run_splash
    // have ended.
    auto start = [&runtime](SplashTaskContext copy) {
        (void)runtime.spawn([copy = std::move(copy)]() mutable { splash_task(std::move(copy)); });
    };
    {
        SplashHost host(**loop, boot_script, std::move(context), start, exit_process);
        host.attach(std::move(*window), seams.page_html.value_or(std::string(base::assets::splash_page_html)),
                    seams.page_load_limit);
        host.once_drawn(args.meanwhile);
        (void)(*loop)->run();  // the loop refuses posts from here on, so none reaches the host
    }
    // A task still waiting for a pick gets a closed channel instead of waiting for ever.
    (void)pending->take();
    // Empty when the splash closed before a source was set; the configured address then stands in.
    // A task woken by the closed channel stores that same address, so it does not matter whether
    // it does so before or after this read.
    std::string source = chosen->get();
    return source.empty() ? initial_source : source;
}

}  // namespace vesnor::splash
