/*
 * Feeds JSON messages to the launcher page's command handler and checks what each one leaves
 * behind. Each test builds a Harness, whose constructor points the settings folders at a temporary
 * directory and replaces the host's callbacks with recorders. A message goes in through post; the
 * outcome is read from the recorded vectors, from sent() and ui(), from the settings snapshot and
 * from the files on disk. What a callback should answer, such as picked or open_result, has to be
 * set before the post that reaches it. Scripts are compared as exact text, so key order and
 * spacing in the expected JSON count.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "desktop/open_uri.hpp"
#include "support/test_files.hpp"
#include "gui/page_command_rig.hpp"
#include "gui/page_commands.hpp"
#include "settings/i18n_launcher.hpp"

using namespace vesnor;
namespace vt = vesnor::testing;
using namespace vesnor::gui;
namespace fs = std::filesystem;

namespace {

// Turns a window event into text so that a whole sequence can be compared and printed as strings.
// The variant's index picks the name, and a resize also carries its edge number, as in
// "StartResize 3".
std::string event_name(const MainWindowEvent& e) {
    // The order must match the order of the alternatives in MainWindowEvent. An alternative added
    // in the middle shifts the later names, and an index of 11 or more would read past this table.
    static const char* names[] = {"FeedsLoaded",   "Tick",      "Exit",      "Minimize",
                                  "ToggleMaximize", "AfterGameLaunch", "StartDrag", "StartResize",
                                  "DesignChanged", "PageReady", "PageDrawn"};
    std::string name = names[e.index()];
    if (auto* r = std::get_if<window_event::StartResize>(&e)) name += " " + std::to_string(static_cast<int>(r->edge));
    return name;
}

// The command rig with every host action the tests need replaced by a recorder. The callbacks
// capture this, so a Harness must stay where it was built and not be copied or moved.
struct Harness : test::PageCommandRig {
    vt::TempDir dir;
    // Declared after dir because its initialiser uses dir's path. The rig base is built before
    // either of them, so anything its constructor read from APPDATA would not see the temporary
    // folder.
    vt::ScopedEnv env{"APPDATA", (dir.path() / "roaming").string()};
    // The same object is handed to the handler's context, so a test can see whether a command
    // asked the servers panel to wake up.
    std::shared_ptr<controller::ServersPanelWakeup> wakeup = std::make_shared<controller::ServersPanelWakeup>();
    std::vector<std::string> window, opened, shortcuts;
    // One entry for each time the folder dialog is opened; nullopt means the dialog was given no
    // starting folder.
    std::vector<std::optional<fs::path>> picker_starts;
    // What the folder dialog answers: an error when it failed, an empty optional when the user
    // cancelled, a path when one was chosen. Cancelled is the default.
    base::Result<std::optional<std::string>> picked = std::optional<std::string>{};
    std::vector<std::pair<std::string, std::string>> updates;  // version, language
    // The completion callback of the self-update that was started last. Until it is called, the
    // installation counts as running.
    std::function<void()> finish_update;
    std::vector<base::json::Value> saved_stores;
    // The answer for both open_uri and open_folder. Left as it is constructed, it means success.
    base::Status open_result;

    Harness() {
        env.set("LOCALAPPDATA", (dir.path() / "local").string());
        ctx.servers_wakeup = wakeup;
        // Events are kept as names, which makes the expected lists in the tables plain strings.
        ctx.host.post_window_event = [this](MainWindowEvent e) { window.push_back(event_name(e)); };
        ctx.host.open_uri = [this](const std::string& u) {
            // The address is recorded before the result is returned, so an opening that fails
            // still shows up in opened.
            opened.push_back(u);
            return open_result;
        };
        ctx.host.open_folder = [this](const fs::path& p) {
            opened.push_back(p.string());
            return open_result;
        };
        ctx.host.pick_folder = [this](const std::optional<fs::path>& start) {
            picker_starts.push_back(start);
            return picked;
        };
        ctx.host.start_desktop_shortcut = [this] { shortcuts.push_back("shortcut"); };
        // Keeps the done callback instead of calling it, which leaves the installation running
        // until the test decides that it has ended.
        ctx.host.start_self_update = [this](settings::UpdaterVersionInfo offer, std::string lang, std::function<void()> done) {
            updates.emplace_back(offer.version, lang);
            finish_update = std::move(done);
        };
        ctx.host.autologin.open_panel = [] { return base::json::Value{{"store", {{"accounts", base::json::Value::array()}}}}; };
        // The store is recorded even when the save is refused. A key named "fail" selects the
        // refusal; otherwise the store comes back wrapped in "merged", so a test can tell that the
        // page received the answer of the save and not its own data sent back.
        ctx.host.autologin.save_store = [this](const base::json::Value& store) -> base::Result<base::json::Value> {
            saved_stores.push_back(store);
            if (store.contains("fail")) return base::Error("Файл аккаунтов занят игрой, повторите");
            return base::json::Value{{"merged", store}};
        };
    }
    // The state behind launcher_self_update_installing() does not belong to a Harness. Ending an
    // installation here keeps it from being seen as still running by the next test in the same
    // process.
    ~Harness() {
        if (finish_update) finish_update();
    }

    // Takes a new snapshot on each call, so call it again after a post to see what that post
    // changed.
    settings::LauncherSettings settings() const { return ctx.settings->snapshot(); }
    // Reads the file a save writes under the temporary APPDATA. The tests expect an empty string
    // when nothing has been saved yet.
    std::string settings_file() const {
        return vt::read_file_text(dir.path() / "roaming" / "VesnorLauncher" / "launcher_settings.toml");
    }
    // Makes later saves fail while the settings held in memory stay as they were. Call it after
    // any setup that has to reach the disk.
    void break_settings_folder() {
        // The roaming folder is a file, so nothing can be saved under it.
        fs::remove_all(dir.path() / "roaming");
        // The folder has to be gone first, since a file cannot be written under the name of an
        // existing directory.
        vt::write_file_text(dir.path() / "roaming", "x");
    }
};

// The exact script a command runs in the page. The JSON must be given in compact form with its
// keys in alphabetical order, as the expected texts below are.
std::string patch_script(const std::string& json) { return "window.LauncherUI.applyPatch(" + json + ");"; }

}  // namespace

// Posts one message per case and compares both channels it can reach, the controller's commands
// and the window's events. "exit" is the case that uses both.
TEST(PageCommands, ControllerAndWindowCommands) {
    using namespace controller::command;
    // Some inputs are tidied and others are passed on untouched. The account "  bob " becomes
    // "bob" while the password " pw " keeps its spaces, and a blank account sends nothing. The
    // client " CLASSIC " is read as Classic and an unknown word as Interlude. full_scan counts as
    // true when it is missing or not a boolean, so "no" still gives CheckFiles{true}.
    struct Case {
        std::string message;
        // Empty together with an empty window list means that the message must be ignored. The
        // command word itself is matched exactly: "START_GAME" and " start_game" do nothing.
        std::vector<controller::ControllerCommand> commands;
        std::vector<std::string> window;
    } cases[] = {
        {R"({"cmd":"start_game"})", {Play{}}, {}},
        {R"({"cmd":"start_game_account","account":"  bob ","password":" pw "})", {PlayWithAutologin{"bob", " pw "}}, {}},
        {R"({"cmd":"start_game_account","account":"   ","password":"x"})", {}, {}},
        {R"({"cmd":"start_check"})", {CheckFiles{true}}, {}},
        {R"({"cmd":"start_check","full_scan":"no"})", {CheckFiles{true}}, {}},
        {R"({"cmd":"start_check","full_scan":false})", {CheckFiles{false}}, {}},
        {R"({"cmd":"cancel_update"})", {Cancel{}}, {}},
        {R"({"cmd":"clear_cache"})", {ClearCache{}}, {}},
        {R"({"cmd":"refresh_mods"})", {RefreshModsCatalog{}}, {}},
        {R"({"cmd":"install_mod","mod_id":"m1"})", {InstallMod{"m1"}}, {}},
        {R"({"cmd":"install_mod","mod_id":5})", {}, {}},
        {R"({"cmd":"remove_mod","mod_id":"m1"})", {RemoveMod{"m1"}}, {}},
        {R"({"cmd":"set_update_server"})", {SetUpdateSource{"", false}}, {}},
        {R"({"cmd":"set_update_server","url":" https://x/ ","rerun_check":true})",
         {SetUpdateSource{" https://x/ ", true}}, {}},
        {R"({"cmd":"set_active_client","client":" CLASSIC "})", {SelectClient{settings::ClientKind::Classic}}, {}},
        {R"({"cmd":"set_active_client","client":"other"})", {SelectClient{settings::ClientKind::Interlude}}, {}},
        {R"({"cmd":"exit"})", {Exit{}}, {"Exit"}},
        {R"({"cmd":"minimize"})", {}, {"Minimize"}},
        {R"({"cmd":"toggle_maximize"})", {}, {"ToggleMaximize"}},
        {R"({"cmd":"start_drag"})", {}, {"StartDrag"}},
        {R"({"cmd":"start_resize","direction":"  TopLeft "})", {}, {"StartResize 3"}},
        {R"({"cmd":"start_resize","direction":"se"})", {}, {"StartResize 5"}},
        {R"({"cmd":"start_resize","direction":"diagonal"})", {}, {}},
        {R"({"cmd":"start_resize"})", {}, {}},
        // Ignored without a trace.
        {R"([1,2])", {}, {}},
        {"42", {}, {}},
        {"start_game", {}, {}},
        {R"({"cmd":"START_GAME"})", {}, {}},
        {R"({"cmd":" start_game"})", {}, {}},
        {R"({"cmd":5})", {}, {}},
        {R"({"nocmd":1})", {}, {}},
    };
    for (const auto& c : cases) {
        // A fresh harness per case keeps the events of one message out of the next comparison.
        Harness h;
        h.post(c.message);
        EXPECT_EQ(h.sent(), c.commands) << c.message;
        EXPECT_EQ(h.window, c.window) << c.message;
        // Neither valid nor ignored messages in this table may touch the page or raise a dialog; a
        // malformed message gets no answer at all.
        EXPECT_TRUE(h.scripts.empty()) << c.message;
        EXPECT_TRUE(h.ui().empty()) << c.message;
    }
}

// The row number is the numeric value of the edge: row 3 holds the north-west words and row 5 the
// south-east ones. That is where "StartResize 3" and "StartResize 5" in the test above come from.
TEST(PageCommands, ResizeWords) {
    const char* words[8][3] = {{"e", "east", "right"},      {"n", "north", "top"},
                               {"ne", "northeast", "topright"}, {"nw", "northwest", "topleft"},
                               {"s", "south", "bottom"},    {"se", "southeast", "bottomright"},
                               {"sw", "southwest", "bottomleft"}, {"w", "west", "left"}};
    for (int i = 0; i < 8; ++i) {
        for (const char* w : words[i]) EXPECT_EQ(static_cast<int>(parse_resize_direction(w).value()), i) << w;
    }
    EXPECT_FALSE(parse_resize_direction(""));
    // A space inside the word is not dropped, so this differs from the accepted "northeast".
    EXPECT_FALSE(parse_resize_direction("north east"));
}

TEST(PageCommands, OpenUrlOnlyWebAddresses) {
    struct Case {
        std::string url;
        bool opened;
    } cases[] = {
        {"https://vesnor.net/forum", true},
        {"HTTPS://vesnor.net/", true},
        {"http://a.example", true},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"https://", false},
    };
    for (const auto& c : cases) {
        Harness h;
        // Building the message with the JSON writer takes care of any escaping the address needs.
        h.post(base::json::write_compact(base::json::Value{{"cmd", "open_url"}, {"url", c.url}}));
        EXPECT_EQ(h.opened.size(), c.opened ? 1u : 0u) << c.url;
        // Read once into a local, because ui() hands over the events gathered since the last call
        // and a second call would not return them again.
        auto events = h.ui();
        if (c.opened) {
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(events.size(), 1u) << c.url;
            // The sentence begins with the name of the running system, so the expected text is
            // built from the same function and holds on each platform.
            EXPECT_EQ(events[0], controller::UiEvent(controller::ui::Modal{settings::translate("en", "launcherOpenLinkFailedTitle"),
                                                   std::string(desktop::desktop_system_name()) +
                                                       " could not open the link: " + c.url,
                                                   settings::translate("en", "launcherOpenLinkFailedHint")}));
        }
    }
    // The browser failing to start is reported the same way, in the window's language, naming this system.
    Harness h;
    // This error text is not shown to the user: the dialog expected below carries only the
    // translated sentence and the address.
    h.open_result = base::Error("no browser");
    // The dialog's language comes from this cell; the stored settings are not changed here.
    h.cells.ui_language = "ru";
    h.post(R"({"cmd":"open_url","url":"https://x.example"})");
    EXPECT_EQ(h.ui(), (std::vector<controller::UiEvent>{controller::ui::Modal{"Не удалось открыть ссылку",
                                                      std::string(desktop::desktop_system_name()) +
                                                          " не смог открыть ссылку: https://x.example",
                                                      settings::translate("ru", "launcherOpenLinkFailedHint")}}));
    // On Windows the Russian text is the system's own sentence.
    EXPECT_EQ(settings::translate("ru", "launcherOpenLinkFailedMessage", {{"system", "Windows"}, {"url", "https://x"}}),
              "Windows не смог открыть ссылку: https://x");
}

// A language change goes through four places: the settings in memory, the settings file, the
// window's language cell and the page. The servers panel is woken only when the language really
// differs. Names are accepted as well as codes, so "Українська" is stored as "uk".
TEST(PageCommands, SetLanguage) {
    Harness h;
    h.post(R"({"cmd":"set_language","code":"Українська"})");
    EXPECT_EQ(h.settings().language, "uk");
    EXPECT_EQ(h.cells.ui_language, "uk");
    EXPECT_EQ(h.scripts, (std::vector<std::string>{patch_script(R"({"setLang":"uk","syncHeaderLang":"uk"})")}));
    EXPECT_NE(h.settings_file().find("language = \"uk\""), std::string::npos);
    // A wait of zero does not block and uses up the pending wake-up. The same check after the next
    // command relies on that to show that no new one was raised.
    EXPECT_TRUE(h.wakeup->wait_for(std::chrono::milliseconds(0)));  // one pending wake-up

    // The same language again: saved, patched, no wake-up.
    h.post(R"({"cmd":"set_language","code":"UA"})");
    // "UA" is another spelling of "uk", so the page gets its patch although the stored language
    // does not change.
    EXPECT_EQ(h.scripts.size(), 2u);
    EXPECT_FALSE(h.wakeup->wait_for(std::chrono::milliseconds(0)));

    // A failed save changes nothing and says nothing.
    h.break_settings_folder();
    // The save is what decides: once it fails, the settings, the language cell and the page all
    // stay at "uk".
    h.post(R"({"cmd":"set_language","code":"ru"})");
    EXPECT_EQ(h.settings().language, "uk");
    EXPECT_EQ(h.cells.ui_language, "uk");
    EXPECT_EQ(h.scripts.size(), 2u);
    EXPECT_TRUE(h.ui().empty());

    // A missing code runs no script, so the count stays at two.
    h.post(R"({"cmd":"set_language"})");
    EXPECT_EQ(h.scripts.size(), 2u);
}

// Opening sends the whole set of values in one patch, while closing sends just the visibility
// flag.
TEST(PageCommands, SettingsDialog) {
    Harness h;
    settings::LauncherSettings s = h.settings();
    s.language = "ru";
    s.active_client = settings::ClientKind::Classic;
    s.classic_game_path = "C:/Games";
    // replace takes a complete settings value. Editing a snapshot first keeps the defaults of the
    // other fields, such as "." for the Interlude folder and 4 downloads in the patch below.
    h.ctx.settings->replace(s);
    h.post(R"({"cmd":"open_settings"})");
    h.post(R"({"cmd":"close_settings"})");
    EXPECT_EQ(h.scripts,
              (std::vector<std::string>{
                  patch_script(R"({"settings":{"activeClient":"classic","afterGameLaunch":"minimize",)"
                               R"("cacheEnabled":true,"classicGamePath":"C:/Games","createDesktopShortcut":true,)"
                               R"("interludeGamePath":".","langCode":"ru","maxDownloads":4,"visible":true}})"),
                  patch_script(R"({"settings":{"visible":false}})")}));
}

// The number of downloads must be written as a JSON integer from 1 to 20. Both bounds are accepted
// and 0 and 21 are refused; 4.0 and 4e0 are refused too, although their value is in range.
TEST(PageCommands, SaveSettingsValidation) {
    struct Case {
        std::string value;
        bool saved;
    } cases[] = {{"0", false}, {"21", false}, {"4.0", false}, {"\"4\"", false}, {"null", false},
                 {"-3", false}, {"4e0", false}, {"1", true},   {"20", true}};
    for (const auto& c : cases) {
        Harness h;
        // The value is pasted in as raw text because its written form matters: a JSON writer could
        // turn 4e0 into another form.
        h.post(R"({"cmd":"save_settings","max_parallel_downloads":)" + c.value + "}");
        auto events = h.ui();
        if (c.saved) {
            EXPECT_TRUE(events.empty()) << c.value;
            EXPECT_EQ(h.settings().max_parallel_downloads, std::stoull(c.value));
        } else {
            ASSERT_EQ(events.size(), 1u) << c.value;
            EXPECT_EQ(events[0], controller::UiEvent(controller::ui::Modal{settings::translate("en", "settingsTitle"),
                                                   settings::translate("en", "launcherSettingsParallelErrorBody"),
                                                   settings::translate("en", "launcherSettingsParallelErrorHint")}));
            // Validation comes before any writing, so a refused value leaves no settings file
            // behind.
            EXPECT_EQ(h.settings_file(), "") << c.value;
            EXPECT_TRUE(h.scripts.empty());
        }
    }
    // Leaving the field out is an error like a bad value; it does not fall back to the stored
    // number.
    Harness missing;
    missing.post(R"({"cmd":"save_settings"})");
    EXPECT_EQ(missing.ui().size(), 1u);
}

// Fields missing from the message are not all treated alike. The Interlude folder and the
// preferred server keep their stored values, whereas the language falls back to "en".
TEST(PageCommands, SaveSettingsSuccess) {
    Harness h;
    settings::LauncherSettings s = h.settings();
    s.language = "ru";
    s.preferred_update_server_url = "https://pref";
    s.interlude_game_path = "D:/il";
    h.ctx.settings->replace(s);
    h.cells.ui_language = "ru";
    h.post(R"({"cmd":"save_settings","max_parallel_downloads":7,"cache_in_appdata":false,)"
           R"("classic_game_path":"E:/cl","after_game_launch":" close ","active_client":"classic"})");
    settings::LauncherSettings now = h.settings();
    EXPECT_EQ(now.max_parallel_downloads, 7u);
    EXPECT_FALSE(now.cache_in_appdata);
    EXPECT_TRUE(now.create_desktop_shortcut);
    EXPECT_EQ(now.language, "en");  // missing language saves "en"
    EXPECT_EQ(now.interlude_game_path, "D:/il");
    EXPECT_EQ(now.classic_game_path, "E:/cl");
    // Spaces around the word were removed: the message held " close ".
    EXPECT_EQ(now.after_game_launch, "close");
    // The message asked for "classic", but saving the dialog does not switch the edition;
    // set_active_client does that.
    EXPECT_EQ(now.active_client, settings::ClientKind::Interlude);
    EXPECT_EQ(now.preferred_update_server_url, "https://pref");
    EXPECT_EQ(h.cells.ui_language, "en");
    // The message says nothing about the shortcut, the setting comes out true, and so the shortcut
    // is started once.
    EXPECT_EQ(h.shortcuts.size(), 1u);
    // The texts are already in the language that was just saved: the window was Russian before
    // this command, yet the page gets English.
    EXPECT_EQ(h.scripts, (std::vector<std::string>{patch_script(
                             R"({"logText":"Settings saved.","setLang":"en","settings":{"visible":false},)"
                             R"("statusText":"Settings updated"})")}));
    // The language went from "ru" to "en", which counts as a change and wakes the servers panel.
    EXPECT_TRUE(h.wakeup->wait_for(std::chrono::milliseconds(0)));
    EXPECT_NE(h.settings_file().find("max_parallel_downloads = 7"), std::string::npos);

    // The opposite case: the shortcut is declined and the language is already English, so neither
    // side effect may happen.
    Harness quiet;
    quiet.post(R"({"cmd":"save_settings","max_parallel_downloads":2,"create_desktop_shortcut":false,"language":"en"})");
    EXPECT_TRUE(quiet.shortcuts.empty());
    EXPECT_FALSE(quiet.wakeup->wait_for(std::chrono::milliseconds(0)));
}

// A save that fails must leave no half-applied state: the old number, the old language and an open
// dialog, since no script hides it.
TEST(PageCommands, SaveSettingsFailure) {
    Harness h;
    h.break_settings_folder();
    h.cells.ui_language = "en";
    h.post(R"({"cmd":"save_settings","max_parallel_downloads":3,"language":"ru"})");
    auto events = h.ui();
    ASSERT_EQ(events.size(), 1u);
    auto* modal = std::get_if<controller::ui::Modal>(&events[0]);
    ASSERT_TRUE(modal);
    // The dialog is in the language from before the command, although the message asked for
    // Russian.
    EXPECT_EQ(modal->title, "Launcher settings");
    // Only the beginning is compared, because the rest is the reason for the failure and can
    // differ between systems.
    EXPECT_TRUE(modal->message.starts_with("Could not save the settings: "));
    EXPECT_EQ(modal->hint, settings::translate("en", "launcherSettingsSaveFailedHint"));
    EXPECT_EQ(h.settings().max_parallel_downloads, 4u);
    EXPECT_EQ(h.cells.ui_language, "en");
    EXPECT_TRUE(h.scripts.empty());
}

// Covers the path from the command to the folder dialog, then to the stored settings and the page.
// The chosen folder reaches the page only after it has been saved, so a cancelled dialog, a failed
// dialog and a failed save all leave scripts empty.
TEST(PageCommands, ChooseGameDir) {
    using Pick = base::Result<std::optional<std::string>>;
    struct Case {
        std::string name;
        std::string message;
        Pick picked;
        bool broken_settings = false;
        std::optional<fs::path> start;  // where the dialog opens
        // The folder that was not chosen must come out exactly as it went in, down to the two
        // spaces of the blank Classic folder.
        std::string interlude, classic;  // the folders kept afterwards
        std::vector<std::string> scripts;
        // True just for the failed dialog, whose error goes to the log and not to the user.
        bool warned = false;
    } cases[] = {
        {"chosen, classic in capitals; a blank folder opens nowhere in particular",
         R"({"cmd":"choose_game_dir","client":"Classic"})", std::optional<std::string>("/games/Классика"), false,
         std::nullopt, "/games/il", "/games/Классика",
         {patch_script(R"({"gamePath":{"client":"classic","value":"/games/Классика"}})")}},
        {"chosen, edition missing: interlude, opened in its folder", R"({"cmd":"choose_game_dir"})",
         std::optional<std::string>("/srv/l2 il"), false, fs::path("/games/il"), "/srv/l2 il", "  ",
         {patch_script(R"({"gamePath":{"client":"interlude","value":"/srv/l2 il"}})")}},
        {"cancelled", R"({"cmd":"choose_game_dir","client":"il"})", std::optional<std::string>{}, false,
         fs::path("/games/il"), "/games/il", "  ", {}},
        {"dialog failed", R"({"cmd":"choose_game_dir","client":"interlude"})", base::Error("folder dialog: no display"),
         false, fs::path("/games/il"), "/games/il", "  ", {}, true},
        {"settings cannot be written", R"({"cmd":"choose_game_dir"})", std::optional<std::string>("/elsewhere"), true,
         fs::path("/games/il"), "/games/il", "  ", {}},
        {"edition read from a number: interlude", R"({"cmd":"choose_game_dir","client":7})",
         std::optional<std::string>("/x"), false, fs::path("/games/il"), "/x", "  ",
         {patch_script(R"({"gamePath":{"client":"interlude","value":"/x"}})")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        settings::LauncherSettings s = h.settings();
        // A blank folder is treated as not set, so the Classic case expects the dialog to open
        // without a starting folder.
        s.classic_game_path = "  ";
        s.interlude_game_path = "/games/il";
        h.ctx.settings->replace(s);
        h.picked = c.picked;
        // Done after replace, so the starting folders are in memory even when nothing can be
        // written.
        if (c.broken_settings) h.break_settings_folder();
        vt::LogCapture log;
        h.post(c.message);
        // One opening per command, also when the save that follows fails.
        EXPECT_EQ(h.picker_starts, (std::vector<std::optional<fs::path>>{c.start}));
        EXPECT_EQ(h.settings().interlude_game_path, c.interlude);
        EXPECT_EQ(h.settings().classic_game_path, c.classic);
        EXPECT_EQ(h.scripts, c.scripts);
        EXPECT_TRUE(h.ui().empty());
        EXPECT_TRUE(h.sent().empty());
        bool warned = false;
        for (const auto& line : log.lines())
            warned = warned || line.find("choose_game_dir: folder dialog: no display") != std::string::npos;
        EXPECT_EQ(warned, c.warned);
        if (!c.scripts.empty()) {
            // The first star unwraps the Result and the second the optional. Both hold a value
            // here, because a case with expected scripts is one where a folder was chosen.
            EXPECT_NE(h.settings_file().find(**c.picked), std::string::npos);
        }
    }
}

// Trimming and resolving serve the dialog alone. The dialog is cancelled by default, so the stored
// text must keep its spaces and stay relative.
TEST(PageCommands, ChooseGameDirOpensARelativeFolderFromTheLaunchersOwn) {
    Harness h;
    settings::LauncherSettings s = h.settings();
    s.interlude_game_path = " games/il ";
    h.ctx.settings->replace(s);
    h.post(R"({"cmd":"choose_game_dir"})");
    EXPECT_EQ(h.picker_starts, (std::vector<std::optional<fs::path>>{settings::resolve_game_path("games/il")}));
    EXPECT_EQ(h.settings().interlude_game_path, " games/il ");
}

// Walks through three outcomes: the folder opens, no folder can be worked out, and the system
// refuses to open it.
TEST(PageCommands, OpenCacheFolder) {
    Harness h;
    h.post(R"({"cmd":"open_cache_folder"})");
    fs::path folder = h.dir.path() / "local" / "VesnorLauncher";
    EXPECT_EQ(h.opened, (std::vector<std::string>{folder.string()}));
    // Nothing in the harness creates this folder, so the command itself has to make it before
    // opening it.
    EXPECT_TRUE(fs::is_directory(folder));

    // Both variables must go to reach the "no path" dialog: as the last step below shows, APPDATA
    // alone is enough to find a folder.
    h.env.set("LOCALAPPDATA", std::nullopt);
    h.env.set("APPDATA", std::nullopt);
    h.post(R"({"cmd":"open_cache_folder"})");
    auto events = h.ui();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], controller::UiEvent(controller::ui::Modal{"Cache folder", settings::translate("en", "launcherOpenCacheFolderNoPath"),
                                           std::nullopt}));

    h.env.set("APPDATA", (h.dir.path() / "roaming").string());
    // With LOCALAPPDATA still unset the command gets as far as open_folder, and the error from
    // there becomes the dialog's text word for word.
    h.open_result = base::Error("no file manager here");
    h.post(R"({"cmd":"open_cache_folder"})");
    events = h.ui();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], controller::UiEvent(controller::ui::Modal{"Cache folder", "no file manager here", std::nullopt}));
}

// Follows the panel through opening, closing, saving and being refused. After a save the page is
// given the store that save_store returned, which is why the expected patches hold "merged".
TEST(PageCommands, Autologin) {
    Harness h;
    h.post(R"({"cmd":"open_auto_login"})");
    h.post(R"({"cmd":"close_auto_login"})");
    h.post(R"({"cmd":"autologin_save","store":{"accounts":[]}})");
    h.post(R"({"cmd":"autologin_save","store":{}})");  // an explicit empty store still saves
    EXPECT_EQ(h.scripts, (std::vector<std::string>{
                             patch_script(R"({"autologin":{"store":{"accounts":[]},"visible":true}})"),
                             patch_script(R"({"autologin":{"visible":false}})"),
                             patch_script(R"({"autologin":{"store":{"merged":{"accounts":[]}}}})"),
                             patch_script(R"({"autologin":{"store":{"merged":{}}}})")}));
    EXPECT_EQ(h.saved_stores.size(), 2u);
    EXPECT_TRUE(h.ui().empty());

    // No store object: the error, nothing saved; the panel is told why and keeps its store.
    for (const char* message : {R"({"cmd":"autologin_save"})", R"({"cmd":"autologin_save","store":[1]})",
                                R"({"cmd":"autologin_save","store":null})"}) {
        // A missing store, an array and null are refused alike before save_store is called, so the
        // count of saved stores stays at two.
        h.post(message);
        EXPECT_EQ(h.ui(), (std::vector<controller::UiEvent>{controller::ui::Error{"Некорректные данные авто-входа: нет объекта store"}}));
        EXPECT_EQ(h.scripts.back(),
                  patch_script(R"({"autologin":{"error":"Некорректные данные авто-входа: нет объекта store"}})"));
    }
    EXPECT_EQ(h.saved_stores.size(), 2u);
    // Four scripts from the commands above and one error patch for each of the three refused
    // messages.
    EXPECT_EQ(h.scripts.size(), 7u);

    // The save itself refuses this one. Its text takes the same two ways as the check above: an
    // error event and a patch for the panel.
    h.post(R"({"cmd":"autologin_save","store":{"fail":1}})");
    EXPECT_EQ(h.ui(), (std::vector<controller::UiEvent>{controller::ui::Error{"Файл аккаунтов занят игрой, повторите"}}));
    EXPECT_EQ(h.scripts.back(), patch_script(R"({"autologin":{"error":"Файл аккаунтов занят игрой, повторите"}})"));

    // The next save that succeeds puts a status of its own over the refusal's error; later ones send none.
    h.post(R"({"cmd":"autologin_save","store":{}})");
    EXPECT_EQ(h.ui(), (std::vector<controller::UiEvent>{controller::ui::Status{"__qxi18n:autologinAccountsSaved"}}));
    h.post(R"({"cmd":"autologin_save","store":{}})");
    EXPECT_TRUE(h.ui().empty());
}

// The file gets all three sections whatever the message holds. A true mark is written as 1 and a
// zero mark is left out, so {"a":true,"b":0} keeps only "a".
TEST(PageCommands, FeedSeenSave) {
    Harness h;
    vt::LogCapture log;
    h.post(R"({"cmd":"feed_seen_save","payload":{"news":{"a":true,"b":0}}})");
    fs::path file = h.dir.path() / "roaming" / "VesnorLauncher" / "feed_seen.json";
    EXPECT_EQ(vt::read_file_text(file), "{\n  \"changelog\": {},\n  \"mods\": {},\n  \"news\": {\n    \"a\": 1\n  }\n}");
    // Without a payload the file is replaced and not merged: the mark for "a" is gone.
    h.post(R"({"cmd":"feed_seen_save"})");
    EXPECT_EQ(vt::read_file_text(file), "{\n  \"changelog\": {},\n  \"mods\": {},\n  \"news\": {}\n}");
    h.break_settings_folder();
    // A failed write is reported in the log alone; the page and the user are told nothing.
    h.post(R"({"cmd":"feed_seen_save"})");
    bool warned = false;
    for (const auto& line : log.lines()) warned = warned || line.find("feed_seen_save: ") != std::string::npos;
    EXPECT_TRUE(warned);
    EXPECT_TRUE(h.scripts.empty());
    EXPECT_TRUE(h.ui().empty());
}

// Both buttons hide the dialog. The primary one also starts the self-update, provided that an
// offer is pending, its dialog is the one on screen and no installation is running.
TEST(PageCommands, ModalButtonsAndOneSelfUpdateAtATime) {
    const std::string hide = patch_script(R"({"modal":{"visible":false}})");
    Harness h;
    h.post(R"({"cmd":"modal_secondary"})");
    h.post(R"({"cmd":"modal_primary"})");  // no offer: only hides
    EXPECT_EQ(h.scripts, (std::vector<std::string>{hide, hide}));
    EXPECT_TRUE(h.updates.empty());

    // A pending offer is not enough by itself; the flag set next has to be true as well.
    h.cells.pump.pending_launcher_update = settings::UpdaterVersionInfo{"2.0", "u", "s", "c", "b"};
    h.cells.pump.launcher_update_offer_open = false;  // another dialog replaced the offer
    h.post(R"({"cmd":"modal_primary"})");
    EXPECT_TRUE(h.updates.empty());

    h.cells.pump.launcher_update_offer_open = true;
    h.cells.ui_language = "ru";
    h.post(R"({"cmd":"modal_primary"})");
    // The installer gets the version from the offer and the language from the window's cell.
    EXPECT_EQ(h.updates, (std::vector<std::pair<std::string, std::string>>{{"2.0", "ru"}}));
    EXPECT_TRUE(launcher_self_update_installing());
    // The offer pair is left as it was.
    EXPECT_TRUE(h.cells.pump.launcher_update_offer_open);
    EXPECT_TRUE(h.cells.pump.pending_launcher_update);

    // A second press while the first installation runs only hides the dialog.
    h.post(R"({"cmd":"modal_primary"})");
    EXPECT_EQ(h.updates.size(), 1u);
    EXPECT_EQ(h.scripts.back(), hide);

    // The installation failed: the next press starts it again.
    h.finish_update();
    // Cleared so that the destructor cannot call the first callback a second time if the next
    // press starts nothing.
    h.finish_update = nullptr;
    EXPECT_FALSE(launcher_self_update_installing());
    h.post(R"({"cmd":"modal_primary"})");
    // This second installation is still running when the test ends; the destructor of Harness
    // finishes it.
    EXPECT_EQ(h.updates.size(), 2u);
}

// Without a view there is no script callback to call. Commands must skip the patch and still do
// the rest of their work, here saving the language.
TEST(PageCommands, NoViewNoPatch) {
    Harness h;
    h.ctx.host.run_script = nullptr;
    h.post(R"({"cmd":"open_settings"})");
    h.post(R"({"cmd":"set_language","code":"ru"})");
    EXPECT_EQ(h.settings().language, "ru");
}
