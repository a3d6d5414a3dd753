// The launcher's own jobs end to end, as the Windows build runs them under
// Wine: the real controller with its real prepare-client and mod jobs installs
// a signed release from a loopback server (plain HTTP, and HTTPS through the
// system's TLS trusting an authority the test makes), a full check finds a
// changed file and heals it, a mod goes in and out; the autologin accounts are
// saved and loaded; and the start-up migration moves an older store whose
// passwords were protected for the user.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "release/mods_writer.hpp"
#include "support/http_server.hpp"
#include "support/https_server.hpp"
#include "support/release_builder.hpp"
#include "support/system_facts.hpp"
#include "support/test_files.hpp"
#include "autologin/migration.hpp"
#include "settings/i18n_launcher.hpp"
#include "autologin/store.hpp"
#include "controller/controller_harness.hpp"
#include "controller/launcher_services.hpp"
#include "controller/launcher_services.hpp"

namespace vesnor::end_to_end {
namespace {

namespace fs = std::filesystem;
using controller_test::ControllerHarness;
using testing::read_file_text;
using testing::ScopedEnv;

std::string content_of(const std::string& tag, std::size_t size) {
    std::string out;
    while (out.size() < size) out += tag + std::to_string(out.size()) + ";";
    out.resize(size);
    return out;
}

// The release: a file large enough to come in several blocks, and small ones.
const std::vector<release::ReleaseFile>& release_files() {
    static const std::vector<release::ReleaseFile> files = {{"system/engine.dll", content_of("engine", 300'000)},
                                                            {"system/a.dat", "vanilla a"},
                                                            {"data/readme.txt", "hello"}};
    return files;
}

// A mod replacing a release file and adding one of its own.
release::ModSpec hd_mod() {
    release::ModSpec mod;
    mod.id = "hd";
    mod.title.en = "HD";
    mod.files = {{"system/a.dat", "hd content", "vanilla a"}, {"system/hd.new", "hd new file", std::nullopt}};
    return mod;
}

// Where the release is served from: the plain HTTP server, or the HTTPS one
// whose authority the system trusts while the test runs.
class Publisher {
public:
    virtual ~Publisher() = default;
    virtual std::string base_url() const = 0;
    virtual void serve_folder(const fs::path& root) = 0;
    // Why the launcher cannot be made to trust this server here; nullopt when it is.
    virtual std::optional<std::string> unusable() const { return std::nullopt; }
};

class HttpPublisher : public Publisher {
public:
    std::string base_url() const override { return server_.base_url(); }
    void serve_folder(const fs::path& root) override { testsupport::serve_folder(server_, root); }

private:
    testsupport::HttpTestServer server_;
};

class HttpsPublisher : public Publisher {
public:
    std::string base_url() const override { return server_.base_url(); }
    void serve_folder(const fs::path& root) override { testsupport::serve_folder(server_, root); }
    std::optional<std::string> unusable() const override { return trust_.refused(); }

private:
    testsupport::HttpsTestServer server_;
    testing::os::TrustedAuthority trust_{server_.ca_file()};
};

struct Transport {
    const char* name;
    bool tls;
};

// The real controller services over a client folder of the harness's own.
class EndToEndRelease : public ::testing::TestWithParam<Transport> {
protected:
    EndToEndRelease() {
        env_.set("LOCALAPPDATA", (h_.root / "local").string());
        h_.services = std::make_shared<controller::LauncherServices>();
        h_.config.server.manifest_public_key = key_.public_key_hex();
        // The running-client check looks at every process of the machine: a
        // name of this test's own.
        h_.config.game.game_exe = "system/e2e-" + h_.root.filename().string() + ".exe";
    }

    // Publishes the signed release with the mods catalog and starts the controller on it.
    void publish_and_start(Publisher& publisher) {
        release::ReleaseSpec spec;
        spec.base_url = publisher.base_url();
        spec.files = release_files();
        const release::BuiltRelease built = release::write_release(h_.root / "cdn", spec, key_);
        release::ModsSpec mods;
        mods.base_url = publisher.base_url();
        mods.mods = {hd_mod()};
        release::write_mods(built.root, mods, key_);
        publisher.serve_folder(built.root);

        h_.start_source = publisher.base_url();
        h_.mirror_entries = {{"Local", publisher.base_url()}};
        h_.mirror_urls = {publisher.base_url()};
        h_.start();
    }

    // Runs a command to the end of the job it starts; the texts of its status, log and error events.
    std::vector<std::string> run(controller::ControllerCommand command) {
        h_.send(std::move(command));
        h_.wait_idle();
        std::vector<std::string> texts;
        for (const controller::UiEvent& event : h_.take_events()) {
            // Marked texts as the log writes them, in Russian.
            if (const auto* s = std::get_if<controller::ui::Status>(&event)) texts.push_back("Status: " + settings::localize_notice("ru", s->text));
            if (const auto* l = std::get_if<controller::ui::Log>(&event)) texts.push_back("Log: " + settings::localize_notice("ru", l->text));
            // The harness's idle probe is answered with an error of its own.
            const auto* e = std::get_if<controller::ui::Error>(&event);
            if (e && e->text != "Укажите логин для авто-входа.") texts.push_back("Error: " + settings::localize_notice("ru", e->text));
            if (std::holds_alternative<controller::ui::PatchComplete>(event)) texts.push_back("PatchComplete");
        }
        return texts;
    }

    std::string client_file(const std::string& path) const { return read_file_text(h_.game_dir / path); }

    // Every release file is in the client folder as published.
    void expect_release_installed() const {
        for (const auto& file : release_files()) EXPECT_EQ(client_file(file.path), file.content) << file.path;
    }

    ControllerHarness h_;
    ScopedEnv env_;
    release::Ed25519Key key_ = release::Ed25519Key::generate();
};

bool has_text(const std::vector<std::string>& texts, std::string_view part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != t.npos; });
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += t + "\n";
    return out;
}

TEST_P(EndToEndRelease, IsInstalledCheckedHealedAndAModGoesInAndOut) {
    std::unique_ptr<Publisher> publisher;
    if (GetParam().tls) {
        publisher = std::make_unique<HttpsPublisher>();
    } else {
        publisher = std::make_unique<HttpPublisher>();
    }
    if (auto why = publisher->unusable()) GTEST_SKIP() << *why;
    publish_and_start(*publisher);

    // An empty client folder gets the whole release.
    std::vector<std::string> texts = run(controller::command::CheckFiles{false});
    EXPECT_TRUE(has_text(texts, "PatchComplete")) << joined(texts);
    expect_release_installed();

    // A changed byte, the size kept: the full check finds the file and downloads it again.
    std::string changed = client_file("system/engine.dll");
    changed[150'000] ^= 0x20;
    testing::write_file_text(h_.game_dir / "system/engine.dll", changed);
    texts = run(controller::command::CheckFiles{true});
    EXPECT_TRUE(has_text(texts, "Status: Требуется обновление: 1 файлов")) << joined(texts);
    EXPECT_TRUE(has_text(texts, "PatchComplete")) << joined(texts);
    expect_release_installed();

    // The mod replaces one release file and adds its own; its removal brings the release back.
    texts = run(controller::command::InstallMod{"hd"});
    EXPECT_FALSE(has_text(texts, "Error: ")) << joined(texts);
    EXPECT_EQ(client_file("system/a.dat"), "hd content");
    EXPECT_EQ(client_file("system/hd.new"), "hd new file");
    texts = run(controller::command::RemoveMod{"hd"});
    EXPECT_FALSE(has_text(texts, "Error: ")) << joined(texts);
    EXPECT_FALSE(fs::exists(h_.game_dir / "system/hd.new"));
    expect_release_installed();
}

INSTANTIATE_TEST_SUITE_P(Transports, EndToEndRelease, ::testing::Values(Transport{"http", false}, Transport{"https", true}),
                         [](const auto& info) { return std::string(info.param.name); });

autologin::AutologinAccount account(std::string login, std::string password, std::int32_t order) {
    return {"", std::nullopt, "", std::move(login), std::move(password), order};
}

std::vector<std::pair<std::string, std::string>> logins_and_passwords(const autologin::AutologinStore& store) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& a : store.accounts) out.emplace_back(a.login, a.password);
    return out;
}

using Accounts = std::vector<std::pair<std::string, std::string>>;

// The autologin store in scratch data folders.
class EndToEndAccounts : public ::testing::Test {
protected:
    EndToEndAccounts() {
        env_.set("LOCALAPPDATA", (dir_.path() / "local").string());
        env_.set("ProgramData", (dir_.path() / "programdata").string());
        env_.set("ALLUSERSPROFILE", std::nullopt);
    }

