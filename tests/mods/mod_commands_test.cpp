// The mod commands end to end through the real controller, its real mod jobs
// and the real prepare-client job, against a release and mods published on a
// local server: install, the check that keeps the mod, removal that brings
// the release files back, a mod that left the catalog, and mod jobs after a
// stopped update.

#include <gtest/gtest.h>

#include "mods_fixture.hpp"
#include "settings/i18n_launcher.hpp"
#include "controller/controller_harness.hpp"
#include "mods/detection.hpp"
#include "controller/launcher_services.hpp"
#include "controller/mod_jobs.hpp"

namespace vesnor::mods::testing {
namespace {

using controller_test::ControllerHarness;

// The launcher's services, but the running-client check reads every process
// of the machine, where a demo client or a player's game may run under a
// built-in client name: here it reads this test's own children only.
class ServicesWatchingOwnChildren : public controller::LauncherServices {
public:
    bool is_game_running(const std::string& game_exe) const override {
        return is_client_among(game_exe, child_process_names());
    }
};

class ModCommandsTest : public ModsFixture {
protected:
    ModCommandsTest() {
        h_.services = std::make_shared<ServicesWatchingOwnChildren>();
        h_.config.server.manifest_public_key = key_.public_key_hex();
        h_.config.network.connect_timeout_sec = 30;
        h_.config.network.read_timeout_sec = 30;
        h_.config.game.game_exe = "system/" + unique_program_name("vesnor-client-", ".exe");
        h_.start_source = server_.base_url();
        h_.mirror_entries = {{"Local", server_.base_url()}};
        h_.mirror_urls = {server_.base_url()};
        game_ = h_.game_dir;
    }

    release::BuiltRelease publish_all(ModsSpec mods) {
        install_release(kVanillaRelease);
        release::ReleaseSpec spec;
        spec.base_url = server_.base_url();
        for (const auto& [path, content] : kVanillaRelease) spec.files.push_back(release::ReleaseFile{path, content});
        release::BuiltRelease built = release::write_release(root_, spec, key_);
        publish(std::move(mods));
        return built;
    }

    std::vector<std::string> run(controller::ControllerCommand command) {
        h_.send(std::move(command));
        h_.wait_idle();
        std::vector<std::string> texts;
        for (const controller::UiEvent& event : h_.take_events()) {
            // The harness's idle probe is answered with an error of its own.
            const auto* e = std::get_if<controller::ui::Error>(&event);
            if (e && e->text != "Укажите логин для авто-входа.") texts.push_back("Error: " + settings::localize_notice("ru", e->text));
            if (const auto* p = std::get_if<controller::ui::ModProgress>(&event); p && p->percent == 100.0f) {
                texts.push_back("Installed " + p->mod_id);
            }
            if (const auto* l = std::get_if<controller::ui::Log>(&event); l && (l->text.find("мод") != std::string::npos || l->text.find("Мод") != std::string::npos)) {
                texts.push_back("Log: " + l->text);
            }
        }
        return texts;
    }

    ModsSpec hd_spec() {
        ModsSpec spec;
        spec.mods = {sample_mod("hd", "1", "system/a.dat", "vanilla a", "system/hd.new")};
        return spec;
    }

