// A second launcher on the same client folder: runs the real prepare-client
// job (check, download, pruning; no game launch) for the Interlude edition.
//
// Usage: testprog_prepare_client <update source> <client folder> <public key hex>
// Every Status, Log and Error event, PatchComplete and Busy go to standard
// output, one line each, flushed at once (a killed run keeps what it
// printed); "end" follows when the job has returned. Exit code 0 after the
// job ended, whatever its outcome; 2 on wrong usage.

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "base/runtime.hpp"
#include "support/client_program.hpp"
#include "settings/config.hpp"
#include "controller/context.hpp"
#include "settings/http_fetch.hpp"
#include "settings/i18n_launcher.hpp"
#include "controller/prepare_client.hpp"
#include "settings/settings.hpp"

namespace {

using namespace vesnor;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void print_events(controller::UiEventReceiver events) {
    while (auto got = events.receive()) {
        std::visit(
            [](const auto& e) {
                using T = std::decay_t<decltype(e)>;
                // Marked texts as the log writes them, in Russian.
                if constexpr (std::is_same_v<T, controller::ui::Status>) say("Status: " + settings::localize_notice("ru", e.text));
                if constexpr (std::is_same_v<T, controller::ui::Log>) say("Log: " + settings::localize_notice("ru", e.text));
                if constexpr (std::is_same_v<T, controller::ui::Error>) say("Error: " + settings::localize_notice("ru", e.text));
                if constexpr (std::is_same_v<T, controller::ui::PatchComplete>) say("PatchComplete");
                if constexpr (std::is_same_v<T, controller::ui::Busy>) say(e.running ? "Busy true" : "Busy false");
            },
            *got);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!vesnor::testing::client_program_arguments_ok(argc, argv)) return 2;
    // The job reports its outcome through its events.
    auto job = [](const std::shared_ptr<controller::ControllerContext>& context) {
        controller::prepare_client_job(context, context->config, context->ui_events,
                                    context->update_mirrors, std::make_shared<controller::VerifiedEditions>(), false, false);
        return base::Status{};
    };
    (void)vesnor::testing::run_client_program(argv, print_events, job);
    say("end");
    return 0;
}
