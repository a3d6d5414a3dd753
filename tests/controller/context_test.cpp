/*
 * Tests the controller's context, its verified flags, its UI events and the reading of page
 * messages into commands. The context functions take a context that is const here, yet they change
 * state reached through it: the update source, the cancel flag and the event channel. Events go
 * into the sender half of a channel, and a test reads or closes the receiver half in the place of
 * the window. Page messages are JSON text for read_page_message, and the command in its result is
 * empty when the controller has nothing to do.
 */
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

// Fills the shared members and leaves the rest of the context at its defaults. The sender comes by
// value, so the caller keeps its own tx as well as the receiver that decides whether sends
// succeed.
controller::ControllerContext make_context(controller::UiEventSender sender) {
    controller::ControllerContext context;
    context.ui_events = std::move(sender);
    // No case below expects this text, so a call that stored nothing would show up as a mismatch.
    context.job_update_source = std::make_shared<settings::SharedText>("https://start.example");
    context.settings = std::make_shared<settings::SharedSettings>(settings::LauncherSettings{});
    context.update_mirrors = std::make_shared<const settings::UpdateMirrorList>();
    return context;
}

TEST(ControllerContextTest, SetActiveUpdateSourceTrimsAndDropsTrailingSlashes) {
    struct Case {
        std::string given;
        std::string stored;
    };
    // White space has to go before the slashes: in the first row they are at the end only once the
    // blanks are gone. The no-break space and U+3000 count as white space too. Backslashes are
    // kept, so a Windows folder stays as given, and a text of slashes alone ends up empty.
    const std::vector<Case> cases = {
        {"  https://cdn.example/test//  ", "https://cdn.example/test"},
        {"\u00a0https://cdn.example\u3000", "https://cdn.example"},
        {"///", ""},
        {"   ", ""},
        {"D:\\Updates\\", "D:\\Updates\\"},
        {"file:///srv/updates/", "file:///srv/updates"},
    };
    auto [tx, rx] = base::rt::channel<controller::UiEvent>();
    const controller::ControllerContext context = make_context(tx);
    // One context serves all rows, so each call must replace the text that the row before it left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        controller::set_active_update_source(context, c.given);
        EXPECT_EQ(context.job_update_source->get(), c.stored);
    }
}

TEST(ControllerContextTest, CancelUpdateSetsTheFlagAndSaysSo) {
    auto [tx, rx] = base::rt::channel<controller::UiEvent>();
    const controller::ControllerContext context = make_context(tx);
    controller::cancel_update(context);
    EXPECT_TRUE(context.cancel_requested.is_set());
    // The receive does not wait, so the Status must already be in the channel when cancel_update
    // returns.
    auto got = rx.try_receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got.value, controller::UiEvent(controller::ui::Status{base::notice_text("launcherCancellingStatus")}));
}

TEST(ControllerContextTest, SendingAfterTheWindowIsGoneDoesNotFail) {
    auto [tx, rx] = base::rt::channel<controller::UiEvent>();
    const controller::ControllerContext context = make_context(tx);
    // With the receiver closed a send answers false and does not throw, which lets cancel_update
    // go on without a window.
    rx.close();
    EXPECT_FALSE(controller::send_ui_event(context.ui_events, controller::ui::Busy{true}));
    controller::cancel_update(context);  // its Status is dropped, the flag is still set
    EXPECT_TRUE(context.cancel_requested.is_set());
}

TEST(ControllerContextTest, VerifiedFlagsArePerEdition) {
    controller::VerifiedEditions verified;
    EXPECT_FALSE(verified.is_verified(settings::ClientKind::Interlude));
    EXPECT_FALSE(verified.is_verified(settings::ClientKind::Classic));
    // set returns the value the flag had before the call: false here, and true further down when
    // the same flag is taken back.
    EXPECT_FALSE(verified.set(settings::ClientKind::Classic, true));
    EXPECT_TRUE(verified.is_verified(settings::ClientKind::Classic));
    EXPECT_FALSE(verified.is_verified(settings::ClientKind::Interlude));
    EXPECT_TRUE(verified.set(settings::ClientKind::Classic, false));
    // Both flags are set first, so clear_all is seen to clear each of them.
    verified.set(settings::ClientKind::Interlude, true);
    verified.set(settings::ClientKind::Classic, true);
    verified.clear_all();
    EXPECT_FALSE(verified.is_verified(settings::ClientKind::Interlude));
    EXPECT_FALSE(verified.is_verified(settings::ClientKind::Classic));
}

