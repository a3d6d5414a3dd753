/*
 * Checks the scheduler that downloads a list of game files, first through its small pure functions
 * and then through whole runs. A run test sets up replies on the rig's local server, calls run(),
 * which blocks until the queue's job has ended, and then inspects the game folder, the request
 * counts and the events taken from the rig. The back-off and the quiet-speed watch run on the
 * rig's clock, which tests can advance or hook, so waits between attempts cost no real time. Tests
 * that must act while a run is in progress start a std::thread before calling run() and join it
 * before asserting.
 */
#include "files/download/scheduler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/release_builder.hpp"
#include "controller/file_jobs.hpp"
#include "settings/i18n_launcher.hpp"
#include "files/download/fetch_file.hpp"
#include "files/download/install_fixture.hpp"
#include "files/verify.hpp"
#include "settings/update_source_label.hpp"

namespace vesnor::files {
namespace {

using namespace install_test;
using namespace std::chrono_literals;
using testing::download::read_file_text;
using testing::download::write_file;
using testsupport::body_reply;
using testsupport::HttpReply;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---------------------------------------------------------------- run settings

TEST(DownloadParallelism, SettingCappedByTheProcessorCount) {
    // The setting is a wish and the processor count sets a cap. With setting 20 the result is the
    // cap itself: 4 up to 4 processors, 8 from 5, 10 from 9, 12 from 13 and 14 from 17. The cases
    // sit on both sides of these steps. Setting 3 on 2 processors stays 3 because the cap there is
    // 4, and setting 0 is raised to 1 so that a run has a slot.
    struct Case {
        std::uint64_t setting;
        // Zero is a valid input: std::thread::hardware_concurrency may return it when the count is
        // unknown. It gets the lowest cap, 4.
        unsigned processors;
        unsigned expected;
    };
    const Case cases[] = {
        {0, 8, 1},   {20, 8, 8},   {3, 2, 3},    {20, 2, 4},   {20, 0, 4},   {20, 4, 4},   {20, 5, 8},
        {20, 9, 10}, {20, 12, 10}, {20, 13, 12}, {20, 16, 12}, {20, 17, 14}, {20, 256, 14}, {1, 64, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(download_parallelism(c.setting, c.processors), c.expected)
            << c.setting << " with " << c.processors << " processors";
    }
}

TEST(BlobBaseUrls, ManifestBaseThenOneBasePerDistinctMirror) {
    // After trimming spaces and closing slashes, "one" and "same" are the same address and must
    // yield one base. The blank entry must yield none, and "two" checks that a doubled slash
    // collapses.
    const settings::UpdateMirrorList mirrors = {
        {"one", " https://m1.example/ "}, {"same", "https://m1.example"}, {"blank", "  "},
        {"two", "https://m2.example//"},
    };
    // The manifest base keeps its own path and gets exactly one closing slash, while a mirror gets
    // "game/", the client kind and "/data/" appended. The manifest base comes first, then the
    // mirrors in list order.
    EXPECT_THAT(blob_base_urls("https://cdn.example/data///", mirrors, settings::ClientKind::Classic),
                ElementsAre("https://cdn.example/data/", "https://m1.example/game/classic/data/",
                            "https://m2.example/game/classic/data/"));
    // A manifest base made of slashes alone counts as absent, so the mirror's base moves to the
    // front.
    EXPECT_THAT(blob_base_urls("///", {{"m", "https://m1.example"}}, settings::ClientKind::Interlude),
                ElementsAre("https://m1.example/game/interlude/data/"));
    EXPECT_THAT(blob_base_urls("", {}, settings::ClientKind::Interlude), IsEmpty());
}

TEST(AllQueuedFilesFailed, EveryQueuedPathMustHaveFailedBefore) {
    // An empty queue satisfies the condition vacuously, so a caller that must tell "nothing
    // queued" from "only failed files queued" has to check for emptiness itself.
    EXPECT_TRUE(all_queued_files_failed({}, {}));
    // The queue may name a path twice; membership in the failed set decides, not equal sizes.
    EXPECT_TRUE(all_queued_files_failed({"a", "b", "a"}, {"a", "b"}));
    EXPECT_FALSE(all_queued_files_failed({"a", "c"}, {"a", "b"}));
}

// ---------------------------------------------------------------- runs

class DownloadRun : public ::testing::Test {
protected:
    DownloadRun() {
        // The seams keep a pointer into rig_, so rig_ has to outlive them; the declaration order
        // of the members below provides that.
        seams_.clock = &rig_.clock;
        // A fixed count keeps results independent of the test machine. Eight processors cap a run
        // at 8, so settings up to 8 pass through unchanged.
        seams_.processor_count = 8;
        seams_.executable_path = [] { return std::optional<fs::path>(); };
    }

    base::Status run(const std::vector<shared::FileEntry>& files) {
        base::rt::Runtime runtime;
        // The job captures the file list, manifest and seams by reference. That works because
        // join() below waits for the job before any of them can go away.
        auto job = runtime.spawn([&] { return run_download_queue(files, controller::file_job(rig_.context), manifest_, seams_); });
        auto joined = job.join();
        // Two results are nested here: join() can fail on its own, and otherwise it carries the
        // status that the queue returned. Both are flattened into one status for the tests.
        if (!joined) return joined.error();
        return *joined;
    }

    // Serves `content` as the plain form of `path` under the source's "game/" folder.
    shared::FileEntry serve(const std::string& path, const std::string& content) {
        // The entry is built from the same content that is served, so the download passes its hash
        // check. Tests that want a mismatch call entry_for with other content instead.
        rig_.server.serve("/game/" + path, body_reply(content));
        return entry_for(path, content);
    }

    // Waits (bounded) until `n` distinct files of `paths` were requested.
    bool wait_for_requests(const std::vector<std::string>& paths, std::size_t n) {
        // 2000 polls 5 ms apart give up after roughly ten seconds of real time; the virtual clock
        // plays no part here.
        for (int i = 0; i < 2000; ++i) {
            if (requested(paths) >= n) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    std::size_t requested(const std::vector<std::string>& paths) const {
        // Counts paths, not requests: a file asked for eight times still adds one.
        return static_cast<std::size_t>(std::count_if(paths.begin(), paths.end(), [&](const std::string& p) {
            return rig_.server.request_count("/game/" + p) > 0;
        }));
    }

    // Declared first and therefore destroyed last, after seams_, which points at its clock.
    DownloadRig rig_;
    shared::Manifest manifest_;
    DownloadSeams seams_;
};

TEST_F(DownloadRun, EmptyListSucceedsWithoutAnyEvent) {
    EXPECT_TRUE(run({}));
    // With nothing to fetch, even the opening Progress and FilesCount and the closing
    // PatchComplete are left out.
    EXPECT_THAT(rig_.take_events(), IsEmpty());
}

TEST_F(DownloadRun, ReleaseFromTheServerArrivesWithEventsInOrder) {
    testing::TempDir release_dir;
    testsupport::ReleaseSpec spec;
    spec.base_url = rig_.server.base_url();
    spec.files = {{"system/qx.exe", testing::download::sample_content(150'000, 2)},
                  {"system/Engine.dll", "engine"},
                  {"maps/17_25.map", testing::download::sample_content(70'000, 9)}};
    const auto release = testsupport::write_release(release_dir.path(), spec, testsupport::Ed25519TestKey::generate());
    testsupport::serve_folder(rig_.server, release_dir.path());
    manifest_ = release.expected_manifest;
    // One slot makes the files run strictly one after another, which the index walk through the
    // events below depends on.
    rig_.set_parallel_downloads(1);

    ASSERT_TRUE(run(manifest_.files));

    for (const auto& file : spec.files) EXPECT_EQ(read_file_text(rig_.game() / file.path), file.content) << file.path;
    // ElementsAre is exact, so this also proves that no partial or temporary file is left among
    // the listed ones.
    EXPECT_THAT(rig_.game_files(), ElementsAre("maps/17_25.map", "system/Engine.dll", "system/qx.exe"));
    EXPECT_TRUE(fs::exists(rig_.local_data() / "VesnorLauncher" / "cas" / "interlude"));

    const auto events = rig_.take_events();
    std::vector<std::string> lines;
    for (const auto& e : events) lines.push_back(event_line(e));
    // Three opening lines and two closing ones are indexed directly below, so a shorter list must
    // stop the test here.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Progress: 0/0");
    EXPECT_EQ(lines[1], "FilesCount: 0/3");
    EXPECT_EQ(lines[2], "Log: Параллельные загрузки: 1");
    EXPECT_EQ(lines[lines.size() - 2], "Progress: 100/100");
    EXPECT_EQ(lines.back(), "PatchComplete");

    // One file after another: started, its progress, finished, counted.
    const std::string label = settings::update_source_label("en", rig_.server.base_url(), {});
    // Indexes 0 to 2 are the opening lines. With a single progress report the first file would
    // take 3 (started), 4 (status), 5 to 7 (report), 8 (finished) and 9 (count), so the next file
    // would start at 10.
    std::size_t at = 3;
    for (std::size_t i = 0; i < spec.files.size(); ++i) {
        const std::string& path = manifest_.files[i].path;
        ASSERT_LT(at, lines.size());
        EXPECT_EQ(lines[at++], "FileStarted: " + path + " @ " + label);
        EXPECT_EQ(lines[at++], "Status: Downloading and unpacking from " + label + ": " + path + "...");
        std::size_t reports = 0;
        // A progress report is three consecutive events: Progress, DownloadStats, FileProgress.
        // The bound on at + 2 keeps all three lookups inside the list.
        while (at + 2 < lines.size() && std::holds_alternative<controller::ui::Progress>(events[at])) {
            EXPECT_TRUE(std::holds_alternative<controller::ui::DownloadStats>(events[at + 1])) << lines[at + 1];
            EXPECT_TRUE(std::holds_alternative<controller::ui::FileProgress>(events[at + 2])) << lines[at + 2];
            EXPECT_EQ(std::get<controller::ui::FileProgress>(events[at + 2]).path, path);
            at += 3;
            ++reports;
        }
        EXPECT_GE(reports, 1u) << path;
        // After the loop, at - 1 is the FileProgress of the last report, so the row must have
        // reached 100 before the file is announced as finished.
        EXPECT_EQ(std::get<controller::ui::FileProgress>(events[at - 1]).percent, 100.0f);
        EXPECT_EQ(lines[at++], "FileFinished: " + path);
        EXPECT_EQ(lines[at++], fmt::format("FilesCount: {}/3", i + 1));
    }
    // The walk must end exactly at the closing "Progress: 100/100"; a stray event between files
    // would leave at short of it.
    EXPECT_EQ(at, lines.size() - 2);
}

TEST_F(DownloadRun, FileWithTheWrongContentIsGivenUpAfterSevenCycles) {
    rig_.set_parallel_downloads(1);
    shared::FileEntry good = serve("data/good.bin", "good");
    rig_.server.serve("/game/data/bad.bin", body_reply("what the server has"));
    shared::FileEntry bad = entry_for("data/bad.bin", "what the manifest says");
    // The served text is 19 bytes long but the manifest text is 22. Setting the size to that of
    // the served body leaves the hash as the mismatch, which is the failure the log lines name.
    bad.size = 19;

    const auto status = run({good, bad});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "Не удалось скачать 1 из 2 файлов");
    EXPECT_EQ(read_file_text(rig_.game() / "data" / "good.bin"), "good");
    EXPECT_THAT(rig_.game_files(), ElementsAre("data/good.bin"));
    // Seven cycles of eight attempts make 56 requests. Lowering either limit in the scheduler
    // changes this product.
    EXPECT_EQ(rig_.server.request_count("/game/data/bad.bin"), 7u * 8u);
    // Eight attempts have seven gaps, so a cycle sleeps seven times and seven cycles sleep 49
    // times; no back-off follows a cycle's last attempt.
    EXPECT_EQ(rig_.clock.sleeps().size(), 7u * 7u) << "back-off runs in virtual time";

    const auto events = rig_.take_events();
    EXPECT_EQ(count_of<controller::ui::PatchComplete>(events), 0u);
    std::vector<std::string> logs;
    for (const auto& text : log_texts(events)) {
        // The hash retry line repeats with the attempts, so it is dropped to leave the lines about
        // the queue and the final summary.
        if (text != "Ошибка хеша data/bad.bin: повтор...") logs.push_back(text);
    }
    // The exact list also shows that the note about only problem files remaining is logged once,
    // although the file keeps coming round.
    EXPECT_THAT(logs, ElementsAre("Параллельные загрузки: 1", "В очереди остались только проблемные файлы:",
                                  "  data/bad.bin — ошибка хеша (SHA256) после 8 попыток",
                                  "Файл data/bad.bin больше не ставится в очередь после 6 неудачных циклов: ошибка "
                                  "хеша (SHA256) после 8 попыток",
                                  "Итог: не удалось скачать следующие файлы (исчерпаны повторы):",
                                  "  data/bad.bin — ошибка хеша (SHA256) после 8 попыток"));
}

// A file that fails a cycle goes to the back of the queue and comes round
// again after the files waiting before it; every file ends in place, each
// counted once, and the run ends with PatchComplete after the last of them.
TEST_F(DownloadRun, FileThatFailsACycleComesRoundAfterTheQueuedFiles) {
    rig_.set_parallel_downloads(1);
    // Eight 503 replies use up exactly one cycle of eight attempts, so the ninth request, the
    // first of the second cycle, receives the content.
    std::vector<HttpReply> flaky(8, body_reply("", 503));
    flaky.push_back(body_reply("late"));
    rig_.server.serve_sequence("/game/data/flaky.bin", flaky);
    std::vector<shared::FileEntry> files{entry_for("data/flaky.bin", "late")};
    for (int i = 0; i < 5; ++i) {
        files.push_back(serve(fmt::format("data/f{}.bin", i), fmt::format("content {}", i)));
    }

    ASSERT_TRUE(run(files));
    EXPECT_EQ(read_file_text(rig_.game() / "data" / "flaky.bin"), "late");
    EXPECT_EQ(rig_.game_files().size(), 6u);
    const auto events = rig_.take_events();
    std::vector<std::string> finished;
    std::vector<std::uint32_t> counts;
    for (const auto& e : events) {
        if (const auto* f = std::get_if<controller::ui::FileFinished>(&e)) finished.push_back(f->path);
        if (const auto* c = std::get_if<controller::ui::FilesCount>(&e)) counts.push_back(c->done);
    }
    EXPECT_THAT(finished, ElementsAre("data/f0.bin", "data/f1.bin", "data/f2.bin", "data/f3.bin", "data/f4.bin",
                                      "data/flaky.bin"));
    // The count grows when a file is done, not when a cycle ends: the failed first cycle of
    // flaky.bin adds no entry, and 6 appears only with its success.
    EXPECT_THAT(counts, ElementsAre(0u, 1u, 2u, 3u, 4u, 5u, 6u));
    EXPECT_TRUE(std::holds_alternative<controller::ui::PatchComplete>(events.back()));
    EXPECT_EQ(count_of<controller::ui::PatchComplete>(events), 1u);
    EXPECT_THAT(log_texts(events), ::testing::Not(::testing::Contains(::testing::HasSubstr("проблемные"))));
}

// Many files over a few slots: never more transfers at once than the
// parallelism, and every file in place.
TEST_F(DownloadRun, SlotsNeverRunMoreFilesThanTheParallelism) {
    // Two processors allow 4, so the setting of 3 is what limits this run.
    seams_.processor_count = 2;
    rig_.set_parallel_downloads(3);
    std::vector<shared::FileEntry> files;
    for (int i = 0; i < 40; ++i) files.push_back(serve(fmt::format("d{}/f{}.bin", i % 3, i), std::string(100 + i, 'a')));

    ASSERT_TRUE(run(files));
    EXPECT_EQ(rig_.game_files().size(), 40u);
    const auto events = rig_.take_events();
    // Replays the event stream to find the highest number of files open at once. The unsigned
    // counter relies on a file's FileStarted preceding its FileFinished.
    std::size_t running = 0;
    std::size_t most = 0;
    for (const auto& e : events) {
        if (std::holds_alternative<controller::ui::FileStarted>(e)) most = std::max(most, ++running);
        if (std::holds_alternative<controller::ui::FileFinished>(e)) --running;
    }
    // Only an upper bound is checked, since small files may finish before the other slots have
    // started, and how many overlap depends on timing.
    EXPECT_LE(most, 3u);
    EXPECT_EQ(count_of<controller::ui::FileFinished>(events), 40u);
    EXPECT_EQ(count_of<controller::ui::PatchComplete>(events), 1u);
}

TEST_F(DownloadRun, MissingCompressedFormFallsBackToThePlainFile) {
    shared::FileEntry entry = serve("textures/sky.utx", "sky texture");
    // The flag makes the run ask for the ".zst" form first, but only the plain form is served.
    entry.compressed = true;

    ASSERT_TRUE(run({entry}));
    EXPECT_EQ(read_file_text(rig_.game() / "textures" / "sky.utx"), "sky texture");
    // A missing compressed form is not retried: one request is enough to switch to the plain file.
    EXPECT_EQ(rig_.server.request_count("/game/textures/sky.utx.zst"), 1u);
    const auto logs = log_texts(rig_.take_events());
    EXPECT_THAT(logs, ElementsAre("Параллельные загрузки: 4", "Сжатый файл не найден, используем обычный: textures/sky.utx"));
}

TEST_F(DownloadRun, FatalOutcomeEndsTheRunWithItsText) {
    rig_.set_parallel_downloads(1);
    // The order matters. With one slot the path that leaves the game folder is handled first, so a
    // request count of zero for a.bin shows that the run stopped instead of moving on.
    std::vector<shared::FileEntry> files = {entry_for("../outside.dll", "x"), serve("a.bin", "a")};

    const auto status = run(files);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "путь выходит за пределы каталога игры");
    EXPECT_EQ(rig_.server.request_count("/game/a.bin"), 0u);
    const auto events = rig_.take_events();
    // A fatal error is reported through the returned status alone; it must not look like a cancel
    // or a completed patch.
    EXPECT_EQ(count_of<controller::ui::Cancelled>(events), 0u);
    EXPECT_EQ(count_of<controller::ui::PatchComplete>(events), 0u);
}

// All transfers hang, so the tasks that exist are exactly the ones whose files were requested.
TEST_F(DownloadRun, NoMoreTasksThanTheParallelismAndCancelSendsOneCancelled) {
    // Setting 20 on 2 processors is cut to 4, which is the number of requests the canceller waits
    // for.
    seams_.processor_count = 2;
    rig_.set_parallel_downloads(20);
    std::vector<shared::FileEntry> files;
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
        const std::string path = fmt::format("data/f{}.bin", i);
        HttpReply hang = body_reply(std::string(1000, 'x'));
        // The body stops after 10 of its 1000 bytes, so no transfer can finish and free its slot
        // for a fifth file.
        hang.stall_after = 10;
        rig_.server.serve("/game/" + path, hang);
        files.push_back(entry_for(path, std::string(1000, 'x')));
        paths.push_back(path);
    }

    std::thread canceller([&] {
        // The result is ignored on purpose: if four requests never come, the cancel still goes out
        // after the bounded wait, the run ends, and the count below reports the failure.
        wait_for_requests(paths, 4);
        rig_.context.cancel_requested.set();
    });
    const auto status = run(files);
    // Join before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // std::thread that is still joinable terminates the process.
    canceller.join();

    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "Операция отменена");
    EXPECT_TRUE(status.error().is_cancelled());
    // Still 4 after the run has ended, so the cancelled slots did not pick up any of the six
    // waiting files.
    EXPECT_EQ(requested(paths), 4u);
    const auto events = rig_.take_events();
    EXPECT_EQ(count_of<controller::ui::Cancelled>(events), 1u);
    EXPECT_TRUE(std::holds_alternative<controller::ui::Cancelled>(events.back()));
    EXPECT_EQ(count_of<controller::ui::PatchComplete>(events), 0u);
    EXPECT_EQ(log_texts(events).front(), "Параллельные загрузки: 4");
}

// A transfer that stops mid-body (the server still holds the connection):
// once no byte has come for the quiet time, the run's stats are sent again
// with the speed 0, the file's label and the amounts unchanged.
TEST_F(DownloadRun, SpeedFallsToZeroWhenNoByteArrivesForAWhile) {
    const std::string content(4000, 'q');
    HttpReply trickle = body_reply(content);
    // Chunks of 500 bytes every 40 ms bring 2000 of the 4000 bytes in four pieces; then the server
    // goes silent with the connection open.
    trickle.chunk_size = 500;
    trickle.chunk_interval = 40ms;
    trickle.stall_after = 2000;
    rig_.server.serve("/game/data/slow.bin", trickle);

    // The watcher writes these three variables and the test reads them only after join(), so they
    // need no lock.
    std::vector<controller::UiEvent> seen;
    std::optional<controller::ui::DownloadStats> quiet;
    bool quiet_too_early = false;
    std::thread watcher([&] {
        // The next DownloadStats within `patience`, or nullopt.
        const auto next_stats = [&](std::chrono::milliseconds patience) -> std::optional<controller::ui::DownloadStats> {
            // The patience applies to each wait for an event, not to the whole call, and events of
            // other types are kept in seen for the check on FileFinished.
            while (auto event = rig_.next_event(patience)) {
                seen.push_back(*event);
                if (const auto* stats = std::get_if<controller::ui::DownloadStats>(&*event)) return *stats;
            }
            return std::nullopt;
        };
        const auto is_quiet = [](const controller::ui::DownloadStats& stats) { return stats.stats_text.starts_with("0 B/s"); };
        // Bytes arrive and a speed is shown; on the frozen clock no quiet time passes.
        while (auto stats = next_stats(10s)) {
            if (is_quiet(*stats)) quiet_too_early = true;
            if (!is_quiet(*stats)) break;
        }
        // Every byte before the stall arrives at the same virtual instant, so one step of the quiet
        // time after the last of them the watch reports the speed 0.
        for (int step = 0; step < 50 && !quiet; ++step) {
            rig_.clock.advance(kQuietSpeedAfter);
            while (auto stats = next_stats(500ms)) {
                if (is_quiet(*stats)) {
                    quiet = *stats;
                    break;
                }
            }
        }
        // The server never completes the body, so the cancel is what lets run() return, whether or
        // not the zero speed was seen.
        rig_.context.cancel_requested.set();
    });
    const auto status = run({entry_for("data/slow.bin", content)});
    watcher.join();

    EXPECT_FALSE(quiet_too_early);
    ASSERT_TRUE(quiet.has_value()) << "the speed never fell to 0";
    EXPECT_EQ(quiet->file_label, "data/slow.bin");
    // The total is the full file size: 4000 / 1024 is 3.91 KB after rounding.
    EXPECT_TRUE(quiet->stats_text.ends_with(" / 3.91 KB")) << quiet->stats_text;
    // Only the speed may fall to zero; the received amount that follows it must keep the bytes
    // already downloaded.
    EXPECT_FALSE(quiet->stats_text.starts_with("0 B/s  0 B ")) << quiet->stats_text;
    // Only the stopped transfer's stats were zeroed: no file ended meanwhile.
    EXPECT_EQ(count_of<controller::ui::FileFinished>(seen), 0u);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "Операция отменена");
    EXPECT_TRUE(status.error().is_cancelled());
}

// A server that stops answering mid-body: the file's row falls to 0 B/s once
// its bytes stop, the client's time-out fails the attempt, the status tells
// the wait for the next one (cause, attempt, seconds) and that one resumes.
TEST_F(DownloadRun, StalledServerZeroesTheRowThenTheStatusTellsTheRetry) {
    core::HttpSettings http;
    http.connect_timeout = std::chrono::seconds(5);
    // A short read time-out lets the stalled attempt fail soon enough for the test to reach the
    // retry.
    http.read_timeout = std::chrono::seconds(2);
    rig_.context.http_client = std::make_shared<const core::HttpClient>(http);
    const std::string content = testing::download::sample_content(4000, 3);
    HttpReply stalls = body_reply(content);
    stalls.chunk_size = 500;
    stalls.chunk_interval = 40ms;
    stalls.stall_after = 2000;
    // The first request gets the body that stops after 2000 bytes, the second a body that is not
    // held back.
    rig_.server.serve_sequence("/game/data/pack13.bin", {stalls, body_reply(content)});

    const std::string file_row = "FileProgress: data/pack13.bin '";
    const auto is_zero_row = [&](const std::string& line) {
        return line.starts_with(file_row) && line.find("' '0 B/s' ") != std::string::npos;
    };
    const auto is_retry_wait = [](const std::string& line) {
        return line.starts_with("Status: __qxi18n:launcherRetryWaitStatus");
    };
    std::vector<std::string> lines;
    std::thread watcher([&] {
        bool waiting_for_retry = false;
        // Gives up when 20 seconds pass without an event, so the watcher thread ends even if the
        // run never sends a closing event.
        while (auto event = rig_.next_event(20s)) {
            // The status as sent: the wait is read from its marked values below.
            const auto* status_event = std::get_if<controller::ui::Status>(&*event);
            const std::string line = status_event ? "Status: " + status_event->text : event_line(*event);
            lines.push_back(line);
            if (line == "PatchComplete" || line == "Cancelled") return;
            // Once set, the flag stays set: the clock is no longer advanced for rows of the second
            // attempt, which is expected to finish normally.
            waiting_for_retry = waiting_for_retry || is_retry_wait(line);
            // On the frozen clock the quiet time passes only when the test says so. How many bytes
            // the last row before the stall shows depends on how the chunks met the reports, so
            // the time passes after every row that showed a speed.
            if (!waiting_for_retry && line.starts_with(file_row) && !is_zero_row(line)) {
                rig_.clock.advance(kQuietSpeedAfter);
            }
        }
    });
    const auto status = run({entry_for("data/pack13.bin", content)});
    watcher.join();

    ASSERT_TRUE(status) << status.error().chain();
    EXPECT_EQ(read_file_text(rig_.game() / "data" / "pack13.bin"), content);
    // Returns an index into lines, or lines.size() when nothing matches, which the ASSERT_LT below
    // relies on before lines[wait] is read.
    const auto position = [&](const auto& pred) {
        return std::find_if(lines.begin(), lines.end(), pred) - lines.begin();
    };
    const auto wait = position(is_retry_wait);
    const auto finished = position([](const std::string& l) { return l == "FileFinished: data/pack13.bin"; });
    ASSERT_LT(wait, static_cast<long>(lines.size())) << ::testing::PrintToString(lines);
    // The row the player saw while the attempt waited out its time-out.
    const auto last_row_before_wait = std::find_if(lines.rend() - wait, lines.rend(), [&](const std::string& l) {
        return l.starts_with(file_row);
    });
    ASSERT_NE(last_row_before_wait, lines.rend()) << ::testing::PrintToString(lines);
    EXPECT_TRUE(is_zero_row(*last_row_before_wait)) << ::testing::PrintToString(lines);
    EXPECT_LT(wait, finished);
    // read_marked_text needs the bare text, so the "Status: " prefix that the watcher added is cut
    // off first.
    const auto marked = settings::read_marked_text(lines[wait].substr(std::string("Status: ").size()));
    ASSERT_TRUE(marked);
    std::map<std::string, std::string> values(marked->values.begin(), marked->values.end());
    EXPECT_EQ(values.size(), 5u);
    EXPECT_EQ(values["path"], "data/pack13.bin");
    // The first of eight attempts has failed and the next one follows after one second.
    EXPECT_EQ(values["attempt"], "1");
    EXPECT_EQ(values["limit"], "8");
    EXPECT_EQ(values["seconds"], "1");
    EXPECT_THAT(values["error"], ::testing::HasSubstr("timed out"));
    // Element 1 is the second request. It asks for the bytes from offset 2000, just past those
    // received before the stall, which shows that the partial download was kept and continued.
    EXPECT_EQ(rig_.server.requests("/game/data/pack13.bin").at(1).header("Range").value_or(""), "bytes=2000-");
}

// The task meets the flag at the start of its next attempt and ends first.
TEST_F(DownloadRun, CancelSeenByTheTaskStillSendsExactlyOneCancelled) {
    rig_.server.serve("/game/data/x.bin", body_reply("", 503));
    // The first back-off sleep raises the flag, so the cancel falls between two attempts and the
    // task itself is the one to notice it, not a transfer in progress.
    rig_.clock.on_sleep([&](std::size_t) { rig_.context.cancel_requested.set(); });
    write_file(rig_.game() / "data" / "x.bin.download", "part");

    const auto status = run({entry_for("data/x.bin", "content")});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "Операция отменена");
    EXPECT_TRUE(status.error().is_cancelled());
    const auto events = rig_.take_events();
    // The task and the run can both learn of the cancel, yet a single Cancelled may be sent, and
    // it must be the last event.
    EXPECT_EQ(count_of<controller::ui::Cancelled>(events), 1u);
    EXPECT_TRUE(std::holds_alternative<controller::ui::Cancelled>(events.back()));
    // The listing must be empty after the cancel, the part file written above included.
    EXPECT_THAT(rig_.game_files(), IsEmpty());
}

}  // namespace
}  // namespace vesnor::files
