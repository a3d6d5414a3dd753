/*
 * Checks the splash window in two layers. The free functions that build texts, scripts, window
 * attributes and events are compared with fixed results, while SplashHost runs on a fake event
 * loop with a fake web window. In the host tests a test plays the page by reporting loads and
 * posting messages, or plays the start-up task by posting events through the host's proxy. Most
 * reactions are queued, so the loop is run or advanced before the scripts, the visibility or the
 * started tasks are read.
 */
#include "splash/splash_window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/assets.hpp"
#include "base/json.hpp"
#include "support/fake_web_window.hpp"
#include "support/test_files.hpp"
#include "settings/i18n_launcher.hpp"

namespace vesnor {
namespace {

using test::FakeEventLoop;
using test::FakeWebWindow;
using testing::ScopedEnv;
using testing::TempDir;

// ---------------------------------------------------------------- pure parts

TEST(SplashBrandTest, NameAndBadgeFromTheProjectTitle) {
    // Outer blanks go first, then a ".net" ending in either case, then dots or blanks left before
    // it, and the rest is upper-cased: "Star..NET" becomes "STAR" with the badge "NET". When
    // nothing would remain before the ending, as in ".net", the title stays as it is and the badge
    // is empty. A title without the ending also keeps its case, "Vesnor Online" excepted, and a
    // blank one falls back to the default pair.
    const struct {
        const char* title;
        splash::SplashBrand brand;
    } cases[] = {
        {"  North Star .net ", {"NORTH STAR", "NET"}},
        {"Star..NET", {"STAR", "NET"}},
        {"Vesnor Online", {"VESNOR", "NET"}},
        {"Qexland II Project", {"Qexland II Project", ""}},
        {"", {"VESNOR", "NET"}},
        {" \t ", {"VESNOR", "NET"}},
        {".net", {".net", ""}},
        {"..NET", {"..NET", ""}},
        {" vesnor.net", {"VESNOR", "NET"}},
        {"straße.net", {"STRASSE", "NET"}},  // full upper-casing may change the length
    };
    for (const auto& c : cases) EXPECT_EQ(splash::splash_brand(c.title), c.brand) << c.title;
}

TEST(SplashPayloadTest, BootPayloadCarriesTheSevenKeys) {
    const splash::SplashTexts texts = splash::translate_splash_texts("ru");
    // The images go in as raw bytes and come out as base64 data URLs. The four bytes "png!" need
    // padding ("cG5nIQ=="), the three bytes "jpg" need none ("anBn"), so both forms are covered.
    const std::string payload = splash::splash_boot_payload("ru", {"VESNOR", "NET"}, {"png!", "jpg"}, texts);
    auto doc = base::json::parse(payload);
    ASSERT_TRUE(doc.ok());
    // The count catches an extra key, which the lookups by name below would not notice.
    EXPECT_EQ(doc->size(), 7u);
    EXPECT_EQ((*doc)["langCode"], "ru");
    EXPECT_EQ((*doc)["brandName"], "VESNOR");
    EXPECT_EQ((*doc)["brandBadge"], "NET");
    EXPECT_EQ((*doc)["logoDataUrl"], "data:image/png;base64,cG5nIQ==");
    EXPECT_EQ((*doc)["artDataUrl"], "data:image/jpeg;base64,anBn");
    EXPECT_EQ((*doc)["checking"], "Выбор самого быстрого сервера…");
    EXPECT_EQ((*doc)["continueLabel"], "Продолжить");
    EXPECT_EQ(payload.find('\n'), std::string::npos) << "compact";
    // The payload is pasted in as a bare argument, so its JSON is read as a JavaScript object
    // literal. The guard before the call makes the script do nothing while the page has not
    // defined window.SplashUI.
    EXPECT_EQ(splash::splash_boot_script("{}"), "window.SplashUI && window.SplashUI.boot({});");
}

TEST(SplashPayloadTest, TheTenTextsComeFromTheCatalog) {
    // Comparing with the catalog instead of fixed wording lets a text change without breaking this
    // test; what it pins is which key fills which field. The automatic choice takes its text from
    // a launcher key, not a splash one.
    const splash::SplashTexts t = splash::translate_splash_texts("en");
    EXPECT_EQ(t.selecting_server, settings::translate("en", "splashSelectingServer"));
    EXPECT_EQ(t.checking, settings::translate("en", "splashChecking"));
    EXPECT_EQ(t.downloading, settings::translate("en", "splashDownloading"));
    EXPECT_EQ(t.installing, settings::translate("en", "splashInstalling"));
    EXPECT_EQ(t.launching, settings::translate("en", "splashLaunching"));
    EXPECT_EQ(t.continue_label, "Continue");
    EXPECT_EQ(t.update_failed, settings::translate("en", "splashUpdateFailed"));
    EXPECT_EQ(t.choose_server, settings::translate("en", "splashChooseServer"));
    EXPECT_EQ(t.choose_server_intro, settings::translate("en", "splashChooseServerIntro"));
    EXPECT_EQ(t.auto_pick, settings::translate("en", "launcherMirrorAutoPick"));
}

TEST(SplashScriptTest, EventsBecomeGuardedPageCalls) {
    // Quotes in the text are escaped so that they cannot end the JavaScript string, while Cyrillic
    // letters pass through unchanged.
    EXPECT_EQ(splash::splash_event_script(splash::SetStatus{"Идёт \"проверка\""}),
              R"(window.SplashUI && window.SplashUI.setStatus("Идёт \"проверка\"");)");
    // The real line break in "a\nb" must arrive as a backslash and an n, because a JavaScript
    // string in double quotes may not span lines.
    EXPECT_EQ(splash::splash_event_script(splash::ShowError{"a\nb", "Go"}),
              R"(window.SplashUI && window.SplashUI.showError("a\nb", "Go");)");
    // The picker takes a single object instead of separate arguments. The expected text also fixes
    // the key order, which is alphabetical and not the order of the struct's fields. It is written
    // as two raw literals that the compiler joins, the first ending at the call's opening bracket.
    EXPECT_EQ(splash::splash_event_script(splash::ShowServerPicker{"T", "I", "Auto", {{"Primary", "https://a"}}}),
              R"(window.SplashUI && window.SplashUI.showServerPicker()"
              R"({"autoLabel":"Auto","intro":"I","mirrors":[{"name":"Primary","url":"https://a"}],"title":"T"});)");
    // Closing is the host's own work and calls nothing in the page, hence the empty script.
    EXPECT_EQ(splash::splash_event_script(splash::Close{}), "");
}

TEST(SplashIpcTest, PageMessagesAndTheEventsTheyAskFor) {
    // Commands match exactly, so another case or a leading blank gives no event. A pick whose url
    // is missing, null, empty or not a string turns into the same empty pick as "pick_auto", and a
    // url that is a string is passed on untrimmed. Input that is not a JSON object gives no event
    // instead of an error.
    const struct {
        const char* message;
        std::optional<splash::SplashEvent> event;
    } cases[] = {
        {R"({"cmd":"continue"})", splash::Close{}},
        {R"({"cmd":"pick_auto"})", splash::ServerPicked{""}},
        {R"({"cmd":"pick_server","url":" https://a/ "})", splash::ServerPicked{" https://a/ "}},
        {R"({"cmd":"pick_server"})", splash::ServerPicked{""}},
        {R"({"cmd":"pick_server","url":null})", splash::ServerPicked{""}},
        {R"({"cmd":"pick_server","url":7})", splash::ServerPicked{""}},
        {R"({"cmd":"pick_server","url":""})", splash::ServerPicked{""}},
        {R"({"cmd":"Continue"})", std::nullopt},
        {R"({"cmd":" continue"})", std::nullopt},
        {R"({"cmd":1})", std::nullopt},
        {R"({"url":"x"})", std::nullopt},
        {R"(["continue"])", std::nullopt},
        {"continue", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(splash::splash_event_from_page(c.message), c.event) << c.message;
}

TEST(SplashWindowTest, AttributesOfTheSplashWindow) {
    TempDir dir;
    // The data folder of the web view is built from this variable, so pointing it at the temporary
    // directory makes the path checked at the end predictable.
    ScopedEnv local("LOCALAPPDATA", dir.path().string());
    auto a = splash::splash_window_attributes("  Vesnor ");
    EXPECT_EQ(a.title, "  Vesnor ") << "untrimmed";
    EXPECT_FALSE(a.decorated);
    EXPECT_FALSE(a.resizable);
    EXPECT_TRUE(a.always_on_top);
    EXPECT_EQ(a.inner_size_logical.width, 560u);
    EXPECT_EQ(a.inner_size_logical.height, 400u);
    EXPECT_FALSE(a.position.has_value()) << "centred";
    EXPECT_EQ(a.background.r, 12);
    EXPECT_EQ(a.background.g, 12);
    EXPECT_EQ(a.background.b, 16);
    EXPECT_EQ(a.background.a, 255);
    EXPECT_EQ(a.user_data_folder, dir.path() / "VesnorLauncher" / "WebView2Splash");
}

TEST(SplashPageTest, BuiltInPageHasTheProtocolAndNoIncludesLeft) {
    const std::string page(base::assets::splash_page_html);
    // A lower bound only, so the page can be edited freely while an empty or badly cut one still
    // fails.
    EXPECT_GT(page.size(), 15000u);
    EXPECT_EQ(page.find("@@include"), std::string::npos);
    // These are the names that the C++ side and the page must agree on. The command "continue" is
    // searched with its quotes, since without them the button's id "continue-btn" would already
    // satisfy the check.
    for (const char* needle : {"window.SplashUI", "showServerPicker", "pick_server", "pick_auto", "\"continue\"",
                               "id=\"status-text\"", "id=\"picker-list\"", "id=\"continue-btn\"", "<html lang=\"ru\">",
                               "More than a game", "<meta charset=\"utf-8\">"}) {
        EXPECT_NE(page.find(needle), std::string::npos) << needle;
    }
}

// ---------------------------------------------------------------- the host on a test loop

class SplashHostTest : public ::testing::Test {
protected:
    // The shared objects are put into the context before the host receives it, so the tests and
    // the host work on the same pending pick and chosen source. The two callbacks only record: a
    // started task lands in started_ and an exit code in exits_, so no real work begins and the
    // test process goes on.
    SplashHostTest() {
        context_.texts = splash::translate_splash_texts("en");
        context_.chosen_source = std::make_shared<settings::SharedText>();
        context_.pending_pick = std::make_shared<splash::PendingPick>();
        host_ = std::make_unique<splash::SplashHost>(
            loop_, "BOOT", context_, [this](splash::SplashTaskContext c) { started_.push_back(std::move(c)); },
            [this](int code) { exits_.push_back(code); });
        auto window = std::make_unique<FakeWebWindow>(splash::splash_window_attributes("Vesnor"));
        // The pointer has to be taken before the move below, which hands the window to the host.
        window_ = window.get();
        host_->attach(std::move(window), "<html>page</html>", splash::kSplashPageLoadLimit);
    }

    // The page's scripts but the report of its first frame (SplashHostDrawn tests it).
    std::vector<std::string> scripts() const {
        std::vector<std::string> out;
        for (const auto& s : window_->scripts()) {
            if (s.find("page_drawn") == std::string::npos) out.push_back(s);
        }
        return out;
    }

    // Members are destroyed in reverse order, so the host goes before the loop it was built on.
    FakeEventLoop loop_;
    splash::SplashTaskContext context_;
    std::unique_ptr<splash::SplashHost> host_;
    // Not owned. It may be used only while the host keeps its view, so no test reads it after a
    // continue message has ended the splash.
    FakeWebWindow* window_ = nullptr;
    std::vector<splash::SplashTaskContext> started_;
    std::vector<int> exits_;
};

TEST_F(SplashHostTest, HiddenUntilThePageHasLoadedThenBootedShownAndTheTaskStartedOnce) {
    EXPECT_EQ(window_->loaded_pages(), std::vector<std::string>{"<html>page</html>"});
    // The start of a load alone must neither show the window nor start the task.
    window_->page_load(desktop::PageLoad::Started);
    loop_.run_pending();
    EXPECT_FALSE(window_->is_visible());
    EXPECT_TRUE(started_.empty());

    window_->page_load(desktop::PageLoad::Finished);
    loop_.run_pending();
    EXPECT_TRUE(window_->is_visible());
    EXPECT_EQ(scripts(), std::vector<std::string>{"BOOT"});
    // Stops the test here on failure, because the next line reads the first element.
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].chosen_source, context_.chosen_source) << "shared, not copied";

    // A reload: no second boot, no second task.
    window_->page_load(desktop::PageLoad::Started);
    window_->page_load(desktop::PageLoad::Finished);
    // A minute is well past the page load limit, so a limit timer that was still armed would show
    // up here as a second boot or a second task.
    loop_.advance(60000);
    EXPECT_EQ(scripts().size(), 1u);
    EXPECT_EQ(started_.size(), 1u);
}

TEST_F(SplashHostTest, APageThatNeverFinishesLoadingIsShownAfterTheLimitAndBootedWhenItLoads) {
    // The two steps pin the limit to the millisecond: still hidden at 9999 ms, shown at 10000 ms.
    loop_.advance(9999);
    EXPECT_FALSE(window_->is_visible());
    loop_.advance(1);
    EXPECT_TRUE(window_->is_visible());
    EXPECT_EQ(started_.size(), 1u);
    EXPECT_EQ(scripts(), std::vector<std::string>{"BOOT"}) << "harmless: guarded by window.SplashUI";

    // The task showed the picker while the page was still loading.
    const splash::ShowServerPicker picker{"T", "I", "A", {}};
    ASSERT_TRUE(host_->proxy().post(picker));
    loop_.run_pending();
    window_->page_load(desktop::PageLoad::Finished);
    loop_.run_pending();
    // The first pair ran at the limit and at the post, when the page may not yet have had
    // window.SplashUI and the guard would have dropped both. Once the load finishes, the boot and
    // the last event are therefore run again, in that order.
    EXPECT_EQ(scripts(), (std::vector<std::string>{"BOOT", splash::splash_event_script(picker), "BOOT",
                                                   splash::splash_event_script(picker)}));
    EXPECT_EQ(started_.size(), 1u);
}

TEST_F(SplashHostTest, TaskEventsRunTheirScriptsInPostingOrder) {
    window_->page_load(desktop::PageLoad::Finished);
    loop_.run_pending();
    const splash::SplashEvent events[] = {splash::SetStatus{"one"}, splash::ShowServerPicker{"t", "i", "a", {{"n", "u"}}},
                                  splash::ShowError{"m", "c"}};
    // All three are queued before the loop runs once, so the check below covers the order within
    // the queue.
    for (const auto& e : events) ASSERT_TRUE(host_->proxy().post(e));
    loop_.run_pending();
    EXPECT_EQ(scripts(), (std::vector<std::string>{"BOOT", splash::splash_event_script(events[0]),
                                                   splash::splash_event_script(events[1]), splash::splash_event_script(events[2])}));
}

TEST_F(SplashHostTest, APickGoesToThePendingSenderOnlyOnce) {
    window_->page_posts(R"({"cmd":"pick_server","url":"https://early"})");  // nothing pending: dropped
    loop_.run_pending();
    // The task waits for the user's choice on such a channel, and the test takes the task's place
    // by storing the sender where the host looks for it.
    auto [sender, receiver] = base::rt::oneshot<std::string>();
    context_.pending_pick->replace(std::move(sender));
    window_->page_posts(R"({"cmd":"pick_server","url":"https://b/"})");
    window_->page_posts(R"({"cmd":"pick_auto"})");
    loop_.run_pending();
    auto got = receiver.try_receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got.value, "https://b/");
    EXPECT_EQ(receiver.try_receive().status, base::rt::RecvStatus::Closed);
}

// The work beside the splash waits for its page on the screen, and so does the
// end of a shown splash, for kSplashDrawnLimit at most.
TEST_F(SplashHostTest, TheEndAndTheWorkBesideWaitForThePageOnTheScreen) {
    int work = 0;
    host_->once_drawn([&work] { ++work; });
    window_->page_load(desktop::PageLoad::Finished);
    loop_.run_pending();
    ASSERT_TRUE(window_->is_visible());
    EXPECT_EQ(work, 0) << "not before the page is drawn";
    // Continue arrives before the page is drawn, so the host remembers it. The page_drawn message
    // below then releases both the waiting work and the end of the loop, with no second continue.
    window_->page_posts(R"({"cmd":"continue"})");
    loop_.run_pending();
    EXPECT_FALSE(loop_.has_quit()) << "a splash not yet drawn stays";
    window_->page_posts(R"({"cmd":"page_drawn"})");
    loop_.run_pending();
    EXPECT_EQ(work, 1);
    EXPECT_TRUE(loop_.has_quit());
}

TEST_F(SplashHostTest, ContinueClosesTheWindowAndEndsTheLoop) {
    int work = 0;
    host_->once_drawn([&work] { ++work; });
    window_->page_load(desktop::PageLoad::Finished);
    loop_.run_pending();
    window_->page_posts(R"({"cmd":"page_drawn"})");
    // The repeated report must not run the work again.
    window_->page_posts(R"({"cmd":"page_drawn"})");
    loop_.run_pending();
    EXPECT_EQ(work, 1) << "the work beside runs once";
    window_->page_posts(R"({"cmd":"continue"})");
    loop_.run_pending();
    EXPECT_TRUE(loop_.has_quit());
    EXPECT_EQ(loop_.exit_code(), 0);
    EXPECT_EQ(host_->view(), nullptr) << "the view is dropped";
    EXPECT_FALSE(host_->proxy().post(splash::SetStatus{"late"})) << "posts after the end fail";
    // Continue ends the splash by quitting the loop; the exit callback belongs to the user closing
    // the window.
    EXPECT_TRUE(exits_.empty());
}

// The page's process ended: the page is loaded again, booted once loaded and
// shown what the task showed last; the task is not started again.
TEST_F(SplashHostTest, APageWhoseProcessEndedIsLoadedAgainAndBooted) {
    window_->page_load(desktop::PageLoad::Finished);
    loop_.run_pending();
    const splash::ShowError error{"m", "c"};
    ASSERT_TRUE(host_->proxy().post(error));
    loop_.run_pending();

    testing::LogCapture logs;
    // The log line and the new load are checked without running the loop, so both must happen
    // within this call.
    window_->end_page_process("crashed");
    EXPECT_TRUE(logs.contains("Процесс страницы сплэша завершился (crashed)"));
    EXPECT_EQ(window_->loaded_pages(), (std::vector<std::string>{"<html>page</html>", "<html>page</html>"}));
    EXPECT_EQ(scripts().size(), 2u) << "nothing runs before the new page has loaded";
    window_->page_load(desktop::PageLoad::Started);
    window_->page_load(desktop::PageLoad::Finished);
    loop_.run_pending();
    const std::string shown = splash::splash_event_script(error);
    // The fake window keeps the scripts of both loads in one list, so each pair belongs to one
    // page process.
    EXPECT_EQ(scripts(), (std::vector<std::string>{"BOOT", shown, "BOOT", shown}));
    EXPECT_EQ(started_.size(), 1u);

    // A later reload of its own is still not booted again, and Continue still ends the splash.
    window_->page_load(desktop::PageLoad::Finished);
    loop_.run_pending();
    EXPECT_EQ(scripts().size(), 4u);
    // Continue closes the window (drawn by now): nothing of it is read afterwards.
    window_->page_posts(R"({"cmd":"page_drawn"})");
    // Continue ends the splash only because page_drawn was posted just before it; otherwise it
    // would wait.
    window_->page_posts(R"({"cmd":"continue"})");
    loop_.run_pending();
    EXPECT_TRUE(loop_.has_quit());
}

// Ended before its first load: the new load is the first, booted once.
TEST_F(SplashHostTest, APageWhoseProcessEndedBeforeItLoadedIsBootedOnce) {
    // Nothing has been booted or shown yet, so there is no earlier state to restore and a single
    // boot is right.
    window_->end_page_process("crashed");
    window_->page_load(desktop::PageLoad::Finished);
    loop_.run_pending();
    EXPECT_EQ(scripts(), std::vector<std::string>{"BOOT"});
    EXPECT_TRUE(window_->is_visible());
    EXPECT_EQ(started_.size(), 1u);
}

TEST_F(SplashHostTest, ClosingTheWindowEndsTheProcessWithCodeZero) {
    window_->page_load(desktop::PageLoad::Finished);
    loop_.run_pending();
    // The exit code is recorded during this call, without another run of the loop.
    window_->request_close();
    EXPECT_EQ(exits_, std::vector<int>{0});
}

}  // namespace
}  // namespace vesnor
