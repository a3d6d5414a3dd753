// The whole cycle behind the Play button with the real job, download engine
// and game start: a client folder holding an older release and the user's own
// files is brought to the published release (served over HTTP, or from a
// local update folder), and the game installed by that download is started.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "support/http_server.hpp"
#include "support/piped_child.hpp"
#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "controller/controller_harness.hpp"
#include "controller/game_launch.hpp"
#include "settings/i18n_launcher.hpp"

namespace vesnor::controller_test {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testsupport::BuiltRelease;
using testsupport::Ed25519TestKey;
using testsupport::HttpTestServer;
using testsupport::ReleaseFile;
using testsupport::ReleasePlace;
using testsupport::ReleaseSpec;

// The path is relative to the game folder. The config, both releases and the download list share
// it, so the file that gets updated is also the one that gets started.
constexpr const char* kGameExe = "bin/game.exe";

// Builds text of exactly `size` bytes that does not repeat, because each piece carries its own
// offset. With the tag "old engine " the first piece is "old engine 0;", 13 bytes long, so the
// next one is "old engine 13;".
std::string content_of(std::string tag, std::size_t size) {
    std::string out;
    while (out.size() < size) out += tag + std::to_string(out.size()) + ";";
    // The loop stops at or past the wanted size, so the last piece is cut here.
    out.resize(size);
    return out;
}

// The recorded services with the real update job and the real game start.
class RealJobAndGame : public RealPrepareJobServices {
public:
    using RealPrepareJobServices::RealPrepareJobServices;

    // Replaces the recorded start with the real one, so GameLaunched in these tests stands for a
    // process that was started.
    void launch_game_client(const std::string& game_exe, const fs::path& game_folder, const controller::UiEventSender& ui_events,
                            const std::optional<controller::GameAccount>& autologin) const override {
        // The full qualification matters: a bare launch_game_client would find this member first
        // and call itself without end.
        vesnor::controller::launch_game_client(game_exe, game_folder, ui_events, autologin);
    }
};

enum class Source { Http, LocalFolder };

struct CycleCase {
    const char* name;
    Source source;
};

// Both tests run once per source. What they expect does not depend on the source, so a difference
// between the HTTP and the folder path shows up as a failure in one of the two cases.
class PlayCycleTest : public ::testing::TestWithParam<CycleCase> {
protected:
    PlayCycleTest() {
        env_.set("LOCALAPPDATA", (tmp_.path() / "local").string());
        // Names the file the fake game writes when it runs and game_record() waits for. It lies
        // outside the game folder, so it does not disturb the comparison of the folder with the
        // release.
        env_.set("VESNOR_FAKE_GAME_RECORD", record_.string());
        // publish() signs with key_, so the controller must hold the public half of the same key
        // or the release would be refused.
        harness_.config.server.manifest_public_key = key_.public_key_hex();
        harness_.config.game.game_exe = kGameExe;

        // The real job, download engine and game start; the rest stays recorded.
        harness_.services = std::make_shared<RealJobAndGame>(harness_.recorder, ends_);
    }

    static std::string game_binary() { return testing::read_file_text(VESNOR_TESTPROG_fake_game); }

