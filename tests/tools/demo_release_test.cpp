// The demo as scripts/run sets it up, without windows: the release tool
// releases the demo client, the loopback file server serves it, the launcher's
// own update job brings a game folder up to date from it and starts the
// client it installed. Also the file server on its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "base/hash.hpp"
#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "controller/controller_harness.hpp"
#include "tools/demo_support.hpp"
#include "mods/catalog.hpp"
#include "controller/prepare_client.hpp"
#include "settings/config.hpp"
#include "settings/settings.hpp"

namespace vesnor {
namespace {

namespace fs = std::filesystem;
using controller_test::ControllerHarness;
using controller_test::JobEnds;
using demo_test::FileServer;
using demo_test::make_demo_release;
using demo_test::read_line;
using demo_test::write_older_client;
using testing::ScopedEnv;
using testing::read_file_text;
using testing::TempDir;

TEST(FileServerTool, ServesTheFolderOnLoopbackAndNothingOutsideIt) {
    TempDir dir;
    testsupport::write_file(dir.path() / "outside.txt", "secret");
    testsupport::write_file(dir.path() / "site/game/interlude/current.json", "{}");
    testsupport::write_file(dir.path() / "site/cas/ab/blob.zst", std::string(100000, 'z'));
    FileServer server({(dir.path() / "site").string()});
    ASSERT_GT(server.port(), 0);

    httplib::Client client("127.0.0.1", server.port());
    struct Case {
        const char* path;
        int status;
        std::string body;
    } cases[] = {
        {"/game/interlude/current.json", 200, "{}"},
        {"/cas/ab/blob.zst", 200, std::string(100000, 'z')},
        {"/game/missing.json", 404, ""},
        {"/../outside.txt", 404, ""},
        {"/game/%2e%2e/%2e%2e/outside.txt", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto res = client.Get(c.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(res->body, c.body);
        }
        EXPECT_EQ(res->body.find("secret"), std::string::npos);
    }
    // The download engine resumes with ranges.
    auto part = client.Get("/cas/ab/blob.zst", {{"Range", "bytes=99990-"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, std::string(10, 'z'));
}

TEST(FileServerTool, ATakenPortOrAMissingFolderIsAnError) {
    TempDir dir;
    FileServer first({dir.path().string()});
    ASSERT_GT(first.port(), 0);

    FileServer second({dir.path().string(), "--port", std::to_string(first.port())});
    EXPECT_EQ(second.port(), 0);
    const auto [code, text] = second.wait_end();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(text, fmt::format("vesnor_serve: cannot listen on 127.0.0.1:{} (port taken?)", first.port()));

    FileServer missing({(dir.path() / "nowhere").string()});
    EXPECT_EQ(missing.wait_end().first, 2);
}

// The demo client, released and served by the project's tools, installed over
// an older executable client by the launcher's update job, which then starts it.
class DemoRelease : public ::testing::Test {
protected:
    DemoRelease() {
        env_.set("LOCALAPPDATA", (dir_.path() / "local").string());
        // Without a display the demo client prints that it runs and ends.
        env_.set("DISPLAY", std::nullopt);
        env_.set("WAYLAND_DISPLAY", std::nullopt);
        started_ = dir_.path() / "started";
        ::mkfifo(started_.c_str(), 0600);
        env_.set("VESNOR_DEMO_STARTED", started_.string());
    }

    std::string make_release(const std::string& base_url) { return make_demo_release(dir_.path(), release_, base_url); }

    // Waits until the started demo client writes its line.
    std::optional<std::string> demo_client_line() {
        const int fd = ::open(started_.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return std::nullopt;
        auto line = read_line(fd, 60);
        ::close(fd);
        return line;
    }

    ScopedEnv env_;
    TempDir dir_;
    fs::path release_ = dir_.path() / "release";
    fs::path started_;
};

TEST_F(DemoRelease, TheUpdateJobInstallsTheServedDemoClientAndStartsIt) {
    fs::create_directories(release_);
    FileServer server({release_.string()});
    ASSERT_GT(server.port(), 0);
    const std::string key = make_release(server.url());
    ASSERT_EQ(key.size(), 64u);

    ControllerHarness harness;
    harness.config.server.manifest_public_key = key;
    harness.config.game.auto_start_game = true;
    harness.start_source = server.url();
    harness.mirror_entries = {{"Demo server (loopback)", server.url()}};
    harness.mirror_urls = {server.url()};
    auto ends = std::make_shared<JobEnds>();
    harness.services = std::make_shared<controller_test::RealPrepareJobServices>(harness.recorder, ends);
    const fs::path exe = harness.game_dir / "system/qx.exe";
    write_older_client(exe);
    harness.start();

    harness.send(controller::command::CheckFiles{true});
    ASSERT_TRUE(ends->wait_for(1)) << "the update job did not end";
    harness.wait_idle();
    bool patched = false;
    bool launched = false;
    for (const auto& event : harness.take_events()) {
        if (std::holds_alternative<controller::ui::PatchComplete>(event)) patched = true;
        if (std::holds_alternative<controller::ui::GameLaunched>(event)) launched = true;
        if (const auto* error = std::get_if<controller::ui::Error>(&event)) ADD_FAILURE() << error->text;
    }
    EXPECT_TRUE(patched);
    EXPECT_TRUE(launched);
    EXPECT_EQ(base::hash::blake3_hex(read_file_text(exe)), base::hash::blake3_hex(read_file_text(VESNOR_DEMO_GAME)));
    EXPECT_EQ(read_file_text(harness.game_dir / "system/demo.dat"), "demo data");
    EXPECT_EQ(demo_client_line(), "running");
}

// The settings scripts/run gives the demo are read as written: a file the
// launcher cannot use is set aside whole for the defaults, and the demo then
// updated the folder beside the launcher instead of its own game folder.
TEST(DemoSettings, TheFileScriptsRunWritesIsReadAsWritten) {
    TempDir dir;
    std::string text = read_file_text(fs::path(VESNOR_SOURCE_DIR) / "demo/launcher_settings.toml.in");
    for (auto [from, to] : {std::pair{"@LANGUAGE@", "ru"}, std::pair{"@GAME_FOLDER@", "/demo/game"}}) {
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, std::string_view(from).size(), to);
    }
    const fs::path file = dir.path() / "launcher_settings.toml";
    testing::write_file_text(file, text);
    const settings::LauncherSettings read = settings::load_settings_from(settings::load_default_config(), file, "en_US.UTF-8");
    EXPECT_EQ(read.language, "ru");
    EXPECT_EQ(read.interlude_game_path, "/demo/game");
    EXPECT_FALSE(read.create_desktop_shortcut);
    EXPECT_EQ(read.after_game_launch, "none");
}

// A mod folder's "card.png" is published beside the mod's manifest and named
// by the catalog with its hash; a mod without one gets the address that names
// no picture, which the launcher's catalog check still takes.
TEST(ReleaseTool, PublishesAModsCardPictureOnlyWhenTheModHasOne) {
    TempDir dir;
    const std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + "card of the mod";
    testsupport::write_file(dir.path() / "client/system/demo.dat", "release data");
    testsupport::write_file(dir.path() / "mods/with-card/system/demo.dat", "mod data");
    testsupport::write_file(dir.path() / "mods/with-card/card.png", picture);
    testsupport::write_file(dir.path() / "mods/plain/system/extra.dat", "extra");
    const fs::path release = dir.path() / "release";
    fs::create_directories(release);
    FileServer server({release.string()});
    ASSERT_GT(server.port(), 0);
    testsupport::write_new_key_file(dir.path() / "demo.key");
    auto made = testing::run_child(VESNOR_TOOL_make_release,
                                   {"--files", (dir.path() / "client").string(), "--out", release.string(),
                                    "--base-url", server.url(), "--key", (dir.path() / "demo.key").string(),
                                    "--mods", (dir.path() / "mods").string()},
                                   {});
    ASSERT_TRUE(made.exited() && made.exit_code() == 0) << made.err;

    auto catalog = mods::parse_mod_catalog(read_file_text(release / "game/interlude/mods/catalog.json"),
                                           settings::ClientKind::Interlude);
    ASSERT_TRUE(catalog) << catalog.error().message();
    ASSERT_EQ(catalog->mods.size(), 2u);
    const mods::ModCatalogEntry& plain = catalog->mods[0];
    const mods::ModCatalogEntry& with_card = catalog->mods[1];
    ASSERT_EQ(with_card.id, "with-card");
    EXPECT_EQ(plain.image_url, "https://");
    EXPECT_EQ(plain.image_blake3, "");

    // The picture is served where the catalog says, and is no file of the client.
    ASSERT_TRUE(with_card.image_url.starts_with(server.url() + "/game/interlude/mods/with-card/")) << with_card.image_url;
    EXPECT_TRUE(with_card.image_url.ends_with("/card.png"));
    EXPECT_EQ(with_card.image_blake3, base::hash::blake3_hex(picture));
    httplib::Client client("127.0.0.1", server.port());
    auto served = client.Get(with_card.image_url.substr(server.url().size()));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, picture);
    EXPECT_EQ(with_card.target_paths, (std::vector<std::string>{"system/demo.dat"}));
    EXPECT_EQ(with_card.files_count, 1u);
}

}  // namespace
}  // namespace vesnor
