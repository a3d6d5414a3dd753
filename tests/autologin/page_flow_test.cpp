// The autologin panel's road through the page-message handler, against real
// files: the panel opens with the account list, a save writes it, and Play on
// an account starts a stand-in game client with that account.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_files.hpp"
#include "settings/i18n_launcher.hpp"
#include "autologin/autologin_test_support.hpp"
#include "autologin/store.hpp"
#include "controller/controller_harness.hpp"
#include "controller/game_launch.hpp"
#include "gui/page_command_rig.hpp"

namespace vesnor::autologin {
namespace {

namespace fs = std::filesystem;
using test::expect_no_secret;
using test::ini;

constexpr std::string_view kPatchStart = "window.LauncherUI.applyPatch(";

class AutologinPageFlow : public test::AutologinFolders {
protected:
    AutologinPageFlow() {
        // As the main window hands them over.
        page_.ctx.host.autologin = {open_page_panel, save_page_store};
    }

    void post(const std::string& message) { page_.post(message); }

    // The "autologin" value of the last patch the page got.
    base::json::Value last_patch() {
        EXPECT_FALSE(page_.scripts.empty());
        if (page_.scripts.empty()) return nullptr;
        std::string script = page_.scripts.back();
        EXPECT_TRUE(script.starts_with(kPatchStart) && script.ends_with(");")) << script;
        script = script.substr(kPatchStart.size(), script.size() - kPatchStart.size() - 2);
        return (*base::json::parse(script))["autologin"];
    }

    std::vector<std::string> errors() {
        std::vector<std::string> out;
        for (const controller::UiEvent& event : page_.ui()) {
            if (auto* e = std::get_if<controller::ui::Error>(&event)) out.push_back(e->text);
        }
        for (const std::string& text : out) expect_no_secret(text);
        return out;
    }

    std::vector<controller::ControllerCommand> sent() { return page_.sent(); }

    vesnor::test::PageCommandRig page_;
};

TEST_F(AutologinPageFlow, OpenAndSaveAgainstTheRealFiles) {
    write_accounts(ini({"bob;mine;Pw-Alpha-7"}));
    post(R"({"cmd":"open_auto_login"})");
    base::json::Value opened = last_patch();
    EXPECT_EQ(opened["visible"], true);
    ASSERT_EQ(opened["store"]["accounts"].size(), 1u);
    EXPECT_EQ(opened["store"]["accounts"][0]["login"], "bob");
    EXPECT_EQ(opened["store"]["accounts"][0]["title"], "mine");
    EXPECT_FALSE(opened["store"]["accounts"][0].contains("folder_id"));

    // The page adds a folder and an account in it, and sends its whole store back.
    base::json::Value store = opened["store"];
    store["folders"].push_back({{"id", "f1"}, {"name", "Main"}, {"order", 0}});
    store["accounts"].push_back(
        {{"id", "new-1"}, {"folder_id", "f1"}, {"title", ""}, {"login", "amy"}, {"password", "Pw-Bravo-8"}, {"order", 1}});
    post(base::json::write_compact(base::json::Value{{"cmd", "autologin_save"}, {"store", store}}));
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(accounts_bytes(), ini({"bob;mine;Pw-Alpha-7", "amy;Pw-Bravo-8"}));
    base::json::Value saved = last_patch();
    EXPECT_FALSE(saved.contains("visible"));
    ASSERT_EQ(saved["store"]["accounts"].size(), 2u);
    EXPECT_EQ(saved["store"]["accounts"][1]["folder_id"], "f1");
    EXPECT_TRUE(saved["store"]["accounts"][1]["id"].get<std::string>().starts_with("ini-"));

    // Opening again shows the same store.
    post(R"({"cmd":"open_auto_login"})");
    EXPECT_EQ(last_patch()["store"], saved["store"]);
}

TEST_F(AutologinPageFlow, RefusedSavesReachThePageAsErrorsWithoutThePassword) {
    write_accounts(ini({"bob;Pw-Alpha-7"}));
    post(R"({"cmd":"open_auto_login"})");
    const std::size_t scripts_before = page_.scripts.size();
    std::vector<base::json::Value> answers;
    for (const char* message :
         {R"({"cmd":"autologin_save","store":{"accounts":[{"login":"amy","password":"Pw-Bravo-8","order":"Pw-Carol-9"}]}})",
          R"({"cmd":"autologin_save","store":{"accounts":[{"login":"amy Pw-Carol-9","password":"Pw-Bravo-8"}]}})",
          R"({"cmd":"autologin_save"})"}) {  // no store: nothing is wiped
        post(message);
        answers.push_back(last_patch());
    }
    // A refused account goes marked, so that the window says it in its language.
    const std::vector<std::string> expected = {
        "Некорректные данные авто-входа: invalid type: string, expected i32",
        base::notice_text("autologinRefusedAccount", {{"n", "1"}, {"reason", base::notice_text("autologinLoginBadCharacters")}}),
        "Некорректные данные авто-входа: нет объекта store"};
    EXPECT_EQ(errors(), expected);
    EXPECT_EQ(settings::localize_notice("ru", expected[1]), "Аккаунт №1: логин не может содержать пробелы и «;»");
    // Each refusal tells the panel why, and sends no store: the panel keeps the one it has.
    ASSERT_EQ(page_.scripts.size(), scripts_before + 3);
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], (base::json::Value{{"error", expected[i]}}));
    EXPECT_EQ(accounts_bytes(), ini({"bob;Pw-Alpha-7"}));
}