    testing::TempDir dir_{"vesnor_e2e_"};
    ScopedEnv env_;
};

TEST_F(EndToEndAccounts, AreSavedAndLoadedBack) {
    autologin::forget_known_accounts_for_testing();
    autologin::AutologinStore panel;
    panel.accounts = {account("amy", "Pw-Amy-1", 0), account("Bob", "Pw Bob 2", 1)};
    auto saved = autologin::save_protection_accounts(panel);
    ASSERT_TRUE(saved) << saved.error().message();

    autologin::forget_known_accounts_for_testing();
    const autologin::AutologinStore loaded = autologin::load_autologin_store();
    EXPECT_EQ(logins_and_passwords(loaded), (Accounts{{"amy", "Pw-Amy-1"}, {"Bob", "Pw Bob 2"}}));
}

TEST_F(EndToEndAccounts, OfTheOlderStoreWithProtectedPasswordsAreMigratedAtStartUp) {
    const auto sealed = testing::os::protect_for_user("Pw-Sealed-3");
    if (!sealed) GTEST_SKIP() << sealed.error().message();
    const fs::path legacy = dir_.path() / "local" / "VesnorLauncher" / std::string(autologin::kLegacyStoreName);
    testing::write_file_text(legacy, R"({"accounts":[{"login":"amy","password":"dpapi:)" + base::base64::encode(*sealed) +
                                         R"(","order":0},{"login":"bob","password":"Pw-Plain-4","order":1}]})");

    autologin::forget_known_accounts_for_testing();
    autologin::run_autologin_migration();

    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(logins_and_passwords(autologin::load_autologin_store()),
              (Accounts{{"amy", "Pw-Sealed-3"}, {"bob", "Pw-Plain-4"}}));
}

}  // namespace
}  // namespace vesnor::end_to_end
