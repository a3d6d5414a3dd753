#pragma once
// The mod jobs against a real published release: the release pointer,
// manifest and blobs of the client files, and the mods, on one local server,
// with the shared context the controller would hand the jobs.

#include <memory>

#include "transaction_harness.hpp"
#include "controller/context.hpp"
#include "controller/mod_jobs.hpp"
#include "settings/i18n_launcher.hpp"

namespace vesnor::mods::testing {

class JobsFixture : public TransactionFixture {
protected:
    JobsFixture() { settings_.interlude_game_path = game_.string(); }

    // Publishes `files` as the release (and writes them into the client
    // folder) together with `mods`.
    void publish_all(const std::map<std::string, std::string>& files, ModsSpec mods) {
        install_release(files);
        release::ReleaseSpec spec;
        spec.base_url = server_.base_url();
        for (const auto& [path, content] : files) spec.files.push_back(release::ReleaseFile{path, content});
        release::write_release(root_, spec, key_);
        publish(std::move(mods));
    }

    std::shared_ptr<controller::ControllerContext> context() {
        auto context = std::make_shared<controller::ControllerContext>();
        context->ui_events = events_tx_;
        context->config = config_;
        context->config.server.update_server_url = server_.base_url();
        context->http_client = std::make_shared<const core::HttpClient>(mods_http_settings(config_));
        context->job_update_source = std::make_shared<settings::SharedText>(server_.base_url());
        context->cancel_requested = cancel_;
        context->settings = std::make_shared<settings::SharedSettings>(settings_);
        context->update_mirrors =
            std::make_shared<const settings::UpdateMirrorList>(settings::UpdateMirrorList{{"Local", server_.base_url()}});
        return context;
    }

    // Runs the install job; the events it sent.
    std::vector<controller::UiEvent> run_install(const std::string& mod_id, bool was_verified, controller::ModJobSeams seams = {}) {
        auto context_ptr = context();
        runtime_
            .spawn([&] {
                controller::install_mod_job(events_tx_, context_ptr->config, settings_, mod_id, context_ptr,
                                verified_, was_verified, seams);
            })
            .wait();
        return take_events();
    }

    settings::LauncherSettings settings_;
    std::shared_ptr<controller::VerifiedEditions> verified_ = std::make_shared<controller::VerifiedEditions>();
};

// The texts of the events that tell what a job did; marked ones as the log writes them, in Russian.
inline std::vector<std::string> event_texts(const std::vector<controller::UiEvent>& events) {
    std::vector<std::string> out;
    for (const controller::UiEvent& event : events) {
        if (const auto* e = std::get_if<controller::ui::Error>(&event)) out.push_back("Error: " + settings::localize_notice("ru", e->text));
        if (const auto* l = std::get_if<controller::ui::Log>(&event)) out.push_back("Log: " + settings::localize_notice("ru", l->text));
        if (const auto* p = std::get_if<controller::ui::ModProgress>(&event); p && p->percent == 100.0f) {
            out.push_back("ModProgress: " + p->mod_id + " " + settings::localize_notice("ru", p->status));
        }
        if (std::holds_alternative<controller::ui::ModsSnapshot>(event)) out.push_back("ModsSnapshot");
        if (const auto* b = std::get_if<controller::ui::Busy>(&event)) out.push_back(b->running ? "Busy" : "NotBusy");
    }
    return out;
}

}  // namespace vesnor::mods::testing