    // The older release as installed, with the user's own files.
    std::vector<ReleaseFile> old_client() const {
        // Covers what an update can meet: files whose content changes, one that stays the same,
        // one the release no longer has, and a settings file that belongs to the user.
        // data/added.txt is missing here on purpose.
        return {{"system/engine.dll", content_of("old engine ", 300'000)},
                {"data/readme.txt", "old readme"},
                {"data/same.txt", "unchanged between releases"},
                {kGameExe, game_binary()},
                {"old/leftover.bin", "dropped by the new release"},
                {"option.ini", "[user]\nvolume=3\n"}};
    }
    // The published release; its game is a newer build of the old one.
    std::vector<ReleaseFile> release() const {
        // The nine bytes appended to the game leave it runnable but change its size and hash, so
        // it has to be downloaded and the copy that ran can be told apart by its size.
        return {{"system/engine.dll", content_of("new engine ", 350'000)},
                {"data/readme.txt", "new readme"},
                {"data/same.txt", "unchanged between releases"},
                {"data/added.txt", "new in this release"},
                {kGameExe, game_binary() + "\nbuild 2\n"}};
    }
    // Four of the five released files. data/same.txt is left out because its content equals the
    // installed one; add a path here whenever release() gains a file that differs from
    // old_client().
    static std::set<std::string> downloaded() {
        return {"system/engine.dll", "data/readme.txt", "data/added.txt", kGameExe};
    }

    void install_old_client() {
        for (const auto& file : old_client()) testsupport::write_file(game_dir() / file.path, file.content);
        // Starting the game needs execute permission on the file. The add option keeps the bits
        // that are already set.
        fs::permissions(game_dir() / kGameExe, fs::perms::owner_all, fs::perm_options::add);
    }

    // Writes and signs the release, then points the harness at it. The tests call it before
    // harness_.start(), with the start source and the mirror lists already in place by then.
    void publish() {
        ReleaseSpec spec;
        spec.files = release();
        // With this set the run deletes client files the release does not name. Of the old client
        // that is old/leftover.bin; option.ini is not in the release either, yet it is kept.
        spec.prune_extra_client_files = true;
        if (GetParam().source == Source::Http) {
            spec.base_url = server_.base_url();
            const BuiltRelease built = testsupport::write_release(tmp_.path() / "cdn", spec, key_);
            testsupport::serve_folder(server_, built.root);
            harness_.start_source = server_.base_url();
            harness_.mirror_entries = {{"Main", server_.base_url()}, {"Beta", "https://b.example"}};
            harness_.mirror_urls = {server_.base_url(), "https://b.example"};
        } else {
            // The folder source carries no pointer file, just the legacy manifest at its Game
            // place, and the start source becomes a path instead of an address.
            spec.write_pointer = false;
            spec.write_legacy = true;
            spec.legacy_place = ReleasePlace::Game;
            const BuiltRelease built = testsupport::write_release(tmp_.path() / "folder", spec, key_);
            harness_.start_source = built.root.string();
        }
    }

    // Play, and the events up to the end of the job it starts.
    std::vector<controller::UiEvent> play() {
        // Good for one job per fixture: it waits for the total of ended jobs to reach 1, so a
        // second call would return without waiting for its own job. The second test therefore
        // sends its later Play commands directly.
        harness_.send(controller::command::Play{});
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns events. After a timeout the events gathered so far still reach the
        // caller's messages.
        EXPECT_TRUE(ends_->wait_for(1, std::chrono::seconds(60))) << "the job did not end";
        // The end of the job is counted apart from the controller's own handling of it, so the
        // events are taken once the controller is idle.
        harness_.wait_idle();
        return harness_.take_events();
    }

    // What the game recorded once it ran; null when it never did.
    nlohmann::json game_record() const {
        // The game is a process of its own and may write its record after GameLaunched was
        // reported, hence the wait. A missing record becomes a JSON null, which the tests check
        // with is_null().
        return testing::wait_for_json_record(record_).value_or(nullptr);
    }

    fs::path game_dir() const { return harness_.game_dir; }

    // Members are destroyed in reverse order, so the harness goes first, while the server, the
    // temporary folder and the environment it uses still exist. record_ needs tmp_ to be declared
    // before it.
    ScopedEnv env_;
    TempDir tmp_{"play_cycle_"};
    fs::path record_ = tmp_.path() / "game_record.json";
    HttpTestServer server_;
    Ed25519TestKey key_ = Ed25519TestKey::generate();
    std::shared_ptr<JobEnds> ends_ = std::make_shared<JobEnds>();
    ControllerHarness harness_;
};

// Position of the first event that satisfies `pred` at or after `from`; npos when none.
template <class Pred>
std::size_t find_from(const std::vector<controller::UiEvent>& events, std::size_t from, Pred pred) {
    // A `from` past the end skips the loop and gives npos. Callers must compare with npos before
    // they use the result as an index.
    for (std::size_t i = from; i < events.size(); ++i) {
        if (pred(events[i])) return i;
    }
    return std::string::npos;
}

// Collects the indexes of the events of type T in rising order, so front() is the earliest and
// back() the latest. The order checks in the first test rely on this.
template <class T>
std::vector<std::size_t> positions(const std::vector<controller::UiEvent>& events) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (std::holds_alternative<T>(events[i])) out.push_back(i);
    }
    return out;
}

// The path an event of one file names; empty for other events.
std::string file_of(const controller::UiEvent& event) {
    // The event types keep the path under different names: DownloadStats has it in file_label, the
    // others in path. get_if gives null for a type that does not match, and the next one is tried.
    if (const auto* e = std::get_if<controller::ui::FileStarted>(&event)) return e->path;
    if (const auto* e = std::get_if<controller::ui::FileProgress>(&event)) return e->path;
    if (const auto* e = std::get_if<controller::ui::FileFinished>(&event)) return e->path;
    if (const auto* e = std::get_if<controller::ui::DownloadStats>(&event)) return e->file_label;
    return {};
}

// One line per event, for failure messages.
std::string journal_of(const std::vector<controller::UiEvent>& events) {
    std::string out;
    for (const controller::UiEvent& event : events) {
        // The visitor is compiled once per event type, and in each copy just the matching branch
        // remains, so a branch may use fields the other types lack.
        out += std::visit(
            [](const auto& e) -> std::string {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, controller::ui::Status>) return "Status " + e.text;
                if constexpr (std::is_same_v<T, controller::ui::Log>) return "Log " + e.text;
                if constexpr (std::is_same_v<T, controller::ui::Error>) return "Error " + e.text;
                if constexpr (std::is_same_v<T, controller::ui::Progress>) {
                    return fmt::format("Progress {}/{}", e.file_percent, e.total_percent);
                }
                if constexpr (std::is_same_v<T, controller::ui::DownloadStats>) return "DownloadStats " + e.file_label;
                if constexpr (std::is_same_v<T, controller::ui::FileStarted>) return "FileStarted " + e.path;
                if constexpr (std::is_same_v<T, controller::ui::FileProgress>) {
                    return fmt::format("FileProgress {} {}", e.path, e.percent);
                }
                if constexpr (std::is_same_v<T, controller::ui::FileFinished>) return "FileFinished " + e.path;
                if constexpr (std::is_same_v<T, controller::ui::FilesCount>) {
                    return fmt::format("FilesCount {}/{}", e.done, e.total);
                }
                // A type without a branch is shown by its position in the variant. The event is
                // wrapped in a UiEvent again just to ask for that index.
                return fmt::format("event #{}", controller::UiEvent(e).index());
            },
            event);
        out += "\n";
    }
    return out;
}

// Runs one Play from the old folder to the started game, then checks the journal from both ends
// inwards, the order of events within each file, the running counts, the folder's content and
// finally the game's own record.
TEST_P(PlayCycleTest, OlderClientIsBroughtToTheReleaseAndTheNewGameStarted) {
    install_old_client();
    publish();
    harness_.start();

    const std::vector<controller::UiEvent> events = play();
    const std::string journal = journal_of(events);
    // Guards the subtraction below: with fewer than four events the unsigned result would wrap to
    // a huge index.
    ASSERT_GE(events.size(), 4u) << journal;

    // The end: the download engine's 100/100 and PatchComplete, the prune, then the game start.
    const std::size_t end = events.size() - 4;
    EXPECT_EQ(events[end], controller::UiEvent(controller::ui::Progress{100.0f, 100.0f})) << journal;
    EXPECT_EQ(events[end + 1], controller::UiEvent(controller::ui::PatchComplete{})) << journal;
    EXPECT_EQ(events[end + 2], controller::UiEvent(controller::ui::Log{"Удалены лишние файлы клиента: 1"})) << journal;
    EXPECT_EQ(events.back(), controller::UiEvent(controller::ui::GameLaunched{})) << journal;
    // The positions above fix where these two events stand; the counts make sure neither was also
    // sent earlier in the run.
    EXPECT_EQ(positions<controller::ui::PatchComplete>(events).size(), 1u);
    EXPECT_EQ(positions<controller::ui::GameLaunched>(events).size(), 1u);
    EXPECT_TRUE(positions<controller::ui::Error>(events).empty()) << journal;
    EXPECT_TRUE(positions<controller::ui::Cancelled>(events).empty()) << journal;

    // The start of the run: Progress 0/0, FilesCount 0 of all, the parallelism, before any file.
    const std::uint32_t total = static_cast<std::uint32_t>(downloaded().size());
    // The opening count is FilesCount 0/4 here. It anchors the start of the download, since what
    // comes before it depends on the source.
    const std::size_t counted =
        find_from(events, 0, [&](const controller::UiEvent& e) { return e == controller::UiEvent(controller::ui::FilesCount{0, total}); });
    ASSERT_NE(counted, std::string::npos) << journal;
    // Index counted - 1 is read next, and with counted at 0 it would wrap around.
    ASSERT_GE(counted, 1u);
    EXPECT_EQ(events[counted - 1], controller::UiEvent(controller::ui::Progress{0.0f, 0.0f}));
    // at() throws if the count were the last event, where operator[] would read past the end.
    const auto* parallel = std::get_if<controller::ui::Log>(&events.at(counted + 1));
    ASSERT_NE(parallel, nullptr) << journal;
    EXPECT_TRUE(parallel->text.starts_with("Параллельные загрузки: ")) << parallel->text;
    const std::vector<std::size_t> started = positions<controller::ui::FileStarted>(events);
    ASSERT_FALSE(started.empty());
    // Index counted + 1 holds the log about parallel downloads, so no file may start until after
    // that line.
    EXPECT_GT(started.front(), counted + 1);

    // Per file: FileStarted, then its DownloadStats and FileProgress, then FileFinished, once each.
    for (const std::string& path : downloaded()) {
        SCOPED_TRACE(path);
        // The argument serves just to pass an event type; its value is not read. The result holds
        // the positions of that type's events that name this path.
        const auto named = [&](auto tag) {
            using T = decltype(tag);
            std::vector<std::size_t> out;
            for (std::size_t i : positions<T>(events)) {
                if (file_of(events[i]) == path) out.push_back(i);
            }
            return out;
        };
        const auto starts = named(controller::ui::FileStarted{});
        const auto stats = named(controller::ui::DownloadStats{});
        const auto progress = named(controller::ui::FileProgress{});
        const auto finishes = named(controller::ui::FileFinished{});
        ASSERT_EQ(starts.size(), 1u) << journal;
        ASSERT_EQ(finishes.size(), 1u) << journal;
        ASSERT_FALSE(progress.empty()) << journal;
        ASSERT_FALSE(stats.empty()) << journal;
        // The earlier of the first progress and the first stats must follow the start, and the
        // later of the two last ones must precede the finish. Their order among themselves is left
        // open, as is the mixing of different files.
        EXPECT_LT(starts[0], std::min(progress.front(), stats.front()));
        EXPECT_LT(std::max(progress.back(), stats.back()), finishes[0]);
        EXPECT_EQ(std::get<controller::ui::FileProgress>(events[progress.back()]).percent, 100.0f);
    }
    EXPECT_EQ(started.size(), downloaded().size()) << journal;  // files already in place are not fetched

    // FilesCount after FileFinished: the task that counted k files sent it once k files were finished.
    const std::vector<std::size_t> finished = positions<controller::ui::FileFinished>(events);
    std::vector<std::uint32_t> counts;
    for (std::size_t i : positions<controller::ui::FilesCount>(events)) {
        // The opening 0/4 was checked above and belongs to no finished file.
        if (i == counted) continue;
        const controller::ui::FilesCount& count = std::get<controller::ui::FilesCount>(events[i]);
        counts.push_back(count.done);
        EXPECT_EQ(count.total, total);
        EXPECT_LT(i, end);
        // A count with done = 2 needs at least two FileFinished before it. More are allowed,
        // because another task may finish its file between the counting and the sending.
        const auto finished_before =
            std::count_if(finished.begin(), finished.end(), [&](std::size_t f) { return f < i; });
        EXPECT_GE(finished_before, static_cast<long>(count.done)) << journal;
    }
    // Parallel tasks may send their counts out of order, for example 2, 1, 3, 4. Sorted they must
    // give 1, 2, 3, 4, which rules out a number that is missing or sent twice.
    std::sort(counts.begin(), counts.end());
    std::vector<std::uint32_t> one_to_total(total);
    for (std::uint32_t i = 0; i < total; ++i) one_to_total[i] = i + 1;
    EXPECT_EQ(counts, one_to_total);

    // The folder: the release exactly, plus the user's settings file the prune keeps.
    std::map<std::string, std::string> want;
    for (const auto& file : release()) want[file.path] = file.content;
    want["option.ini"] = "[user]\nvolume=3\n";
    std::map<std::string, std::string> have;
    for (const auto& file : testsupport::read_release_files(game_dir())) have[file.path] = file.content;
    EXPECT_EQ(have.size(), want.size());
    // The count is tested first, so have[path] is not reached for a missing path and adds no empty
    // entry that the next loop would then look at.
    for (const auto& [path, content] : want) EXPECT_TRUE(have.count(path) && have[path] == content) << path;
    // The reverse direction: a file outside the release, such as old/leftover.bin surviving the
    // prune, is named in the message.
    for (const auto& [path, content] : have) EXPECT_TRUE(want.count(path)) << "unexpected " << path;

    // The newer game ran, in the client folder, without arguments.
    const nlohmann::json record = game_record();
    ASSERT_FALSE(record.is_null());
    // The temporary folder may be reached through a link, while a process reports its resolved
    // working folder, so the expected path is resolved too.
    EXPECT_EQ(fs::path(record["cwd"].get<std::string>()), fs::canonical(game_dir()));
    EXPECT_EQ(record["args"], nlohmann::json::array());
    // The old build is nine bytes shorter, so this size proves that the downloaded game ran and
    // not the one it replaced.
    EXPECT_EQ(record["exe_size"].get<std::uint64_t>(), (game_binary() + "\nbuild 2\n").size());
}

// A verified client skips the check and the job, and with them the lock the job would take. The
// test shows that this short path still refuses to start a game while the folder is being updated.
TEST_P(PlayCycleTest, PlayOfAVerifiedClientStartsNothingWhileAnotherLauncherUpdatesIt) {
    install_old_client();
    publish();
    harness_.start();
    const std::vector<controller::UiEvent> first = play();
    ASSERT_FALSE(game_record().is_null()) << journal_of(first);
    // The first run left a record. Without removing it, the later checks could not tell a new
    // start from the old one.
    fs::remove(record_);

    // Verified this session, so Play checks nothing; another launcher has begun an update meanwhile.
    testing::PipedChild other(VESNOR_TESTPROG_folder_lock, {game_dir().string()});
    // The child must own the folder before Play is sent, or the game could start in the gap.
    ASSERT_EQ(other.read_line(), "taken");
    harness_.send(controller::command::Play{});
    // No job runs on this path, so there is no job end to wait for; the fence makes sure the
    // command has been handled.
    harness_.fence();
    const std::vector<controller::UiEvent> events = harness_.take_events();
    EXPECT_EQ(events, (std::vector<controller::UiEvent>{controller::ui::Log{settings::translate("ru", "launcherPlaySkipRecheckLog")},
                                            controller::ui::Error{base::notice_text("gameFolderBusy", {{"folder", game_dir().string()}})}}))
        << journal_of(events);
    EXPECT_TRUE(positions<controller::ui::GameLaunched>(events).empty());
    EXPECT_FALSE(fs::exists(record_)) << "the game ran";

    // The other launcher is done: Play starts the game again.
    other.close_stdin();
    // Waits until the lock is really gone, otherwise the Play below could still be answered with
    // the busy error.
    ASSERT_EQ(other.read_line(), "released");
    harness_.send(controller::command::Play{});
    harness_.fence();
    EXPECT_EQ(harness_.take_events(), (std::vector<controller::UiEvent>{controller::ui::Log{settings::translate("ru", "launcherPlaySkipRecheckLog")},
                                                           controller::ui::GameLaunched{}}));
    EXPECT_FALSE(game_record().is_null());
}

// The lambda turns the case name into the end of the test name, so a failure reads .../Http or
// .../LocalFolder instead of a number. Names must stay unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Sources, PlayCycleTest,
                         ::testing::Values(CycleCase{"Http", Source::Http},
                                           CycleCase{"LocalFolder", Source::LocalFolder}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesnor::controller_test
