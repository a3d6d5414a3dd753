/*
 * Checks how queued controller events become page updates, one window turn at a time. Tests send
 * events into a Pump and call turn(), which runs pump_ui_events with recording sinks and returns
 * what that turn produced. A turn merges events into a few patches and runs them as one script,
 * while side effects such as reloading feeds go to sinks of their own. The download table and the
 * self-update offer live in PumpState, which a Pump keeps from turn to turn. Expected scripts are
 * built with wrap and mostly compared as exact text, so key order and number format matter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/test_files.hpp"
#include "gui/ui_pump.hpp"
#include "settings/i18n_launcher.hpp"

using namespace vesnor;
namespace vt = vesnor::testing;
using namespace vesnor::gui;

namespace {

// A clock that moves on by `step` each time it is read.
class SteppingClock final : public base::rt::Clock {
public:
    // The step alone decides how much time seems to pass, which makes the time-budget test
    // independent of the machine's speed.
    explicit SteppingClock(std::chrono::nanoseconds step) : step_(step) {}
    // The first read gives the start itself and read n gives start + step * (n - 1). With a step
    // of 3 ms the third read is therefore exactly 6 ms after the first.
    base::rt::SteadyTime now() const override {
        ++reads;
        return start_ + step_ * (reads - 1);
    }
    base::rt::WallTime wall_now() const override { return {}; }
    void sleep_for(std::chrono::nanoseconds) override {}
    // Mutable because now() is const. Tests read it to learn how often the pump looked at the
    // clock.
    mutable int reads = 0;

private:
    base::rt::SteadyTime start_{};
    std::chrono::nanoseconds step_;
};

// Each patch has its own try and catch, so an exception in one does not keep the later ones in the
// same script from being applied.
const std::string kOpen = "try{window.LauncherUI.applyPatch(";
const std::string kClose = ");}catch(e){console.error(e);}";

// Joins the patches in order and without separators, the way one turn's script carries them.
std::string wrap(const std::vector<std::string>& patches) {
    std::string out;
    for (const auto& p : patches) out += kOpen + p + kClose;
    return out;
}

// A text as a JSON string, quotes and escapes included.
std::string quoted(const std::string& text) { return base::json::write_compact(base::json::Value(text)); }

// The count of files as the page gets it: a marked text it shows in its language.
std::string files_count(int done, int total) {
    // The numbers are passed as strings because they are parameters of the marked text, to be
    // filled in by the page.
    return quoted(
        settings::i18n_marked("launcherFilesCountLabel", {{"done", std::to_string(done)}, {"total", std::to_string(total)}}));
}

// What one call of Pump::turn produced: the scripts in the order they ran, how often the
// after-launch action was called, the addresses the feeds were reloaded from, and the pump's own
// result.
struct Turn {
    std::vector<std::string> scripts;
    int after_launch = 0;
    std::vector<std::string> reloads;
    PumpTurn result;
};

// A channel, the state that outlives a turn, and a clock. With a step of zero the clock stands
// still, so the time budget cannot end a turn unless a test puts in another clock.
struct Pump {
    // first is the sending end and second the receiving end.
    std::pair<controller::UiEventSender, controller::UiEventReceiver> ch = base::rt::channel<controller::UiEvent>();
    PumpState state;
    SteppingClock clock{std::chrono::nanoseconds(0)};

    // A fatal assertion leaves only this function. When a send fails the test is marked as failed
    // but goes on with its next line.
    void send(controller::UiEvent e) { ASSERT_TRUE(ch.first.send(std::move(e))); }

    // Runs one pass over the queue. Passing false for with_proxy leaves the after-launch and
    // reload sinks empty, which the pump has to cope with.
    Turn turn(bool with_proxy = true, std::string_view lang = "en") {
        Turn t;
        PumpSinks sinks;
        // The sinks write into the local Turn by reference, so they are built anew for each call.
        sinks.run_script = [&](const std::string& s) { t.scripts.push_back(s); };
        if (with_proxy) {
            sinks.after_game_launch = [&] { ++t.after_launch; };
            sinks.reload_feeds = [&](const std::string& base) { t.reloads.push_back(base); };
        }
        t.result = pump_ui_events(ch.second, lang, state, sinks, clock);
        return t;
    }
};

}  // namespace

TEST(UiPump, SingleBusyPatchScript) {
    Pump p;
    p.send(controller::ui::Busy{true});
    Turn t = p.turn();
    ASSERT_EQ(t.scripts.size(), 1u);
    // Written out in full and not through wrap, so the wrapper text itself is checked here once.
    EXPECT_EQ(t.scripts[0], "try{window.LauncherUI.applyPatch({\"updateRunning\":true});}catch(e){console.error(e);}");
}

// With nothing queued, no script may run, not even one with an empty patch.
TEST(UiPump, EmptyTurnRunsNoScript) {
    Pump p;
    Turn t = p.turn();
    EXPECT_TRUE(t.scripts.empty());
    EXPECT_EQ(t.result.received, 0u);
}

// When file progress follows a files count, it must reach the page after that count. So 15 goes
// into a patch of its own, while the total of 25 still merges into the first patch. The earlier
// file progress of 10 is overtaken and not sent.
TEST(UiPump, LateFileProgressFollowsFilesCount) {
    Pump p;
    p.send(controller::ui::Log{"A"});
    p.send(controller::ui::Progress{10, 20});
    p.send(controller::ui::Log{"B"});
    p.send(controller::ui::FilesCount{1, 5});
    p.send(controller::ui::Progress{15, 25});
    p.send(controller::ui::Busy{false});
    Turn t = p.turn();
    ASSERT_EQ(t.scripts.size(), 1u);
    EXPECT_EQ(t.scripts[0], wrap({R"({"filesCount":)" + files_count(1, 5) +
                                      R"(,"logText":"A\nB","totalProgress":25.0})",
                                  R"({"fileProgress":15.0})", R"({"updateRunning":false})"}));
}

// The same events with the count after the last progress: no order has to be kept between them, so
// everything up to Busy fits into one patch. Busy comes as a separate patch in both tests.
TEST(UiPump, FilesCountAfterProgressMergesIntoOnePatch) {
    Pump p;
    p.send(controller::ui::Log{"A"});
    p.send(controller::ui::Progress{10, 20});
    p.send(controller::ui::Log{"B"});
    p.send(controller::ui::Progress{15, 25});
    p.send(controller::ui::FilesCount{1, 5});
    p.send(controller::ui::Busy{false});
    Turn t = p.turn();
    ASSERT_EQ(t.scripts.size(), 1u);
    EXPECT_EQ(t.scripts[0],
              wrap({R"({"fileProgress":15.0,"filesCount":)" + files_count(1, 5) +
                        R"(,"logText":"A\nB","totalProgress":25.0})",
                    R"({"updateRunning":false})"}));
}

// A mods snapshot is a barrier: values are not merged across it. "one" is therefore still sent
// before the snapshot, while "two", which has no barrier between it and "three", is replaced.
TEST(UiPump, BarriersKeepTheirPlace) {
    Pump p;
    p.send(controller::ui::Status{"one"});
    p.send(controller::ui::ModsSnapshot{base::json::Value{{"catalog", 1}}});
    p.send(controller::ui::Status{"two"});
    p.send(controller::ui::Status{"three"});
    Turn t = p.turn();
    ASSERT_EQ(t.scripts.size(), 1u);
    EXPECT_EQ(t.scripts[0], wrap({R"({"statusText":"one"})", R"({"modsSnapshot":{"catalog":1}})",
                                  R"({"statusText":"three"})"}));
}

// Queues 1000 lines and expects turns of 400, 400 and 200. What exceeds the limit stays in the
// channel for the next turn and is not dropped.
TEST(UiPump, LogLinesStopAtFourHundredAndTheRestWaits) {
    Pump p;
    for (int i = 0; i < 1000; ++i) p.send(controller::ui::Log{std::to_string(i)});
    std::vector<std::string> seen;
    for (int turn = 0; turn < 3; ++turn) {
        Turn t = p.turn();
        ASSERT_EQ(t.scripts.size(), 1u);
        // 11 is the length of the searched text "logText":" with its quotes, so begin points at
        // the first character of the value.
        auto begin = t.scripts[0].find("\"logText\":\"") + 11;
        // The lines are plain numbers, so the first quote followed by a brace really is the end of
        // the value.
        auto end = t.scripts[0].find("\"}", begin);
        std::string joined = t.scripts[0].substr(begin, end - begin);
        std::size_t lines = 1;
        // Inside the JSON text a line break is two characters, a backslash and an n; hence the
        // search for both and the step of two.
        for (std::size_t at = joined.find("\\n"); at != std::string::npos; at = joined.find("\\n", at + 2)) ++lines;
        EXPECT_EQ(lines, turn < 2 ? 400u : 200u);
        EXPECT_EQ(t.result.received, turn < 2 ? 400u : 200u);
        // The first line of each turn shows that the turns join up without a gap or a repeat.
        seen.push_back(joined.substr(0, joined.find("\\n")));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "400", "800"}));
}

// The pump reads the clock at the start and after every 256 messages. 600 messages give check
// points at 256 and 512, so the elapsed time at the second is twice the step: 5.999998 ms goes on
// and 6 ms stops. A step of one second already stops at the first.
TEST(UiPump, TimeBudgetIsCheckedEvery256Messages) {
    struct Case {
        std::chrono::nanoseconds step;
        std::size_t received;  // in the first turn
    } cases[] = {
        {std::chrono::nanoseconds(2'999'999), 600},  // 5.999998 ms at the second check point: go on
        {std::chrono::nanoseconds(3'000'000), 512},  // exactly 6 ms: stop before the 513th
        {std::chrono::seconds(1), 256},
    };
    for (const auto& c : cases) {
        Pump p;
        // Swapped in before the turn, with its count of reads at zero.
        p.clock = SteppingClock(c.step);
        for (int i = 0; i < 600; ++i) p.send(controller::ui::Status{"s"});
        Turn t = p.turn();
        EXPECT_EQ(t.result.received, c.received) << c.step.count();
        // Clock reads: the turn's start and one per 256 messages received.
        EXPECT_EQ(p.clock.reads, 1 + static_cast<int>(c.received / 256)) << c.step.count();
        if (c.received < 600) {
            // A clock that stands still lets the second turn take all that is left: 88 messages
            // after 512, or 344 after 256.
            p.clock = SteppingClock(std::chrono::nanoseconds(0));
            EXPECT_EQ(p.turn().result.received, 600 - c.received);
        }
    }
}

// Log lines are translated here; statuses reach the page marked, so it shows
// them in its language, also after a switch.
TEST(UiPump, MarkerTranslationAndMasking) {
    struct Case {
        controller::UiEvent event;
        std::string patch;
    } cases[] = {
        {controller::ui::Status{"__qxi18n:launcherUpdateRunning"}, R"({"statusText":"__qxi18n:launcherUpdateRunning"})"},
        {controller::ui::Status{"__qxi18n:noSuchKeyAnywhere"}, R"({"statusText":"__qxi18n:noSuchKeyAnywhere"})"},
        {controller::ui::Status{"__qxi18n"}, R"({"statusText":"__qxi18n"})"},
        {controller::ui::Status{settings::i18n_marked("statusError", {{"error", "no https://a/b,c here"}})},
         R"({"statusText":)" + quoted(settings::i18n_marked("statusError", {{"error", "no … here"}})) + "}"},
        {controller::ui::Log{"__qxi18n:launcherOk"}, R"({"logText":"OK"})"},
        {controller::ui::Log{settings::i18n_marked("statusError", {{"error", "at https://a/b"}})}, R"({"logText":"Error: at …"})"},
        {controller::ui::Status{"see https://a.b/c?d=1 now"}, R"({"statusText":"see … now"})"},
        {controller::ui::Log{"x http://a/b,https://c/d y"}, R"({"logText":"x … y"})"},
        {controller::ui::Log{"HTTPS://A/B stays"}, R"({"logText":"HTTPS://A/B stays"})"},
        {controller::ui::Log{"mid-wordhttp://x\tnext"}, R"({"logText":"mid-word…\tnext"})"},
        {controller::ui::FileStarted{"http://x/y", "srv"}, R"({"logText":"Downloading from srv: http://x/y"})"},
    };
    for (auto& c : cases) {
        Pump p;
        p.send(c.event);
        Turn t = p.turn();
        ASSERT_EQ(t.scripts.size(), 1u) << c.patch;
        std::string expected = wrap({c.patch});
        // A started file also adds a row to the download table, which follows the log line as a
        // second patch.
        if (std::holds_alternative<controller::ui::FileStarted>(c.event)) {
            expected += wrap({R"({"activeFiles":[{"downloaded_text":"","path":"http://x/y","percent":0.0,)"
                              R"("size_text":"","speed_text":""}]})"});
        }
        EXPECT_EQ(t.scripts[0], expected);
    }
}

// Space, tab and line feed end an address, but a vertical tab does not: in the first text "x\vb"
// is swallowed whole and only " c" remains. The end of the text closes an address too.
TEST(UiPump, MaskUrlsVerticalTabDoesNotEndAnAddress) {
    EXPECT_EQ(mask_urls("a https://x\vb c"), "a … c");
    EXPECT_EQ(mask_urls("https://x"), "…");
    // Letters outside ASCII belong to the address as well; the line break after it is kept.
    EXPECT_EQ(mask_urls("плохо http://х/у\nдальше"), "плохо …\nдальше");
}

// Makes a single line of an error and marks it for the page. Runs of blanks, including CR, LF and
// the no-break space, shrink to one space and the ends are trimmed. If nothing is left, a general
// "unknown error" key takes its place.
TEST(UiPump, DescribeUiError) {
    std::string hundred(50, 'a');
    // Four blank characters that must come out as one space, which brings the line to 100
    // characters.
    hundred += "\r\n  ";
    hundred += std::string(49, 'b');  // one line: 50 + 1 + 49 = 100 characters, shortened by the page
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", "__qxi18n:unknownError"},
        {" \n\t ", "__qxi18n:unknownError"},
        {"  bad\n\nthing\u00a0 here ", settings::i18n_marked("statusError", {{"error", "bad thing here"}})},
        {hundred, settings::i18n_marked("statusError", {{"error", std::string(50, 'a') + " " + std::string(49, 'b')}})},
        {"Закройте игру\r\nперед установкой мода.",
         settings::i18n_marked("statusError", {{"error", "Закройте игру перед установкой мода."}})},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_ui_error(c.in), c.out) << c.in;
}

// Percentages are clamped to the range 0 to 100, infinities included, while NaN becomes null. The
// float is widened to a double before it is written, so 10.1f shows the digits it really holds,
// and whole numbers get ".0".
TEST(UiPump, NumberWidening) {
    struct Case {
        float value;
        std::string json;
    } cases[] = {
        {10.1f, "10.100000381469727"},
        {-3, "0.0"},
        {250, "100.0"},
        {std::numeric_limits<float>::infinity(), "100.0"},
        {-std::numeric_limits<float>::infinity(), "0.0"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {42.5f, "42.5"},
    };
    for (const auto& c : cases) {
        Pump p;
        p.send(controller::ui::Progress{c.value, 1});
        // at(0) throws when no script ran, so that case ends as a failed test and not as a read
        // past the vector.
        EXPECT_EQ(p.turn().scripts.at(0), wrap({"{\"fileProgress\":" + c.json + ",\"totalProgress\":1.0}"}));
    }
}

// Each way a job can end clears the table, the file label and the speed and sets updateRunning to
// false. Completion alone also sets both progress values to 100 and empties the amount. An error
// takes three forms: translated and masked in the journal, marked and masked in the status, and
// untouched on the standard streams.
TEST(UiPump, JobEndPatches) {
    // One capture serves all the cases, which works because the three expected log lines differ.
    vt::LogCapture log;
    struct Case {
        controller::UiEvent event;
        std::string patch;
        std::string log_line;
    } cases[] = {
        {controller::ui::Error{"  boom at https://cdn/x \n"},
         R"({"activeFiles":[],"fileLabel":"","logText":"Error: boom at …",)"
         R"("speedLabel":"","statusText":)" + quoted(settings::i18n_marked("statusError", {{"error", "boom at …"}})) +
             R"(,"updateRunning":false})",
         "Ошибка обновления:   boom at https://cdn/x \n"},
        {controller::ui::PatchComplete{},
         R"({"activeFiles":[],"downloadedLabel":"","fileLabel":"","fileProgress":100.0,)"
         R"("logText":"Client updated successfully","speedLabel":"","statusText":"__qxi18n:launcherPatchComplete",)"
         R"("totalProgress":100.0,"updateRunning":false})",
         "Обновление завершено успешно"},
        {controller::ui::Cancelled{},
         R"({"activeFiles":[],"fileLabel":"",)"
         R"("logText":"Operation cancelled by user.","speedLabel":"","statusText":"__qxi18n:statusCancelled",)"
         R"("updateRunning":false})",
         "Обновление отменено пользователем"},
    };
    for (auto& c : cases) {
        Pump p;
        // Puts a row into the table so that the end of the job has something to clear.
        p.send(controller::ui::FileStarted{"a.dat", "S"});
        p.send(c.event);
        Turn t = p.turn();
        ASSERT_EQ(t.scripts.size(), 1u);
        // The job-end patch empties the table itself; no "activeFiles" patch follows.
        EXPECT_EQ(t.scripts[0], wrap({R"({"logText":"Downloading from S: a.dat"})", c.patch}));
        EXPECT_TRUE(log.contains(c.log_line)) << c.log_line;
        // The state has to be emptied along with the page, or the old row would return with the
        // next table patch.
        EXPECT_TRUE(p.state.active_downloads.empty());
    }
}

// Stop, a refusal or a mirror failure leave the run's figures as they were: the
// page keeps a percentage, a files count and an amount that belong together.
TEST(UiPump, JobsThatDoNotCompleteLeaveTheFiguresAsTheyWere) {
    // The three endings that are not a completion. PatchComplete is absent because it does set the
    // progress to 100.
    const controller::UiEvent ends[] = {controller::ui::Cancelled{}, controller::ui::Error{"Закройте игру перед установкой мода."},
                            controller::ui::MirrorError{"no manifest", {}}};
    for (const auto& end : ends) {
        Pump p;
        // The figures go out in a turn of their own, so the script examined later holds nothing
        // but the effect of the ending.
        p.send(controller::ui::Progress{100, 100});
        p.send(controller::ui::FilesCount{2, 2});
        p.send(controller::ui::DownloadStats{"a", "0 B/s  2 MB / 2 MB"});
        (void)p.turn();
        p.send(end);
        const std::string script = p.turn().scripts.at(0);
        // A figure counts as untouched when its key does not appear anywhere in the script.
        // Sending it with its old value would fail here too.
        for (const char* figure : {"totalProgress", "fileProgress", "filesCount", "downloadedLabel"}) {
            EXPECT_EQ(script.find(figure), std::string::npos) << figure << " in " << script;
        }
        EXPECT_NE(script.find(R"("updateRunning":false)"), std::string::npos);
    }
}

// What the jobs mark reaches the journal once, in the window's language, and
// the status stays marked for the page; the log on the standard streams
// writes the Russian sentence, whatever the window's language.
TEST(UiPump, MarkedErrorsAndLogLinesInTheWindowsLanguage) {
    // notice_text gives a marked text that can be translated later, while the log on the standard
    // streams gets its Russian sentence.
    const std::string close_game = base::notice_text("modsCloseGameInstall");
    // The error carries a Russian sentence together with a key and its values. notice() gives the
    // marked form that travels in the event.
    const base::Error busy = base::Error("Папка игры уже обновляется другим лаунчером: /g").known_as("gameFolderBusy", {{"folder", "/g"}});
    const std::string start_failed =
        base::notice_text("gameStartFailed", {{"reason", "Permission denied (os error 13)"}, {"path", "/g/qx.exe"}});
    // The retry case nests one marked text in another: the error inside the line has a key of its
    // own, so both levels must be translated to get "HTTP 503 while downloading a file".
    struct Case {
        const char* what;
        controller::UiEvent event;
        const char* lang;
        std::string log_text;       // the journal's line
        std::string status;         // empty: no status
        std::string logged;         // on the standard streams; empty: nothing
    } cases[] = {
        {"a mod install refused, English", controller::ui::Error{close_game}, "en", "Error: Close the game before installing a mod.",
         settings::i18n_marked("statusError", {{"error", close_game}}), "Ошибка обновления: Закройте игру перед установкой мода."},
        {"a mod install refused, Russian", controller::ui::Error{close_game}, "ru", "Ошибка: Закройте игру перед установкой мода.",
         settings::i18n_marked("statusError", {{"error", close_game}}), "Ошибка обновления: Закройте игру перед установкой мода."},
        {"a busy folder, Spanish", controller::ui::Error{busy.notice()}, "es",
         settings::fill_placeholders(settings::translate("es", "statusError"), {{"error", settings::translate("es", "gameFolderBusy", {{"folder", "/g"}})}}),
         settings::i18n_marked("statusError", {{"error", busy.notice()}}),
         "Ошибка обновления: Папка игры уже обновляется другим лаунчером: /g"},
        {"the game did not start, English", controller::ui::Error{start_failed}, "en",
         "Error: Could not start the game client: Permission denied (os error 13)\n/g/qx.exe",
         settings::i18n_marked("statusError", {{"error", start_failed}}),
         "Ошибка обновления: Не удалось запустить клиент: Permission denied (os error 13)\n/g/qx.exe"},
        {"a retry line, English",
         controller::ui::Log{base::notice_text("logFileRetry", {{"path", "system/a.dat"},
                                               {"error", base::Error("HTTP 503 при загрузке файла").known_as("httpDownloadStatus", {{"status", "503"}}).notice()},
                                               {"attempt", "6"},
                                               {"limit", "8"},
                                               {"seconds", "34.3"}})},
         "en", "Error in system/a.dat: HTTP 503 while downloading a file. Attempt 6/8, retrying in 34.3 s", "", ""},
        {"the pointer's signature, English", controller::ui::Log{base::notice_text("logPointerSignatureChecked")}, "en",
         "The signature of the release pointer current.json is verified", "", ""},
        {"the files to download, English", controller::ui::Log{base::notice_text("logFilesToDownload", {{"count", "2"}, {"size", "1 MB"}})},
         "en", "To download: 2 files, 1 MB", "", ""},
        {"a chunk's mirror, Russian", controller::ui::Log{base::notice_text("logChunkMirrorFailed", {{"chunk", "0123456789ab"}})}, "ru",
         "Чанк 0123456789ab: ошибка с зеркала, переключаюсь на следующее…", "", ""},
        {"an unmarked line stays as it came", controller::ui::Log{"Выбран клиент Interlude."}, "en", "Выбран клиент Interlude.", "", ""},
    };
    for (const auto& c : cases) {
        // A new capture per case is needed: the first two cases log the same sentence, and a
        // shared capture would let the second pass on the first one's line.
        vt::LogCapture log;
        Pump p;
        p.send(c.event);
        Turn t = p.turn(true, c.lang);
        ASSERT_EQ(t.scripts.size(), 1u) << c.what;
        const std::string script = t.scripts[0];
        // Searched for and not compared as a whole, since an error's patch also holds the fields
        // that reset the job. quoted() adds the quotes and escapes, so the line must match from
        // end to end.
        EXPECT_NE(script.find(R"("logText":)" + quoted(c.log_text)), std::string::npos) << c.what << "\n" << script;
        // Log events leave this empty because they have no status; nothing is checked about the
        // status then.
        if (!c.status.empty()) {
            EXPECT_NE(script.find(R"("statusText":)" + quoted(c.status)), std::string::npos) << c.what << "\n" << script;
        }
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.contains(c.logged)) << c.what;
        }
    }
}

// The mirror dialog tells the job's failure in the window's language.
TEST(UiPump, MirrorErrorInTheWindowsLanguage) {
    // Two levels of failure. The outer error takes its cause in both forms, chain() for the
    // Russian sentence and notice() for the translatable one, so the whole text can be shown in
    // either way.
    const base::Error cause = base::Error("сеть недоступна: timeout").known_as("networkUnavailable", {{"error", "timeout"}});
    const base::Error job = base::Error("Ошибка загрузки манифеста: " + cause.chain() + " (база: https://m)")
                          .known_as("manifestLoadError", {{"error", cause.notice()}, {"base", "https://m"}});
    vt::LogCapture log;
    Pump p;
    p.send(controller::ui::MirrorError{job.notice(), {{"Main", "https://m"}, {"Alt", "https://n"}}});
    Turn t = p.turn(true, "en");
    ASSERT_EQ(t.scripts.size(), 1u);
    // Both levels are translated and the base address is masked. The line on the standard streams,
    // checked last, keeps the address.
    const std::string shown = "Could not load the manifest: network unavailable: timeout (base: …)";
    // The dialog joins a fixed explanation, an empty line and the failure. Quoting the three as
    // one text gives the line breaks their JSON escapes.
    EXPECT_NE(t.scripts[0].find(quoted("The launcher could not load the manifest or files from the current server. "
                                       "Try switching to another VPS and run the check again.\n\n" + shown)),
              std::string::npos)
        << t.scripts[0];
    EXPECT_NE(t.scripts[0].find(R"("logText":)" + quoted("Error: " + shown)), std::string::npos) << t.scripts[0];
    EXPECT_TRUE(log.contains("Ошибка обновления (предложение сменить VPS): " + job.chain()));
}

// Whatever the number of events, the table is sent once, at the end of the turn. Rows are ordered
// by path and not by arrival, so "a.dat" comes before "b.dat", and a percentage of 120 is cut to
// 100.
TEST(UiPump, DownloadTable) {
    Pump p;
    // Progress for a file that was not announced creates its row.
    p.send(controller::ui::FileProgress{"b.dat", "1 MB / 2 MB", "3 MB/s", 50});
    p.send(controller::ui::FileStarted{"a.dat", "S"});
    p.send(controller::ui::FileProgress{"a.dat", "1 / 2", "4/s", 120});
    // The repeated start still writes a second log line, although the row keeps its progress.
    p.send(controller::ui::FileStarted{"a.dat", "S"});  // an existing row stays as it is
    Turn t = p.turn();
    ASSERT_EQ(t.scripts.size(), 1u);
    EXPECT_EQ(t.scripts[0],
              wrap({R"({"logText":"Downloading from S: a.dat\nDownloading from S: a.dat"})",
                    R"({"activeFiles":[{"downloaded_text":"1 / 2","path":"a.dat","percent":100.0,"size_text":"",)"
                    R"("speed_text":"4/s"},{"downloaded_text":"1 MB / 2 MB","path":"b.dat","percent":50.0,)"
                    R"("size_text":"","speed_text":"3 MB/s"}]})"}));
    // Nothing changed: no script.
    EXPECT_TRUE(p.turn().scripts.empty());
    // A finish for a path without a row still sends the table.
    p.send(controller::ui::FileFinished{"zzz"});
    p.send(controller::ui::FileFinished{"a.dat"});
    // Both finishes fall into one turn and give one patch, in which only "b.dat" is left.
    Turn t2 = p.turn();
    ASSERT_EQ(t2.scripts.size(), 1u);
    EXPECT_EQ(t2.scripts[0], wrap({R"({"activeFiles":[{"downloaded_text":"1 MB / 2 MB","path":"b.dat",)"
                                   R"("percent":50.0,"size_text":"","speed_text":"3 MB/s"}]})"}));
}

// The text holds a speed and an amount separated by two spaces, and each part goes to its own
// label. " 2 KB/s" has no amount and is trimmed. " no speed here " cannot be split, so it becomes
// the speed label as it came, spaces included. Blank text clears both labels.
TEST(UiPump, DownloadStatsSplit) {
    struct Case {
        std::string stats;
        std::string speed;
        std::string downloaded;
    } cases[] = {
        {"1.50 MB/s  3.00 MB / 9.00 MB", "1.50 MB/s", "3.00 MB / 9.00 MB"},
        {"   ", "", ""},
        {"", "", ""},
        {" no speed here ", " no speed here ", ""},
        {" 2 KB/s", "2 KB/s", ""},
    };
    for (const auto& c : cases) {
        Pump p;
        p.send(controller::ui::DownloadStats{"f.bin", c.stats});
        // Built as a JSON value and written out, so the key order is the writer's own and need not
        // be spelled here.
        base::json::Value patch{{"downloadedLabel", c.downloaded}, {"fileLabel", "f.bin"}, {"speedLabel", c.speed}};
        EXPECT_EQ(p.turn().scripts.at(0), wrap({base::json::write_compact(patch)})) << c.stats;
    }
}

// Events that give one patch each. The source label is trimmed, and a blank one selects the
// sentence without a label; the number 12 does not reach the page. A failed server list hides its
// reason "x" behind a general message. A dialog without a hint sends an empty string, and mirror
// addresses are passed on unchanged, trailing slashes included.
TEST(UiPump, OtherPatches) {
    struct Case {
        controller::UiEvent event;
        std::string patch;
    } cases[] = {
        {controller::ui::UpdateSourceReady{12, "  EU  "},
         R"({"statusText":)" + quoted(settings::i18n_marked("launcherUpdateSourceReadyAt", {{"label", "EU"}})) + "}"},
        {controller::ui::UpdateSourceReady{12, " "}, R"({"statusText":"__qxi18n:launcherUpdateSourceReady"})"},
        {controller::ui::HeroServers{base::json::Value::array({1, 2})}, R"({"homeHeroServers":[1,2]})"},
        {controller::ui::HeroServersFailed{"x"},
         R"({"homeHeroServers":{"fetchError":true,"message":"Server status is unavailable. Will retry later."}})"},
        {controller::ui::Modal{"T", "M", std::nullopt},
         R"({"modal":{"hint":"","message":"M","primary":"OK","secondary":null,"title":"T","visible":true}})"},
        {controller::ui::Modal{"T", "M", "H"},
         R"({"modal":{"hint":"H","message":"M","primary":"OK","secondary":null,"title":"T","visible":true}})"},
        {controller::ui::MirrorUrls{"https://a//", "https://p"},
         R"({"mirrorActiveUrl":"https://a//","mirrorPreferredUrl":"https://p"})"},
        {controller::ui::ModProgress{"m1", "go", 33}, R"({"modProgress":{"id":"m1","percent":33.0,"status":"go"}})"},
    };
    for (auto& c : cases) {
        Pump p;
        p.send(c.event);
        EXPECT_EQ(p.turn().scripts.at(0), wrap({c.patch}));
    }
}

// A mirror failure ends the job and opens its own dialog in one patch, with the list of servers to
// choose from. The reason is trimmed and masked in the journal, the dialog and the status alike.
TEST(UiPump, MirrorErrorPatch) {
    vt::LogCapture log;
    Pump p;
    // An offer is set up by hand to show that the mirror dialog, which takes its place on screen,
    // also withdraws it.
    p.state.pending_launcher_update = settings::UpdaterVersionInfo{"2.0", "", "", "", ""};
    p.state.launcher_update_offer_open = true;
    p.send(controller::ui::FileStarted{"a", "S"});
    p.send(controller::ui::MirrorError{" no manifest at https://m/x ", {{"Main", "https://m"}, {"Alt", "https://n"}}});
    Turn t = p.turn();
    EXPECT_EQ(t.scripts.at(0),
              wrap({R"({"logText":"Downloading from S: a"})",
                    R"({"activeFiles":[],"fileLabel":"",)"
                    R"j("logText":"Error: no manifest at …","modal":{"autoMirrorLabel":"Auto (fastest server)","hint":"",)j"
                    R"("message":"The launcher could not load the manifest or files from the current server. )"
                    R"(Try switching to another VPS and run the check again.\n\nno manifest at …",)"
                    R"("mirrorChoices":[{"name":"Main","url":"https://m"},{"name":"Alt","url":"https://n"}],)"
                    R"("primary":"OK","secondary":null,"title":"Update data not found","visible":true},)"
                    R"("speedLabel":"","statusText":)" +
                        quoted(settings::i18n_marked("statusError", {{"error", "no manifest at …"}})) + R"(,)"
                    R"("updateRunning":false})"}));
    EXPECT_FALSE(p.state.pending_launcher_update);
    // Both halves must be reset; the primary button of the new dialog would otherwise belong to
    // the old offer.
    EXPECT_FALSE(p.state.launcher_update_offer_open);
    // The log line keeps the reason exactly as it came, with its outer spaces and the full
    // address.
    EXPECT_TRUE(log.contains("Ошибка обновления (предложение сменить VPS):  no manifest at https://m/x "));
}

// Release notes are added on a new line only when they say something new. Blank notes, the bare
// version with or without "v" in either case, and a repeat of the sentence itself are left out.
// Notes that are added lose their outer blanks but keep the inner ones, as in "Fixes \n more".
TEST(UiPump, LauncherUpdateOfferMessage) {
    struct Case {
        std::string version;
        std::string changelog;
        std::string message;
    } cases[] = {
        {"2.1.0", "v2.1.0", "A new version 2.1.0 is available."},
        {"2.1.0", "  ", "A new version 2.1.0 is available."},
        {"v2.1.0", "V2.1.0", "A new version v2.1.0 is available."},
        {"2.1.0", " a new version 2.1.0 IS available. ", "A new version 2.1.0 is available."},
        {"2.1.0", " Fixes \n more ", "A new version 2.1.0 is available.\nFixes \n more"},
    };
    for (const auto& c : cases) {
        Pump p;
        p.send(controller::ui::LauncherUpdateOffer{settings::UpdaterVersionInfo{c.version, "u", "s", c.changelog, "b"}});
        base::json::Value modal{{"visible", true},         {"title", "Launcher update"},
                          {"message", c.message},    {"hint", "Apply the self-update now?"},
                          {"primary", "Update launcher"}, {"secondary", "Later"}};
        EXPECT_EQ(p.turn().scripts.at(0), wrap({base::json::write_compact(base::json::Value{{"modal", modal}})}));
        EXPECT_TRUE(p.state.launcher_update_offer_open);
        ASSERT_TRUE(p.state.pending_launcher_update);
        // The stored offer keeps the notes as they came; the tidying affects just the dialog.
        EXPECT_EQ(p.state.pending_launcher_update->changelog, c.changelog);
    }
}

// An offer consists of its data and a flag telling that its dialog is on screen. Another dialog
// clears the flag but leaves the data. An error or a cancel after that drops the data, whereas
// with the offer still open an error or a completed job changes nothing. A mirror failure clears
// both at once.
TEST(UiPump, OfferPairRules) {
    const settings::UpdaterVersionInfo offer{"2", "u", "s", "c", "b"};
    struct Case {
        std::vector<controller::UiEvent> events;
        bool kept;
        bool open;
    } cases[] = {
        {{controller::ui::LauncherUpdateOffer{offer}, controller::ui::Error{"x"}}, true, true},
        {{controller::ui::LauncherUpdateOffer{offer}, controller::ui::Modal{"t", "m", {}}, controller::ui::Error{"x"}}, false, false},
        {{controller::ui::LauncherUpdateOffer{offer}, controller::ui::Modal{"t", "m", {}}}, true, false},
        {{controller::ui::LauncherUpdateOffer{offer}, controller::ui::PatchComplete{}}, true, true},
        {{controller::ui::LauncherUpdateOffer{offer}, controller::ui::Modal{"t", "m", {}}, controller::ui::Cancelled{}}, false, false},
        {{controller::ui::LauncherUpdateOffer{offer}, controller::ui::MirrorError{"x", {}}}, false, false},
    };
    for (auto& c : cases) {
        Pump p;
        // All events of a case go into one turn, so the rules have to hold in order of arrival
        // within the turn.
        for (auto& e : c.events) p.send(e);
        p.turn();
        EXPECT_EQ(p.state.pending_launcher_update.has_value(), c.kept);
        EXPECT_EQ(p.state.launcher_update_offer_open, c.open);
    }
}

// These events act outside the page: one runs the after-launch action, the other reloads the feeds
// from the new server.
TEST(UiPump, GameLaunchedAndMirrorUrlsSideEffects) {
    Pump p;
    p.send(controller::ui::GameLaunched{});
    p.send(controller::ui::MirrorUrls{" https://new.example// ", ""});
    p.send(controller::ui::MirrorUrls{" // ", ""});
    Turn t = p.turn();
    EXPECT_EQ(t.after_launch, 1);
    EXPECT_EQ(t.reloads, (std::vector<std::string>{"https://new.example"}));

    // The page-ready turn has no proxy: no after-launch action, no reload, but the patch.
    p.send(controller::ui::GameLaunched{});
    p.send(controller::ui::MirrorUrls{"https://x", "p"});
    // The launch event leaves no trace here, as it has no patch of its own; the mirror addresses
    // still reach the page.
    Turn ready = p.turn(false);
    EXPECT_EQ(ready.after_launch, 0);
    EXPECT_TRUE(ready.reloads.empty());
    EXPECT_EQ(ready.scripts.at(0), wrap({R"({"mirrorActiveUrl":"https://x","mirrorPreferredUrl":"p"})"}));
}

// The same key is sent as a status and as a log line, and just the log line comes out in Russian.
// The status and the files count stay marked.
TEST(UiPump, TurnLanguageTranslatesLogLinesWhileStatusesStayKeys) {
    Pump p;
    p.send(controller::ui::Status{"__qxi18n:launcherOk"});
    p.send(controller::ui::FilesCount{2, 3});
    p.send(controller::ui::Log{"__qxi18n:launcherOk"});
    Turn t = p.turn(true, "ru");
    base::json::Value patch{{"filesCount", settings::i18n_marked("launcherFilesCountLabel", {{"done", "2"}, {"total", "3"}})},
                      {"logText", settings::translate("ru", "launcherOk")},
                      {"statusText", "__qxi18n:launcherOk"}};
    EXPECT_EQ(t.scripts.at(0), wrap({base::json::write_compact(patch)}));
}

// The window's channel keeps only the latest status and progress queued: the
// page gets what it gets from every event, and a job reporting each file
// leaves two events queued, not two per file.
TEST(UiPump, KeepingTheLatestStatusAndProgressChangesNoPatch) {
    // A newer status or progress replaces a queued one of its kind unless another sort of event
    // stands between them. The first case shrinks from five events to two, Progress{3, 4} and
    // Status "c". In the second the files count protects the first progress, so just Status "a" is
    // dropped. Log, Busy, Modal and FileProgress protect what came before them in the same way.
    struct Case {
        std::vector<controller::UiEvent> events;
        std::size_t kept;  // events left queued for the turn
    } cases[] = {
        {{controller::ui::Status{"a"}, controller::ui::Progress{1, 2}, controller::ui::Status{"b"}, controller::ui::Progress{3, 4}, controller::ui::Status{"c"}}, 2},
        {{controller::ui::Progress{1, 2}, controller::ui::FilesCount{1, 5}, controller::ui::Status{"a"}, controller::ui::Progress{3, 4}, controller::ui::Status{"b"}}, 4},
        {{controller::ui::Progress{1, 2}, controller::ui::Status{"a"}, controller::ui::FilesCount{1, 5}, controller::ui::Progress{3, 4}}, 4},
        {{controller::ui::Status{"a"}, controller::ui::Log{"x"}, controller::ui::Status{"b"}, controller::ui::Log{"y"}, controller::ui::Status{"c"}}, 5},
        {{controller::ui::Status{"a"}, controller::ui::Busy{false}, controller::ui::Status{"b"}, controller::ui::Progress{5, 6}, controller::ui::Busy{true}, controller::ui::Progress{7, 8}},
         6},
        {{controller::ui::Progress{1, 2}, controller::ui::Modal{"t", "m", {}}, controller::ui::Progress{3, 4},
          controller::ui::Status{"__qxi18n:launcherUpdateSourceReady"}},
         4},
        {{controller::ui::Status{"a"}, controller::ui::FileProgress{"f", "1 / 2", "3/s", 50}, controller::ui::Status{"b"}, controller::ui::Progress{1, 2}}, 4},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Pump every, latest;
        // Set before the first send, so the rule covers every event of the case. The other pump
        // keeps its whole queue for comparison.
        latest.ch.second.keep_latest(controller::ui_event_supersedes);
        for (const controller::UiEvent& event : cases[i].events) {
            every.send(event);
            latest.send(event);
        }
        const Turn from_every = every.turn(), from_latest = latest.turn();
        // Dropping queued events must not be visible to the page: both scripts have to be
        // identical.
        EXPECT_EQ(from_latest.scripts, from_every.scripts) << "case " << i;
        // Equal scripts alone would not show that the queue became shorter, so the number of
        // events taken is checked as well.
        EXPECT_EQ(from_latest.result.received, cases[i].kept) << "case " << i;
    }

    Pump checking;
    checking.ch.second.keep_latest(controller::ui_event_supersedes);
    // 2000 events go in and the two kinds alternate. Each replaces the last of its own kind, since
    // a status and a progress do not stand in each other's way.
    for (int file = 0; file < 1000; ++file) {
        checking.send(controller::ui::Status{"Checking f" + std::to_string(file)});
        checking.send(controller::ui::Progress{0, file / 10.0f});
    }
    const Turn turn = checking.turn();
    EXPECT_EQ(turn.result.received, 2u);
    // The last file is 999, and 999 / 10.0f is the float nearest to 99.9, which is written as
    // 99.9000015258789 after widening.
    EXPECT_EQ(turn.scripts, std::vector<std::string>{wrap({R"({"fileProgress":0.0,"statusText":"Checking f999","totalProgress":99.9000015258789})"})});
}

TEST(UiPump, ClosedChannelEndsTheTurnLikeAnEmptyOne) {
    Pump p;
    // Queued before the sender goes away: destroying it must not lose what is already in the
    // channel.
    p.send(controller::ui::Busy{true});
    { controller::UiEventSender gone = std::move(p.ch.first); }
    Turn t = p.turn();
    EXPECT_EQ(t.scripts.size(), 1u);
    // On a channel that is both closed and empty the turn simply ends without a script, and
    // calling it again does no harm.
    EXPECT_TRUE(p.turn().scripts.empty());
}
