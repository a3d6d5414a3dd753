// A stand-in for the launcher that installs its own update: it runs
// download_launcher_update for the offer {version "2.0.0", url URL, sha256
// DIGEST, source_base_url BASE}. On success the process has been replaced and
// ends with exit code 0 inside that call; on failure it prints
// "update failed: {text}" and exits with 1; 2 on bad use.
//
//   self_update BASE DIGEST [URL]
#include <cstdio>

#include "base/runtime.hpp"
#include "controller/self_updater.hpp"

int main(int argc, char** argv) {
    using namespace vesnor;
    if (argc != 3 && argc != 4) return 2;
    settings::UpdaterVersionInfo offer;
    offer.version = "2.0.0";
    offer.sha256 = argv[2];
    offer.url = argc == 4 ? argv[3] : "";
    offer.source_base_url = argv[1];

    base::Status installed;
    {
        base::rt::Runtime runtime;
        auto job = runtime.spawn([&offer] { return controller::download_launcher_update(offer); });
        auto joined = job.join();
        installed = joined ? *joined : base::Status(joined.error());
    }
    std::printf("update failed: %s\n", installed ? "returned without an error" : installed.error().chain().c_str());
    return 1;
}