// A rare event with many texts is held apart, so that the frequent ones (a
// status, a progress) do not each take its room in the window's queue.
TEST(ControllerContextTest, EventsAreNoLargerThanTheLargestCommonKind) {
    // The alignof on top leaves room for the variant's index, padded to the alignment. A new event
    // kind that is larger than both FileProgress and Modal by more than this breaks the bound and
    // should be held through a pointer as well.
    EXPECT_LE(sizeof(controller::UiEvent), std::max(sizeof(controller::ui::FileProgress), sizeof(controller::ui::Modal)) + alignof(controller::UiEvent));
    const settings::UpdaterVersionInfo offer{"2.0", "https://u", "abc", "notes", "https://s"};
    const controller::UiEvent sent = controller::ui::LauncherUpdateOffer{offer};
    controller::UiEvent copy = sent;
    // The offer is reached through info, and equality must look at its content: an offer built
    // anew from the same texts is equal, and one with 2.1 in place of 2.0 is not.
    EXPECT_EQ(*std::get<controller::ui::LauncherUpdateOffer>(copy).info, offer);
    EXPECT_EQ(copy, controller::UiEvent(controller::ui::LauncherUpdateOffer{offer}));
    EXPECT_NE(copy, controller::UiEvent(controller::ui::LauncherUpdateOffer{settings::UpdaterVersionInfo{"2.1", "https://u", "abc", "notes", "https://s"}}));
}

TEST(ControllerContextTest, EditionDisplayNames) {
    // The names are C strings, so STREQ compares their characters; EXPECT_EQ would compare the
    // pointers.
    EXPECT_STREQ(settings::edition_display_name(settings::ClientKind::Interlude), "Interlude");
    EXPECT_STREQ(settings::edition_display_name(settings::ClientKind::Classic), "Classic");
}

TEST(ControllerCommandTest, PageMessagesBecomeCommands) {
    struct Case {
        const char* message;
        // Empty when the message gives the controller no command.
        std::optional<controller::ControllerCommand> command;
    };
    // Each field has its own answer to a wrong value. A password of 5 becomes empty, but an
    // account that is blank or no string gives no command. The account is trimmed; password, url
    // and mod_id are passed on as they come. full_scan is true unless it is exactly false, so 0
    // and "no" still ask for a full scan, while rerun_check needs a real true and "true" counts as
    // false. A client that is missing or not known becomes Interlude.
    const std::vector<Case> cases = {
        {R"({"cmd":"start_game"})", controller::command::Play{}},
        {R"({"cmd":"start_game_account","account":"  hero ","password":" p w "})",
         controller::command::PlayWithAutologin{"hero", " p w "}},
        {R"({"cmd":"start_game_account","account":"hero","password":5})", controller::command::PlayWithAutologin{"hero", ""}},
        {R"({"cmd":"start_game_account","account":"   ","password":"pw"})", std::nullopt},
        {R"({"cmd":"start_game_account","account":7})", std::nullopt},
        {R"({"cmd":"start_check"})", controller::command::CheckFiles{true}},
        {R"({"cmd":"start_check","full_scan":"no"})", controller::command::CheckFiles{true}},
        {R"({"cmd":"start_check","full_scan":0})", controller::command::CheckFiles{true}},
        {R"({"cmd":"start_check","full_scan":false})", controller::command::CheckFiles{false}},
        {R"({"cmd":"set_update_server","url":" https://b.example/ ","rerun_check":true})",
         controller::command::SetUpdateSource{" https://b.example/ ", true}},
        {R"({"cmd":"set_update_server","url":1,"rerun_check":"true"})", controller::command::SetUpdateSource{"", false}},
        {R"({"cmd":"set_active_client","client":"IL"})", controller::command::SelectClient{settings::ClientKind::Interlude}},
        {R"({"cmd":"set_active_client","client":5})", controller::command::SelectClient{settings::ClientKind::Interlude}},
        {R"({"cmd":"set_active_client","client":" Classic "})", controller::command::SelectClient{settings::ClientKind::Classic}},
        {R"({"cmd":"set_active_client","client":"classic2"})", controller::command::SelectClient{settings::ClientKind::Interlude}},
        {R"({"cmd":"set_active_client"})", controller::command::SelectClient{settings::ClientKind::Interlude}},
        {R"({"cmd":"refresh_mods"})", controller::command::RefreshModsCatalog{}},
        {R"({"cmd":"install_mod","mod_id":" hd "})", controller::command::InstallMod{" hd "}},
        {R"({"cmd":"install_mod"})", std::nullopt},
        {R"({"cmd":"remove_mod","mod_id":"hd"})", controller::command::RemoveMod{"hd"}},
        {R"({"cmd":"remove_mod","mod_id":3})", std::nullopt},
        {R"({"cmd":"cancel_update"})", controller::command::Cancel{}},
        {R"({"cmd":"clear_cache"})", controller::command::ClearCache{}},
        {R"({"cmd":"exit"})", controller::command::Exit{}},
        {R"({"cmd":"set_language","code":"ru"})", std::nullopt},
        {R"({"cmd":"START_GAME"})", std::nullopt},
        {R"({"nocmd":1})", std::nullopt},
        {R"(["start_game"])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::optional<controller::PageRequest> request = controller::read_page_message(c.message);
        // Two cases meet in nullopt here: no request at all, and a request without a controller
        // command. The table does not tell them apart.
        EXPECT_EQ(request ? request->controller : std::nullopt, c.command);
    }
}

}  // namespace
}  // namespace vesnor