std::vector<std::string> shown_logins(const base::json::Value& patch) {
    std::vector<std::string> out;
    for (const base::json::Value& account : patch["store"]["accounts"]) out.push_back(account["login"].get<std::string>());
    return out;
}

TEST_F(AutologinPageFlow, ARefusedAccountNeitherStaysNorBlocksTheNextOne) {
    write_accounts(ini({"bob;Pw-Alpha-7"}));
    post(R"({"cmd":"open_auto_login"})");
    base::json::Value store = last_patch()["store"];

    // The page sends the account it would add; the host refuses it.
    base::json::Value refused = store;
    refused["accounts"].push_back({{"login", "semi;user"}, {"password", "Pw-Bravo-8"}, {"order", 1}});
    post(base::json::write_compact(base::json::Value{{"cmd", "autologin_save"}, {"store", refused}}));
    EXPECT_EQ(last_patch(),
              (base::json::Value{{"error", base::notice_text("autologinRefusedAccount",
                                                 {{"n", "2"}, {"reason", base::notice_text("autologinLoginBadCharacters")}})}}));
    EXPECT_EQ(accounts_bytes(), ini({"bob;Pw-Alpha-7"}));

    // The page still has the store as saved; the next account goes alone.
    store["accounts"].push_back({{"login", "amy"}, {"password", "Pw-Carol-9"}, {"order", 1}});
    post(base::json::write_compact(base::json::Value{{"cmd", "autologin_save"}, {"store", store}}));
    EXPECT_EQ(shown_logins(last_patch()), (std::vector<std::string>{"bob", "amy"}));
    EXPECT_EQ(accounts_bytes(), ini({"bob;Pw-Alpha-7", "amy;Pw-Carol-9"}));

    // After a restart the panel opens with both, and nothing of the refused one.
    forget_known_accounts_for_testing();
    post(R"({"cmd":"open_auto_login"})");
    const base::json::Value reopened = last_patch();
    EXPECT_EQ(shown_logins(reopened), (std::vector<std::string>{"bob", "amy"}));
    EXPECT_FALSE(reopened.contains("error"));
}

// The recorded services, but the game starts for real.
class RealGameStart : public controller_test::RecordingServices {
public:
    using RecordingServices::RecordingServices;

    void launch_game_client(const std::string& game_exe, const fs::path& game_folder, const controller::UiEventSender& ui_events,
                            const std::optional<controller::GameAccount>& autologin) const override {
        vesnor::controller::launch_game_client(game_exe, game_folder, ui_events, autologin);
    }
};

TEST_F(AutologinPageFlow, PlayWithAnAccountStartsTheClientWithIt) {
    controller_test::ControllerHarness harness;
    const fs::path record = root() / "game_record.json";
    testing::ScopedEnv record_env("VESNOR_FAKE_GAME_RECORD", record.string());
    fs::copy_file(VESNOR_TESTPROG_fake_game, harness.game_dir / "client.bin");
    fs::permissions(harness.game_dir / "client.bin", fs::perms::owner_all, fs::perm_options::add);
    harness.config.game.game_exe = "client.bin";
    harness.services = std::make_shared<RealGameStart>(harness.recorder);
    harness.start();

    post(R"({"cmd":"start_game_account","account":" amy ","password":"Pw-Bravo-8"})");
    for (controller::ControllerCommand& command : sent()) harness.send(std::move(command));
    harness.fence();

    const auto ran = testing::wait_for_json_record(record);
    ASSERT_TRUE(ran) << "the client never ran";
    EXPECT_EQ((*ran)["args"], nlohmann::json::array({"account=amy", "password=Pw-Bravo-8"}));
    EXPECT_EQ(fs::path((*ran)["cwd"].get<std::string>()), fs::canonical(harness.game_dir));
    for (const std::string& line : harness.logs()) expect_no_secret(line);
}

}  // namespace
}  // namespace vesnor::autologin
