#pragma once
// One file's transfer as the per-file task sets it up: a fixture server, a
// client, the file's entry and the transfer context whose reports arrive on
// `ui`, in a temporary folder.

#include <memory>
#include <string>
#include <utility>

#include "base/runtime.hpp"
#include "core/http.hpp"
#include "support/http_server.hpp"
#include "support/test_files.hpp"
#include "controller/file_jobs.hpp"
#include "files/download/download_test_support.hpp"
#include "files/download/fetch_file.hpp"

namespace vesnor::testing::download {

struct TransferRig {
    TempDir tmp;
    testsupport::HttpTestServer server;
    core::HttpClient client{test_http_settings()};
    shared::FileEntry entry;
    base::rt::Receiver<controller::UiEvent> ui;
    std::shared_ptr<files::DownloadProgress> progress = std::make_shared<files::DownloadProgress>();
    std::unique_ptr<files::TransferContext> context;

    explicit TransferRig(std::string path) {
        entry.path = std::move(path);
        entry.compressed = true;
        auto [tx, rx] = base::rt::channel<controller::UiEvent>();
        ui = std::move(rx);
        context.reset(new files::TransferContext{progress, controller::ui_reporter(tx, {"en", ""}), entry, {}});
    }
};

}  // namespace vesnor::testing::download
