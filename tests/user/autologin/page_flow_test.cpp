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
#include "user/autologin/autologin_test_support.hpp"
#include "user/autologin/store.hpp"
#include "user/controller/controller_harness.hpp"
#include "user/controller/services.hpp"
#include "user/gui/page_command_rig.hpp"

namespace vesnor::autologin {
namespace {

namespace fs = std::filesystem;
using test::expect_no_secret;
using test::ini;

// Both the check and the cut in last_patch use this prefix, so a change in how the host calls the
// page needs an edit only here.
constexpr std::string_view kPatchStart = "window.LauncherUI.applyPatch(";

// Joins the scratch folders with a page rig. A test posts a message as the page would, then reads
// the effects from the scripts run in the page, the UI events, the commands sent and the files on
// disk. The base class sets the environment before page_ is built, so the store functions work on
// the scratch paths.
class AutologinPageFlow : public test::AutologinFolders {
protected:
    AutologinPageFlow() {
        // As the main window hands them over.
        page_.ctx.host.autologin = {load_page_store, save_page_store};
    }

    void post(const std::string& message) { page_.post(message); }

    // The "autologin" value of the last patch the page got.
    json::Value last_patch() {
        // EXPECT does not end the function, so the next line must return before back() is called
        // on an empty list.
        EXPECT_FALSE(page_.scripts.empty());
        if (page_.scripts.empty()) return nullptr;
        std::string script = page_.scripts.back();
        EXPECT_TRUE(script.starts_with(kPatchStart) && script.ends_with(");")) << script;
        // The 2 is the length of the closing ");". A script of applyPatch({"a":1}); with its
        // prefix is cut down to {"a":1}, which parses as plain JSON.
        script = script.substr(kPatchStart.size(), script.size() - kPatchStart.size() - 2);
        return (*json::parse(script))["autologin"];
    }

    // Gathers the text of error events and passes over the other kinds. Each text is searched for
    // the test passwords here, so a test that calls this also checks for leaks.
    std::vector<std::string> errors() {
        std::vector<std::string> out;
        for (const UiEvent& event : page_.ui()) {
            if (auto* e = std::get_if<ui::Error>(&event)) out.push_back(e->text);
        }
        for (const std::string& text : out) expect_no_secret(text);
        return out;
    }

    std::vector<ControllerCommand> sent() { return page_.sent(); }

