// Installs the release of an update source into a client folder with the real
// download engine: the manifest, the full check, then the download of what is
// missing or different. It leaves out the prepare-client job's clean-up of
// temporary files, so a transfer that an earlier, killed run left behind is
// resumed. The crash-safety tests kill it in the middle of a download.
//
// Usage: testprog_install_release <update source> <client folder> <public key hex>
// Every Log and Error event goes to standard output, one line each, flushed at
// once (a killed run keeps what it printed). Exit code 0 when every file is in
// place, 1 with the failure text on standard error, 2 on wrong usage.

#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include "base/runtime.hpp"
#include "support/client_program.hpp"
#include "settings/config.hpp"
#include "controller/context.hpp"
#include "settings/http_fetch.hpp"
#include "controller/file_jobs.hpp"
#include "files/download/scheduler.hpp"
#include "files/manifest_fetch.hpp"
#include "files/verify.hpp"
#include "files/download/scheduler.hpp"
#include "files/manifest_fetch.hpp"
#include "files/verify.hpp"
#include "settings/settings.hpp"

namespace {

using namespace vesnor;

void print_events(controller::UiEventReceiver events) {
    while (auto got = events.receive()) {
        if (const auto* log = std::get_if<controller::ui::Log>(&*got)) {
            std::printf("Log: %s\n", log->text.c_str());
        } else if (const auto* error = std::get_if<controller::ui::Error>(&*got)) {
            std::printf("Error: %s\n", error->text.c_str());
        } else {
            continue;
        }
        std::fflush(stdout);
    }
}

base::Status install(const controller::ControllerContext& context) {
    const files::FileJob job = controller::file_job(context);
    auto manifest = files::fetch_client_manifest(job);
    if (!manifest) return manifest.error();
    auto pending = files::full_check(job, *manifest, false);
    if (!pending) return pending.error();
    return files::run_download_queue(std::move(*pending), job, *manifest, {});
}

}  // namespace

int main(int argc, char** argv) {
    if (!vesnor::testing::client_program_arguments_ok(argc, argv)) return 2;
    const base::Status done = vesnor::testing::run_client_program(
        argv, print_events, [](const std::shared_ptr<controller::ControllerContext>& context) { return install(*context); });
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().chain().c_str());
        return 1;
    }
    return 0;
}
