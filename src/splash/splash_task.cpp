#include "splash/splash_task.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/log.hpp"
#include "base/text.hpp"
#include "settings/i18n_launcher.hpp"
#include "settings/utils.hpp"

namespace vesnor::splash {

namespace {

void post(const SplashTaskContext& ctx, SplashEvent event) { (void)ctx.proxy.post(std::move(event)); }

void pause(const SplashTaskContext& ctx, std::chrono::milliseconds duration) {
    (ctx.seams.clock != nullptr ? *ctx.seams.clock : base::rt::real_clock()).sleep_for(duration);
}

bool has_list_match(const std::string& address, const std::vector<std::string>& mirror_urls) {
    return std::any_of(mirror_urls.begin(), mirror_urls.end(),
                       [&](const std::string& url) { return settings::trim_trailing_slash(url) == address; });
}

std::optional<std::string> address_of(const std::optional<controller::ServerProbeResult>& result) {
    if (!result) return std::nullopt;
    return result->url;
}

// The preferred server when it is listed and answers (or is a local folder), else the fastest.
std::optional<std::string> first_choice(const SplashTaskContext& ctx) {
    return address_of(controller::check_preferred_server(ctx.preferred_url, ctx.mirror_urls, ctx.config, ctx.mirror_entries,
                                             ctx.language_code, std::nullopt, ctx.seams.selector));
}

std::optional<std::string> automatic_choice(const SplashTaskContext& ctx) {
    return address_of(controller::select_fastest_server(ctx.config, ctx.mirror_entries, ctx.language_code, std::nullopt,
                                            ctx.seams.selector));
}

// Only a saved pick becomes the shared one; a failed save is not reported.
void save_preferred(const SplashTaskContext& ctx, const std::string& url) {
    (void)ctx.settings->update([&](settings::LauncherSettings& s) { s.preferred_update_server_url = url; });
}

// One round of the picker: the pick's text, or nullopt when the channel closed.
std::optional<std::string> wait_for_pick(const SplashTaskContext& ctx) {
    auto [sender, receiver] = base::rt::oneshot<std::string>();
    ctx.pending_pick->replace(std::move(sender));
    const SplashTexts& t = ctx.texts;
    post(ctx, splash::ShowServerPicker{t.choose_server, t.choose_server_intro, t.auto_pick, ctx.mirror_entries});
    return receiver.receive();
}

// Shows the picker until the user picks a listed server or the automatic
// choice finds one. nullopt: the channel closed and the error is on the page.
std::optional<std::string> pick_server(const SplashTaskContext& ctx) {
    for (;;) {
        auto pick = wait_for_pick(ctx);
        if (!pick) {
            ctx.chosen_source->set(settings::trim_trailing_slash(ctx.config.server.update_server_url));
            post(ctx, splash::ShowError{ctx.texts.choose_server_intro, ctx.texts.continue_label});
            return std::nullopt;
        }
        post(ctx, splash::SetStatus{ctx.texts.selecting_server});
        if (base::text::is_blank(*pick)) {
            if (auto chosen = automatic_choice(ctx)) return chosen;
            continue;
        }
        std::string url = settings::trim_trailing_slash(*pick);
        if (!has_list_match(url, ctx.mirror_urls)) continue;  // not offered: ask again
        save_preferred(ctx, url);
        return url;
    }
}

void close_splash(const SplashTaskContext& ctx) {
    post(ctx, splash::SetStatus{ctx.texts.launching});
    pause(ctx, kSplashClosePause);
    post(ctx, splash::Close{});
}

void install_update(const SplashTaskContext& ctx, const settings::UpdaterVersionInfo& offer) {
    post(ctx, splash::SetStatus{ctx.texts.downloading});
    pause(ctx, kSplashDownloadingPause);
    post(ctx, splash::SetStatus{ctx.texts.installing});
    base::Status installed = controller::download_launcher_update(offer, ctx.seams.self_update);
    if (installed) return;  // only a test's exit seam comes back here
    core::log::error(kSplashLog, fmt::format("Самообновление на сплэше не удалось: {}", installed.error().chain()));
    const std::string shown = settings::localize_notice(ctx.language_code, installed.error().notice());
    post(ctx, splash::ShowError{fmt::format("{}\n{}", ctx.texts.update_failed, shown), ctx.texts.continue_label});
}

// A newer launcher that was refused is said where the user looks, with Continue.
void show_refusal(const SplashTaskContext& ctx, const std::string& refused) {
    post(ctx, splash::ShowError{fmt::format("{}\n{}", ctx.texts.update_failed, refused), ctx.texts.continue_label});
}

void offer_update(const SplashTaskContext& ctx, const std::string& source) {
    const controller::RunningLauncher running{ctx.current_version, ctx.installed_sha256};
    auto found = controller::check_launcher_update(ctx.config, running, source, std::nullopt, ctx.seams.self_update);
    if (!found) {
        core::log::warn(kSplashLog, fmt::format("Проверка обновления на сплэше: {}", found.error().chain()));
        return close_splash(ctx);
    }
    if (found->offer) return install_update(ctx, *found->offer);
    if (!found->refused.empty()) return show_refusal(ctx, found->refused);
    close_splash(ctx);
}

}  // namespace

void splash_task(SplashTaskContext context) {
    const SplashTaskContext& ctx = context;
    post(ctx, splash::SetStatus{ctx.texts.selecting_server});
    std::optional<std::string> source = first_choice(ctx);
    if (!source) source = pick_server(ctx);
    if (!source) return;
    ctx.chosen_source->set(*source);
    post(ctx, splash::SetStatus{ctx.texts.checking});
    offer_update(ctx, *source);
}

}  // namespace vesnor::splash