    ControllerHarness h_;
};

TEST_F(ModCommandsTest, InstallCheckAndRemove) {
    publish_all(hd_spec());
    h_.start();

    EXPECT_EQ(run(controller::command::InstallMod{"hd"}), (std::vector<std::string>{"Installed hd"}));
    EXPECT_EQ(read("system/a.dat"), "hd 1 content of system/a.dat");
    EXPECT_EQ(read("system/hd.new"), "hd 1 new file");

    // The check keeps the mod's files; one damaged is brought back from the mod's blob.
    vesnor::testing::write_file_text(game_ / "system/hd.new", "damaged");
    EXPECT_EQ(run(controller::command::CheckFiles{true}), (std::vector<std::string>{}));
    EXPECT_EQ(read("system/a.dat"), "hd 1 content of system/a.dat");
    EXPECT_EQ(read("system/hd.new"), "hd 1 new file");

    EXPECT_EQ(run(controller::command::RemoveMod{"hd"}),
              (std::vector<std::string>{"Log: Мод hd отключён. Восстанавливаются только его vanilla-файлы."}));
    EXPECT_EQ(read("system/a.dat"), "vanilla a");
    EXPECT_FALSE(std::filesystem::exists(game_ / "system/hd.new"));
    EXPECT_TRUE(load_mods_state(settings::ClientKind::Interlude).active.empty());
    EXPECT_FALSE(std::filesystem::exists(local_mods() / "mods_transaction_interlude.json"));
}

TEST_F(ModCommandsTest, ACancelLeftByAStoppedUpdateStopsNoLaterModJob) {
    const release::BuiltRelease built = publish_all(hd_spec());
    // The update has one file to fetch, and its blob never finishes arriving.
    std::filesystem::remove(game_ / "system/b.ini");
    std::string blob_route;
    for (const shared::FileEntry& entry : built.expected_manifest.files) {
        if (entry.path == "system/b.ini") blob_route = entry.cas_chunks.at(0).url.substr(server_.base_url().size());
    }
    testsupport::HttpReply stalled = testsupport::body_reply(release::zstd_compress("vanilla b"));
    stalled.stall_after = 0;
    server_.serve(blob_route, stalled);
    h_.start();

    h_.send(controller::command::CheckFiles{false});
    ASSERT_TRUE(server_.wait_for_requests(blob_route, 1, std::chrono::seconds(30)));
    run(controller::command::Cancel{});
    testsupport::serve_folder(server_, root_);

    EXPECT_EQ(run(controller::command::InstallMod{"hd"}), (std::vector<std::string>{"Installed hd"}));
    EXPECT_EQ(read("system/a.dat"), "hd 1 content of system/a.dat");

    // A Cancel sent while nothing runs stays set too; the removal's restore still runs.
    run(controller::command::Cancel{});
    EXPECT_EQ(run(controller::command::RemoveMod{"hd"}),
              (std::vector<std::string>{"Log: Мод hd отключён. Восстанавливаются только его vanilla-файлы."}));
    EXPECT_EQ(read("system/a.dat"), "vanilla a");
}

TEST_F(ModCommandsTest, AModThatLeftTheCatalogIsDisabledByTheCheck) {
    publish_all(hd_spec());
    h_.start();
    ASSERT_EQ(run(controller::command::InstallMod{"hd"}), (std::vector<std::string>{"Installed hd"}));

    ModsSpec empty;
    std::filesystem::remove(root_ / "game/interlude/mods/catalog.json");
    publish(empty);
    EXPECT_EQ(run(controller::command::CheckFiles{false}),
              (std::vector<std::string>{"Log: Отключены удалённые или несовместимые моды: hd"}));
    EXPECT_EQ(read("system/a.dat"), "vanilla a");
    EXPECT_FALSE(std::filesystem::exists(game_ / "system/hd.new"));
}

TEST_F(ModCommandsTest, ARunningClientRefusesInstallAndRemove) {
    publish_all(hd_spec());
    const std::string name = std::filesystem::path(h_.config.game.game_exe).filename().string();
    RunningCopy running(temp_.path() / "running", name);
    h_.start();
    EXPECT_EQ(run(controller::command::InstallMod{"hd"}), (std::vector<std::string>{"Error: Закройте игру перед установкой мода."}));
    EXPECT_EQ(run(controller::command::RemoveMod{"hd"}), (std::vector<std::string>{"Error: Закройте игру перед удалением мода."}));
    EXPECT_EQ(read("system/a.dat"), "vanilla a");
}

TEST_F(ModCommandsTest, ALocallyChangedReleaseFileIsRestoredBeforeTheInstall) {
    publish_all(hd_spec());
    vesnor::testing::write_file_text(game_ / "system/a.dat", "edited by hand");
    h_.start();
    EXPECT_EQ(run(controller::command::InstallMod{"hd"}), (std::vector<std::string>{"Installed hd"}));
    EXPECT_EQ(read("system/a.dat"), "hd 1 content of system/a.dat");
}

}  // namespace
}  // namespace vesnor::mods::testing
