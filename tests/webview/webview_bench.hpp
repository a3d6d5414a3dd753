#pragma once
// A first-run provisioning set-up of its own for each test: a temporary folder
// as the system's temporary folder, a local HTTP server that serves the fake
// installer program as both kinds of download (pinned to its real size and
// SHA-256), and backends that read what the fake installer reports: the
// runtime version it "installed" and its full exit code.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/hash.hpp"
#include "platform/folders.hpp"
#include "platform/watched_process.hpp"
#include "webview/webview_install.hpp"
#include "support/http_server.hpp"
#include "support/system_facts.hpp"
#include "support/test_files.hpp"

namespace vesnor::testing {

// A POSIX exit status keeps 8 bits; the fake installer also writes its full
// (Windows-width) code, which this reads once the real process has ended.
class ReportedExitInstaller final : public webview::InstallerProcess {
public:
    ReportedExitInstaller(platform::WatchedProcess process, std::filesystem::path reports, bool& killed)
        : process_(std::move(process)), reports_(std::move(reports)), killed_(killed) {}

    base::Result<std::optional<std::uint32_t>> try_wait() override {
        auto state = process_.try_wait();
        if (!state || !state->has_value()) return state;
        const std::string full = read_file_text(reports_ / "exit_code.txt");
        if (full.empty()) return state;
        return std::optional<std::uint32_t>(static_cast<std::uint32_t>(std::stoul(full)));
    }
    void kill_and_reap() override {
        process_.kill_and_reap();
        killed_ = true;
    }

private:
    platform::WatchedProcess process_;
    std::filesystem::path reports_;
    bool& killed_;  // outlives the process object, for the test to look at
};

class ProvisioningBench {
public:
    ProvisioningBench() {
        std::filesystem::create_directories(tmp);
        std::filesystem::create_directories(reports);
        env.set(os::temp_folder_variable(), tmp.string());
        env.set("VESNOR_FAKE_INSTALLER_DIR", reports.string());
        env.set("VESNOR_FAKE_INSTALLER_VERSION", "120.0.2210.91");
        env.set("VESNOR_FAKE_INSTALLER_EXIT", std::nullopt);
        env.set("VESNOR_FAKE_INSTALLER_HANG", std::nullopt);
        server.serve("/bootstrapper", testsupport::body_reply(installer));
        server.serve("/pinned", testsupport::body_reply(installer));

        auto& s = options.settings;
        s.bootstrapper_url = server.url("/bootstrapper");
        s.pinned_package_url = server.url("/pinned");
        s.pinned_package_size = installer.size();
        s.pinned_package_sha256 = base::hash::sha256_hex(installer);

        auto& p = options.platform;
        p.query_version = [this]() -> base::Result<std::string> {
            std::string version = read_file_text(reports / "version.txt");
            if (version.empty()) return base::Error("Не удается найти указанный файл. (0x80070002)");
            return version;
        };
        p.check_signer = [this](const std::filesystem::path& file) {
            signer_checked = file;
            if (on_signer_check) on_signer_check();
            return signer;
        };
        p.start_installer = [this](const platform::ProcessCommand& command)
            -> base::Result<std::unique_ptr<webview::InstallerProcess>> {
            started = command;
            auto process = platform::WatchedProcess::start(command);
            if (!process) return process.error();
            return std::unique_ptr<webview::InstallerProcess>(
                std::make_unique<ReportedExitInstaller>(std::move(*process), reports, installer_killed));
        };
        p.clock = &base::rt::real_clock();
    }

    // One provisioning run on this thread; its stored result.
    std::optional<base::Status> run(bool legacy) {
        state = std::make_shared<webview::WebView2InstallState>();
        webview::install_webview2_runtime(state, legacy, options);
        return state->take_result();
    }

    // Whatever is left in the temporary folder (a provisioning run must leave nothing).
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tmp)) names.push_back(platform::path_to_utf8(entry.path().filename()));
        return names;
    }

    std::string installer_args() const { return read_file_text(reports / "args.txt"); }

    TempDir dir;
    std::filesystem::path tmp = dir.path() / "tmp";
    std::filesystem::path reports = dir.path() / "reports";
    ScopedEnv env;
    testsupport::HttpTestServer server;
    std::string installer = read_file_text(VESNOR_TESTPROG_fake_webview_installer);
    platform::SignerCheck signer{0, std::string("Microsoft Corporation")};
    std::function<void()> on_signer_check;
    std::optional<std::filesystem::path> signer_checked;
    std::optional<platform::ProcessCommand> started;
    bool installer_killed = false;
    webview::WebView2InstallOptions options;
    std::shared_ptr<webview::WebView2InstallState> state;
};

}  // namespace vesnor::testing
