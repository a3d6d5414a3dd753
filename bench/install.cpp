// Installs a release written by bench_make_release into an empty game folder
// with the launcher's download engine, as the prepare-client job would:
//
//   bench_install --manifest FILE --data-base URL --game DIR --local DIR [--parallel N]
//
// The manifest's data base address is replaced by URL (the server's port
// changes from run to run); LOCALAPPDATA is set to DIR so the blob store starts
// empty; N is the "max_parallel_downloads" setting (default 20, so the
// engine's own cap by processor count decides). A thread takes the UI events
// off the channel as the main window would. Exit code 0 when every file is in
// place with its size, 1 otherwise.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/http.hpp"
#include "base/runtime.hpp"
#include "platform/env.hpp"
#include "platform/huge_pages.hpp"
#include "platform/path_text.hpp"
#include "shared/manifest_v2.hpp"
#include "settings/config.hpp"
#include "controller/context.hpp"
#include "controller/file_jobs.hpp"
#include "files/download/scheduler.hpp"
#include "settings/settings.hpp"
#include "failure.hpp"
#include "ui_drain.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vesnor;

constexpr bench::Failure fail("bench_install");

// "http://127.0.0.1:8080/small/cas" -> "http://127.0.0.1:8080".
std::string origin_of(std::string_view url) {
    const std::size_t scheme = url.find("://");
    const std::size_t path = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
    return std::string(url.substr(0, path));
}

}  // namespace

int main(int argc, char** argv) {
    platform::prefer_huge_pages_for_heap();  // as the launcher does
    fs::path manifest_file, game, local;
    std::string data_base;
    std::uint64_t parallel = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        const char* value = argv[i + 1];
        if (arg == "--manifest") manifest_file = value;
        else if (arg == "--data-base") data_base = value;
        else if (arg == "--game") game = value;
        else if (arg == "--local") local = value;
        else if (arg == "--parallel") parallel = std::strtoull(value, nullptr, 10);
        else return fail(fmt::format("unexpected argument {}", arg));
    }
    if (manifest_file.empty() || data_base.empty() || game.empty() || local.empty()) {
        return fail("usage: bench_install --manifest FILE --data-base URL --game DIR --local DIR [--parallel N]");
    }

    std::ifstream in(manifest_file, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = manifest_v2::parse_manifest_v2(body);
    if (!parsed) return fail(parsed.error().chain());
    parsed->data_base_url = data_base;
    manifest_v2::Manifest manifest = manifest_v2::manifest_from_v2(*parsed);

    std::error_code ec;
    fs::create_directories(game, ec);
    fs::create_directories(local, ec);
    game = fs::absolute(game);
    local = fs::absolute(local);
    platform::set_env("LOCALAPPDATA", platform::path_utf8_lossy(local));

    auto [ui_tx, ui_rx] = rt::channel<UiEvent>();
    bench::UiEventDrain ui(std::move(ui_rx));

    ControllerContext context;
    context.ui_events = std::move(ui_tx);
    const NetworkConfig network;
    HttpSettings http;
    http.connect_timeout = std::chrono::seconds(network.connect_timeout_sec);
    http.read_timeout = std::chrono::seconds(network.read_timeout_sec);
    context.http_client = std::make_shared<const HttpClient>(http);
    context.job_update_source = std::make_shared<SharedText>(origin_of(data_base));
    LauncherSettings settings;
    settings.language = "en";
    settings.interlude_game_path = game.string();
    settings.max_parallel_downloads = parallel;
    context.settings = std::make_shared<SharedSettings>(settings);
    context.update_mirrors = std::make_shared<UpdateMirrorList>();

    Status status;
    {
        rt::Runtime runtime;
        // As the prepare-client job hands over its check's list, the list goes to the run, not a copy of it.
        auto job = runtime.spawn([&] {
            return patcher::run_download_queue(std::move(manifest.files), context, manifest, patcher::DownloadSeams{});
        });
        auto joined = job.join();
        status = joined ? joined->status : Status(joined.error());
    }
    context = ControllerContext{};
    const std::uint64_t events = ui.stop();
    if (!status) return fail(status.error().chain());

    std::uint64_t bytes = 0;
    for (const auto& entry : parsed->files) {
        const auto size = fs::file_size(game / entry.relativePath, ec);
        if (ec || size != entry.size) {
            return fail(fmt::format("{} is missing or has the wrong size", entry.relativePath));
        }
        bytes += size;
    }
    std::cout << fmt::format("bench_install: {} files, {} bytes in place, {} UI events\n", parsed->files.size(), bytes,
                             events);
    return 0;
}
