// Installs a release written by bench_make_release into an empty game folder
// with the launcher's download engine, as the prepare-client job would:
//
//   bench_install --manifest FILE --data-base URL --game DIR --local DIR [--parallel N]
//   bench_install verify --manifest FILE --game DIR
//
// The manifest's data base address is replaced by URL (the server's port
// changes from run to run); LOCALAPPDATA is set to DIR so the blob store starts
// empty; N is the "max_parallel_downloads" setting (default 20, so the
// engine's own cap by processor count decides). A thread takes the UI events
// off the channel as the main window would. Exit code 0 when the run
// succeeded. `verify`, run after it and outside the time measured (curl's
// files are counted outside it too), says whether every file of the release
// is in place with its size: exit code 0 when so, 1 otherwise.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/http.hpp"
#include "base/process_end.hpp"
#include "base/runtime.hpp"
#include "platform/env.hpp"
#include "platform/huge_pages.hpp"
#include "platform/path_text.hpp"
#include "shared/manifest_v2.hpp"
#include "shared/manifest_v2_read.hpp"
#include "settings/config.hpp"
#include "controller/context.hpp"
#include "controller/file_jobs.hpp"
#include "files/download/scheduler.hpp"
#include "files/download/scheduler.hpp"
#include "settings/settings.hpp"
#include "failure.hpp"
#include "ui_drain.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vesnor;

constexpr bench::Failure fail("bench_install");

struct Args {
    bool verify = false;
    fs::path manifest, game, local;
    std::string data_base;
    std::uint64_t parallel = 20;
};

constexpr std::string_view kUsage =
    "usage: bench_install --manifest FILE --data-base URL --game DIR --local DIR [--parallel N] | "
    "verify --manifest FILE --game DIR";

std::optional<Args> parse_args(int argc, char** argv) {
    Args args;
    int i = 1;
    if (i < argc && std::string_view(argv[i]) == "verify") args.verify = true, ++i;
    for (; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        const char* value = argv[i + 1];
        if (arg == "--manifest") args.manifest = value;
        else if (arg == "--data-base") args.data_base = value;
        else if (arg == "--game") args.game = value;
        else if (arg == "--local") args.local = value;
        else if (arg == "--parallel") args.parallel = std::strtoull(value, nullptr, 10);
        else return std::nullopt;
    }
    if (i != argc || args.manifest.empty() || args.game.empty()) return std::nullopt;
    if (!args.verify && (args.data_base.empty() || args.local.empty())) return std::nullopt;
    return args;
}

// "http://127.0.0.1:8080/small/cas" -> "http://127.0.0.1:8080".
std::string origin_of(std::string_view url) {
    const std::size_t scheme = url.find("://");
    const std::size_t path = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
    return std::string(url.substr(0, path));
}

base::Result<shared::ManifestV2> read_manifest(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return shared::parse_manifest_v2(body);
}

int install(Args args) {
    auto parsed = read_manifest(args.manifest);
    if (!parsed) return fail(parsed.error().chain());
    parsed->data_base_url = args.data_base;
    shared::Manifest manifest = shared::manifest_from_v2(*parsed);

    std::error_code ec;
    fs::create_directories(args.game, ec);
    fs::create_directories(args.local, ec);
    const fs::path game = fs::absolute(args.game);
    platform::set_env("LOCALAPPDATA", platform::path_utf8_lossy(fs::absolute(args.local)));

    auto [ui_tx, ui_rx] = base::rt::channel<controller::UiEvent>();
    bench::UiEventDrain ui(std::move(ui_rx));

    controller::ControllerContext context;
    context.ui_events = std::move(ui_tx);
    const settings::NetworkConfig network;
    core::HttpSettings http;
    http.connect_timeout = std::chrono::seconds(network.connect_timeout_sec);
    http.read_timeout = std::chrono::seconds(network.read_timeout_sec);
    context.http_client = std::make_shared<const core::HttpClient>(http);
    context.job_update_source = std::make_shared<settings::SharedText>(origin_of(args.data_base));
    settings::LauncherSettings settings;
    settings.language = "en";
    settings.interlude_game_path = game.string();
    settings.max_parallel_downloads = args.parallel;
    context.settings = std::make_shared<settings::SharedSettings>(settings);
    context.update_mirrors = std::make_shared<settings::UpdateMirrorList>();

    base::Status status;
    {
        base::rt::Runtime runtime;
        // As the prepare-client job hands over its check's list, the list goes to the run, not a copy of it.
        auto job = runtime.spawn([&] {
            return files::run_download_queue(std::move(manifest.files), controller::file_job(context), manifest, files::DownloadSeams{});
        });
        auto joined = job.join();
        status = joined ? joined->status : base::Status(joined.error());
    }
    context = controller::ControllerContext{};
    const std::uint64_t events = ui.stop();
    if (!status) return fail(status.error().chain());
    std::cout << fmt::format("bench_install: {} files installed, {} UI events\n", parsed->files.size(), events);
    // Ended without destructors, as the launcher's process ends: it keeps its
    // manifest after an install, and freeing it entry by entry is no part of one.
    base::end_process_now(0);
}

int verify(const Args& args) {
    auto parsed = read_manifest(args.manifest);
    if (!parsed) return fail(parsed.error().chain());
    std::uint64_t bytes = 0;
    for (const auto& entry : parsed->files) {
        std::error_code ec;
        const auto size = fs::file_size(args.game / entry.relativePath, ec);
        if (ec || size != entry.size) {
            return fail(fmt::format("{} is missing or has the wrong size", entry.relativePath));
        }
        bytes += size;
    }
    std::cout << fmt::format("bench_install: {} files, {} bytes in place\n", parsed->files.size(), bytes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::prefer_huge_pages_for_heap();  // as the launcher does
    const auto args = parse_args(argc, argv);
    if (!args) return fail(kUsage);
    return args->verify ? verify(*args) : install(*args);
}
