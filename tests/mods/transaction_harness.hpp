#pragma once
// Runs mod transactions the way the jobs do: inside a job of a real runtime,
// against the fixture's server, with the UI events collected.

#include <optional>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "mods_fixture.hpp"
#include "controller/mod_jobs.hpp"
#include "mods/transaction.hpp"

namespace vesnor::mods::testing {

class TransactionFixture : public ModsFixture {
protected:
    TransactionFixture() {
        auto [tx, rx] = base::rt::channel<controller::UiEvent>();
        events_tx_ = std::move(tx);
        events_rx_ = std::move(rx);
    }

    TransactionEnv env(platform::FileOps* ops = nullptr) {
        TransactionEnv env;
        env.source_base = server_.base_url();
        env.client = settings::ClientKind::Interlude;
        env.client_folder = game_;
        env.report = controller::ui_mod_reporter(events_tx_);
        env.http = mods_http_settings(config_);
        env.cancel = cancel_;
        env.file_ops = ops;
        return env;
    }

    // Fetches the mod's manifest and installs it; the failure text or "".
    std::string install(const std::string& mod_id, platform::FileOps* ops = nullptr) {
        base::rt::Task<std::string> task = runtime_.spawn([&]() -> std::string {
            auto fetched = fetch_mod_manifest(server_.base_url(), config_, settings::ClientKind::Interlude, mod_id);
            if (!fetched) return "fetch: " + fetched.error().chain();
            base::Status done = run_mod_transaction(*fetched, mod_id, release_manifest(), env(ops));
            return done ? "" : done.error().chain();
        });
        auto joined = task.join();
        return joined ? *joined : joined.error().message();
    }

    std::vector<controller::UiEvent> take_events() {
        std::vector<controller::UiEvent> out;
        while (auto e = events_rx_.try_receive().value) out.push_back(std::move(*e));
        return out;
    }

    // Every swap name left in the client folder.
    std::vector<std::string> swap_names() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(game_)) {
            const std::string name = entry.path().filename().string();
            if (name.ends_with(".mod-next") || name.ends_with(".mod-backup")) out.push_back(name);
        }
        return out;
    }

    base::rt::Runtime runtime_;
    base::rt::CancelFlag cancel_;
    controller::UiEventSender events_tx_;
    controller::UiEventReceiver events_rx_;
};

}  // namespace vesnor::mods::testing