    vesnor::test::PageCommandRig page_;
};

TEST_F(AutologinPageFlow, OpenAndSaveAgainstTheRealFiles) {
    write_accounts(ini({"bob;mine;Pw-Alpha-7"}));
    post(R"({"cmd":"open_auto_login"})");
    json::Value opened = last_patch();
    EXPECT_EQ(opened["visible"], true);
    // ASSERT rather than EXPECT, because the lines below index the first account.
    ASSERT_EQ(opened["store"]["accounts"].size(), 1u);
    EXPECT_EQ(opened["store"]["accounts"][0]["login"], "bob");
    EXPECT_EQ(opened["store"]["accounts"][0]["title"], "mine");
    EXPECT_FALSE(opened["store"]["accounts"][0].contains("folder_id"));

    // The page adds a folder and an account in it, and sends its whole store back.
    json::Value store = opened["store"];
    store["folders"].push_back({{"id", "f1"}, {"name", "Main"}, {"order", 0}});
    // The page makes up the id "new-1"; after the save the account comes back with an "ini-" id
    // but still in folder "f1".
    store["accounts"].push_back(
        {{"id", "new-1"}, {"folder_id", "f1"}, {"title", ""}, {"login", "amy"}, {"password", "Pw-Bravo-8"}, {"order", 1}});
    post(json::write_compact(json::Value{{"cmd", "autologin_save"}, {"store", store}}));
    EXPECT_TRUE(errors().empty());
    // An empty title drops the middle field, so amy is written as "amy;Pw-Bravo-8" and not
    // "amy;;Pw-Bravo-8". The folder leaves no trace in this file.
    EXPECT_EQ(accounts_bytes(), ini({"bob;mine;Pw-Alpha-7", "amy;Pw-Bravo-8"}));
    json::Value saved = last_patch();
    EXPECT_FALSE(saved.contains("visible"));
    ASSERT_EQ(saved["store"]["accounts"].size(), 2u);
    EXPECT_EQ(saved["store"]["accounts"][1]["folder_id"], "f1");
    EXPECT_TRUE(saved["store"]["accounts"][1]["id"].get<std::string>().starts_with("ini-"));

    // Opening again shows the same store.
    post(R"({"cmd":"open_auto_login"})");
    // Equality covers ids and folder links too, so the store sent after a save must match what a
    // fresh open gives.
    EXPECT_EQ(last_patch()["store"], saved["store"]);
}

TEST_F(AutologinPageFlow, RefusedSavesReachThePageAsErrorsWithoutThePassword) {
    write_accounts(ini({"bob;Pw-Alpha-7"}));
    post(R"({"cmd":"open_auto_login"})");
    // Counted after the open, so that the check below shows that no refused save sent a patch.
    const std::size_t scripts_before = page_.scripts.size();
    // The order field holds a password where a number belongs. The expected error names only the
    // wrong type, since quoting the value would leak it.
    post(R"({"cmd":"autologin_save","store":{"accounts":[{"login":"amy","password":"Pw-Bravo-8","order":"Pw-Carol-9"}]}})");
    post(R"({"cmd":"autologin_save","store":{"accounts":[{"login":"amy","password":" Pw-Bravo-8"}]}})");
    post(R"({"cmd":"autologin_save"})");  // no store: nothing is wiped
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "Некорректные данные авто-входа: invalid type: string, expected i32",
                            "Аккаунт «amy»: пароль не может содержать «;» и пробелы по краям",
                            "Некорректные данные авто-входа: нет объекта store"}));
    EXPECT_EQ(page_.scripts.size(), scripts_before);
    EXPECT_EQ(accounts_bytes(), ini({"bob;Pw-Alpha-7"}));
}

TEST_F(AutologinPageFlow, PlayWithAnAccountStartsTheClientWithIt) {
    controller_test::ControllerHarness harness;
    const fs::path record = root() / "game_record.json";
    testing::ScopedEnv record_env("VESNOR_FAKE_GAME_RECORD", record.string());
    fs::copy_file(VESNOR_TESTPROG_fake_game, harness.game_dir / "client.bin");
    fs::permissions(harness.game_dir / "client.bin", fs::perms::owner_all, fs::perm_options::add);
    harness.config.game.game_exe = "client.bin";
    // The real launch function replaces the harness's own, so a process is truly started and can
    // leave its record.
    harness.services.launch_game_client = vesnor::default_controller_services().launch_game_client;
    harness.start();

    // The spaces around the name are deliberate: the client must get "account=amy".
    post(R"({"cmd":"start_game_account","account":" amy ","password":"Pw-Bravo-8"})");
    for (ControllerCommand& command : sent()) harness.send(std::move(command));
    harness.fence();

    // The client is a separate process, so its record can appear after fence() has returned. The
    // deadline keeps a client that never starts from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(fs::exists(record)) << "the client never ran";
    const auto ran = nlohmann::json::parse(testing::read_file_text(record));
    EXPECT_EQ(ran["args"], nlohmann::json::array({"account=amy", "password=Pw-Bravo-8"}));
    // A process sees its working directory with symbolic links resolved, so the expected path is
    // made canonical before the two are compared.
    EXPECT_EQ(fs::path(ran["cwd"].get<std::string>()), fs::canonical(harness.game_dir));
    for (const std::string& line : harness.logs()) expect_no_secret(line);
}

}  // namespace
}  // namespace vesnor::autologin
