// Installs one mod with the real transaction and ends itself, as a crash
// would, at the N-th file operation of the install (exit code 77 there).
//
// Usage: testprog_mod_install_crash <update source> <public key hex>
//            <client folder> <release manifest JSON file> <mod id> <N>
// The mods folder is the one LOCALAPPDATA names. Exit code 0 when the
// install finished (it printed "ops={count}"), 1 with the failure text on
// standard error, 2 on wrong usage, 77 at the N-th operation.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/runtime.hpp"
#include "platform/atomic_file.hpp"
#include "support/faulty_file_ops.hpp"
#include "mods/catalog.hpp"
#include "controller/mod_jobs.hpp"
#include "mods/transaction.hpp"

int main(int argc, char** argv) {
    using namespace vesnor;
    if (argc != 7) return 2;
    const std::string source = argv[1];
    settings::Config config;
    config.server.manifest_public_key = argv[2];
    const std::filesystem::path folder = argv[3];
    auto release_text = platform::read_file(argv[4]);
    if (!release_text) return 2;
    auto release = base::json::read<shared::Manifest>(*release_text);
    if (!release) return 2;
    const std::string mod_id = argv[5];

    testsupport::FaultyFileOps ops;
    // Ended at once, as a crash ends it: no destructors, no flushing.
    ops.stop_at(std::strtoul(argv[6], nullptr, 10), [] { std::_Exit(77); });

    base::rt::Runtime runtime;
    auto channel = base::rt::channel<controller::UiEvent>();
    controller::UiEventSender events = channel.first;
    base::rt::Task<base::Status> task = runtime.spawn([&]() -> base::Status {
        auto fetched = mods::fetch_mod_manifest(source, config, settings::ClientKind::Interlude, mod_id);
        if (!fetched) return fetched.error();
        mods::TransactionEnv env;
        env.source_base = source;
        env.client_folder = folder;
        env.report = controller::ui_mod_reporter(events);
        env.file_ops = &ops;
        return mods::run_mod_transaction(*fetched, mod_id, *release, env);
    });
    auto joined = task.join();
    base::Status done = joined ? *joined : base::Status(joined.error());
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().chain().c_str());
        return 1;
    }
    std::printf("ops=%zu\n", ops.count());
    return 0;
}
