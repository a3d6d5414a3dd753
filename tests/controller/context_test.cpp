#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/commands.hpp"
#include "controller/context.hpp"

namespace vesnor {
namespace {

ControllerContext make_context(UiEventSender sender) {
    ControllerContext context;
    context.ui_events = std::move(sender);
    context.job_update_source = std::make_shared<SharedText>("https://start.example");
    context.settings = std::make_shared<SharedSettings>(LauncherSettings{});
    context.update_mirrors = std::make_shared<const UpdateMirrorList>();
    return context;
}

TEST(ControllerContextTest, SetActiveUpdateSourceTrimsAndDropsTrailingSlashes) {
    struct Case {
        std::string given;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"  https://cdn.example/test//  ", "https://cdn.example/test"},
        {"\u00a0https://cdn.example\u3000", "https://cdn.example"},
        {"///", ""},
        {"   ", ""},
        {"D:\\Updates\\", "D:\\Updates\\"},
        {"file:///srv/updates/", "file:///srv/updates"},
    };
    auto [tx, rx] = rt::channel<UiEvent>();
    const ControllerContext context = make_context(tx);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        set_active_update_source(context, c.given);
        EXPECT_EQ(context.job_update_source->get(), c.stored);
    }
}

TEST(ControllerContextTest, CancelUpdateSetsTheFlagAndSaysSo) {
    auto [tx, rx] = rt::channel<UiEvent>();
    const ControllerContext context = make_context(tx);
    cancel_update(context);
    EXPECT_TRUE(context.cancel_requested.is_set());
    auto got = rx.try_receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got.value, UiEvent(ui::Status{notice_text("launcherCancellingStatus")}));
}

TEST(ControllerContextTest, SendingAfterTheWindowIsGoneDoesNotFail) {
    auto [tx, rx] = rt::channel<UiEvent>();
    const ControllerContext context = make_context(tx);
    rx.close();
    EXPECT_FALSE(send_ui_event(context.ui_events, ui::Busy{true}));
    cancel_update(context);  // its Status is dropped, the flag is still set
    EXPECT_TRUE(context.cancel_requested.is_set());
}

TEST(ControllerContextTest, VerifiedFlagsArePerEdition) {
    VerifiedEditions verified;
    EXPECT_FALSE(verified.is_verified(ClientKind::Interlude));
    EXPECT_FALSE(verified.is_verified(ClientKind::Classic));
    EXPECT_FALSE(verified.set(ClientKind::Classic, true));
    EXPECT_TRUE(verified.is_verified(ClientKind::Classic));
    EXPECT_FALSE(verified.is_verified(ClientKind::Interlude));
    EXPECT_TRUE(verified.set(ClientKind::Classic, false));
    verified.set(ClientKind::Interlude, true);
    verified.set(ClientKind::Classic, true);
    verified.clear_all();
    EXPECT_FALSE(verified.is_verified(ClientKind::Interlude));
    EXPECT_FALSE(verified.is_verified(ClientKind::Classic));
}

// A rare event with many texts is held apart, so that the frequent ones (a
// status, a progress) do not each take its room in the window's queue.
TEST(ControllerContextTest, EventsAreNoLargerThanTheLargestCommonKind) {
    EXPECT_LE(sizeof(UiEvent), std::max(sizeof(ui::FileProgress), sizeof(ui::Modal)) + alignof(UiEvent));
    const UpdaterVersionInfo offer{"2.0", "https://u", "abc", "notes", "https://s"};
    const UiEvent sent = ui::LauncherUpdateOffer{offer};
    UiEvent copy = sent;
    EXPECT_EQ(*std::get<ui::LauncherUpdateOffer>(copy).info, offer);
    EXPECT_EQ(copy, UiEvent(ui::LauncherUpdateOffer{offer}));
    EXPECT_NE(copy, UiEvent(ui::LauncherUpdateOffer{UpdaterVersionInfo{"2.1", "https://u", "abc", "notes", "https://s"}}));
}

TEST(ControllerContextTest, EditionDisplayNames) {
    EXPECT_STREQ(edition_display_name(ClientKind::Interlude), "Interlude");
    EXPECT_STREQ(edition_display_name(ClientKind::Classic), "Classic");
}

TEST(ControllerCommandTest, PageMessagesBecomeCommands) {
    struct Case {
        const char* message;
        std::optional<ControllerCommand> command;
    };
    const std::vector<Case> cases = {
        {R"({"cmd":"start_game"})", command::Play{}},
        {R"({"cmd":"start_game_account","account":"  hero ","password":" p w "})",
         command::PlayWithAutologin{"hero", " p w "}},
        {R"({"cmd":"start_game_account","account":"hero","password":5})", command::PlayWithAutologin{"hero", ""}},
        {R"({"cmd":"start_game_account","account":"   ","password":"pw"})", std::nullopt},
        {R"({"cmd":"start_game_account","account":7})", std::nullopt},
        {R"({"cmd":"start_check"})", command::CheckFiles{true}},
        {R"({"cmd":"start_check","full_scan":"no"})", command::CheckFiles{true}},
        {R"({"cmd":"start_check","full_scan":0})", command::CheckFiles{true}},
        {R"({"cmd":"start_check","full_scan":false})", command::CheckFiles{false}},
        {R"({"cmd":"set_update_server","url":" https://b.example/ ","rerun_check":true})",
         command::SetUpdateSource{" https://b.example/ ", true}},
        {R"({"cmd":"set_update_server","url":1,"rerun_check":"true"})", command::SetUpdateSource{"", false}},
        {R"({"cmd":"set_active_client","client":"IL"})", command::SelectClient{ClientKind::Interlude}},
        {R"({"cmd":"set_active_client","client":5})", command::SelectClient{ClientKind::Interlude}},
        {R"({"cmd":"set_active_client","client":" Classic "})", command::SelectClient{ClientKind::Classic}},
        {R"({"cmd":"set_active_client","client":"classic2"})", command::SelectClient{ClientKind::Interlude}},
        {R"({"cmd":"set_active_client"})", command::SelectClient{ClientKind::Interlude}},
        {R"({"cmd":"refresh_mods"})", command::RefreshModsCatalog{}},
        {R"({"cmd":"install_mod","mod_id":" hd "})", command::InstallMod{" hd "}},
        {R"({"cmd":"install_mod"})", std::nullopt},
        {R"({"cmd":"remove_mod","mod_id":"hd"})", command::RemoveMod{"hd"}},
        {R"({"cmd":"remove_mod","mod_id":3})", std::nullopt},
        {R"({"cmd":"cancel_update"})", command::Cancel{}},
        {R"({"cmd":"clear_cache"})", command::ClearCache{}},
        {R"({"cmd":"exit"})", command::Exit{}},
        {R"({"cmd":"set_language","code":"ru"})", std::nullopt},
        {R"({"cmd":"START_GAME"})", std::nullopt},
        {R"({"nocmd":1})", std::nullopt},
        {R"(["start_game"])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::optional<PageRequest> request = read_page_message(c.message);
        EXPECT_EQ(request ? request->controller : std::nullopt, c.command);
    }
}

}  // namespace
}  // namespace vesnor
