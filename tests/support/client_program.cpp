/*
 * Builds a controller context from three command line values and runs one job with it on a
 * runtime, while a second thread prints the job's events. The event channel links the two, and the
 * printer stops once no sender is left, so the order of shutdown matters.
 */
#include "support/client_program.hpp"

#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "settings/config.hpp"
#include "settings/http_fetch.hpp"
#include "settings/settings.hpp"

namespace vesnor::testing {

bool client_program_arguments_ok(int argc, char** argv) {
    // The program's own name counts as the first of the four.
    if (argc == 4) return true;
    std::fprintf(stderr, "usage: %s <update source> <client folder> <public key hex>\n", argv[0]);
    return false;
}

std::shared_ptr<controller::ControllerContext> client_program_context(char** argv, const controller::UiEventSender& ui_events) {
    const std::string source = argv[1];

    settings::LauncherSettings settings;
    settings.language = "en";
    settings.active_client = settings::ClientKind::Interlude;
    settings.interlude_game_path = argv[2];

    auto context = std::make_shared<controller::ControllerContext>();
    context->ui_events = ui_events;
    context->config = settings::load_default_config();
    // The same source also goes into the job's update source and the only mirror below, so all
    // three agree.
    context->config.server.update_server_url = source;
    context->config.server.manifest_public_key = argv[3];
    context->http_client = settings::build_http_client(context->config.network);
    context->job_update_source = std::make_shared<settings::SharedText>(source);
    context->settings = std::make_shared<settings::SharedSettings>(settings);
    context->update_mirrors = std::make_shared<const settings::UpdateMirrorList>(settings::UpdateMirrorList{{"Source", source}});
    return context;
}

base::Status run_client_program(char** argv, const EventPrinter& print, const ClientJob& job) {
    auto [ui_tx, ui_rx] = base::rt::channel<controller::UiEvent>();
    auto context = client_program_context(argv, ui_tx);

    std::thread printer(print, std::move(ui_rx));
    base::Status done = base::Error("not run");
    {
        // The block ends the runtime before the senders are dropped. The job can be captured by
        // reference because its task is joined in here.
        base::rt::Runtime runtime;
        auto task = runtime.spawn([context, &job] { return job(context); });
        auto joined = task.join();
        done = joined ? std::move(*joined) : base::Status(joined.error());
    }
    // The last senders go, so the printer reads what is left and stops.
    context.reset();
    // The context holds a copy of this sender, so both must go; otherwise the join below would
    // wait forever.
    ui_tx = controller::UiEventSender();
    printer.join();
    return done;
}

}  // namespace vesnor::testing
