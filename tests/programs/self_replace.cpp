// A stand-in for the launcher that updates its own executable: it installs
// one file from a local update folder into its own folder, where the file's
// path names this very program, then shows that it still runs from its old
// image. Arguments: update folder, entry path, size, BLAKE3 of the new file.
// Prints "installed", "running image: {BLAKE3 of the image it runs}" and "still
// running"; exit code 0 on success, 1 when the install failed, 2 on bad use.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/hash_file.hpp"
#include "base/runtime.hpp"
#include "platform/process.hpp"
#include "support/system_facts.hpp"
#include "controller/context.hpp"
#include "controller/file_jobs.hpp"
#include "files/download/scheduler.hpp"
#include "files/download/scheduler.hpp"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace vesnor;
    if (argc != 5) return 2;
    const auto self = platform::executable_path();
    if (!self) return 2;

    shared::FileEntry entry;
    entry.path = argv[2];
    entry.size = std::stoull(argv[3]);
    entry.blake3 = std::string(argv[4]);
    shared::Manifest manifest;
    manifest.files.push_back(entry);

    auto [tx, rx] = base::rt::channel<controller::UiEvent>();
    settings::LauncherSettings settings;
    settings.interlude_game_path = self->parent_path().string();
    controller::ControllerContext context;
    context.ui_events = tx;
    context.http_client = std::make_shared<const core::HttpClient>();
    context.job_update_source = std::make_shared<settings::SharedText>(argv[1]);
    context.settings = std::make_shared<settings::SharedSettings>(settings);
    context.update_mirrors = std::make_shared<settings::UpdateMirrorList>();

    base::Status installed;
    {
        base::rt::Runtime runtime;
        auto job = runtime.spawn(
            [&] { return files::run_download_queue(manifest.files, controller::file_job(context), manifest, files::DownloadSeams{}); });
        auto joined = job.join();
        installed = joined ? *joined : base::Status(joined.error());
    }
    if (!installed) {
        std::printf("install failed: %s\n", installed.error().chain().c_str());
        return 1;
    }
    std::printf("installed\n");

    // The path now holds the new program; this process still runs the old one.
    auto image = core::hash::hash_file(vesnor::testing::os::running_image_after_replace(*self),
                                 base::hash::Algorithm::Blake3);
    std::printf("running image: %s\n", image ? image->c_str() : image.error().chain().c_str());
    std::printf("still running\n");
    return 0;
}
