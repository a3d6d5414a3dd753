#include "support/client_program.hpp"

#include <cstdio>
#include <string>

#include "user/config.hpp"
#include "user/http_fetch.hpp"
#include "user/settings.hpp"

namespace vesnor::testing {

bool client_program_arguments_ok(int argc, char** argv) {
    if (argc == 4) return true;
    std::fprintf(stderr, "usage: %s <update source> <client folder> <public key hex>\n", argv[0]);
    return false;
}

std::shared_ptr<ControllerContext> client_program_context(char** argv, const UiEventSender& ui_events) {
    const std::string source = argv[1];

    LauncherSettings settings;
    settings.language = "en";
    settings.active_client = ClientKind::Interlude;
    settings.interlude_game_path = argv[2];

    auto context = std::make_shared<ControllerContext>();
    context->ui_events = ui_events;
    context->config = load_default_config();
    context->config.server.update_server_url = source;
    context->config.server.manifest_public_key = argv[3];
    context->http_client = build_http_client(context->config.network);
    context->job_update_source = std::make_shared<SharedText>(source);
    context->settings = std::make_shared<SharedSettings>(settings);
    context->update_mirrors = std::make_shared<const UpdateMirrorList>(UpdateMirrorList{{"Source", source}});
    return context;
}

}  // namespace vesnor::testing
