/*
 * Installs manifest entries one at a time through install_file_task, from a fixture HTTP server or
 * a local folder, and compares the outcome with what it leaves behind: files in the game folder,
 * requests seen by the server, events sent, byte counts and waits asked of the manual clock. The
 * fixture holds one InstallRun that its tests may change between installs, so progress, the
 * finished-file counter and the folder memory carry over from one install to the next within a
 * test. A test prepares the source first, then installs, then reads the results; reading events
 * empties their channel. A few tests stand apart from the fixture: they call the path comparison
 * or the self-replacement directly, or start a real child process.
 */
#include "files/download/install.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/hash_file.hpp"
#include "base/text.hpp"
#include "platform/exe_replace.hpp"
#include "support/child_process.hpp"
#include "support/system_facts.hpp"
#include "controller/file_jobs.hpp"
#include "settings/i18n_launcher.hpp"
#include "files/download/install_fixture.hpp"
#include "files/verify.hpp"

namespace vesnor::files {
namespace {

using namespace install_test;
using namespace std::chrono_literals;
using testing::download::read_file_text;
using testing::download::write_file;
using testing::download::zstd_frame;
using testsupport::body_reply;
using testsupport::HttpReply;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One per-file task of a run of `files_total` files, driven by hand.
class InstallTask : public ::testing::Test {
protected:
    // Wires the run to the rig instead of giving it state of its own, so that a test can steer a
    // task through rig_ and read back what it did.
    InstallTask() {
        run_->client = rig_.context.http_client;
        // The reporter's language is English, so Status events are expected in English, while
        // log_texts() renders Log events in Russian. "Test CDN" is the server name that the
        // expected FileStarted and Status texts show.
        run_->report = controller::ui_reporter(rig_.context.ui_events, {"en", "Test CDN"});
        run_->update_source = rig_.context.job_update_source;
        // A test may set the flag on the context after this constructor has run, so the run has to
        // share that flag and not just take its present value.
        run_->cancel = rig_.context.cancel_requested;
        // The same object is held twice: the task counts into run_->progress and the tests read
        // progress_. Replacing one without the other would leave the tests reading stale numbers.
        run_->progress = progress_;
        // With files_total set to 1 below, the first finished file is reported as "1/1". A test
        // that installs more files in one run goes past that total and so doesn't check the count.
        run_->completed_files = std::make_shared<std::atomic<std::uint32_t>>(0);
        run_->game_folder = rig_.game();
        run_->files_total = 1;
        run_->clock = &rig_.clock;
        // With no executable known, is_running_launcher() answers false, so targets take the
        // ordinary way into place. The launcher test sets this field itself.
        run_->executable = std::nullopt;
        progress_->start_time = std::chrono::steady_clock::now();
    }

    // Runs one task to its end on a runtime of its own. The spawned lambda holds entry and run by
    // reference, which is sound because join() returns before either goes out of scope; by then
    // the files, events and counters are ready to be checked.
    InstallOutcome install(const shared::FileEntry& entry) {
        // Added, not assigned, because several tests install more than one entry against the same
        // progress object.
        progress_->total_bytes += shared::download_size(entry);
        base::rt::Runtime runtime;
        std::shared_ptr<const InstallRun> run = run_;
        auto task = runtime.spawn([&] { return install_file_task(entry, settings::ClientKind::Interlude, run); });
        auto joined = task.join();
        EXPECT_TRUE(joined.ok());
        // A failed join has already failed the test through the EXPECT above. The Fatal outcome
        // gives the function a value to return, and it differs from the outcomes that callers
        // compare with.
        return joined ? std::move(*joined) : InstallOutcome{InstallOutcome::Fatal{base::Error("no outcome")}};
    }

    // A local update folder under the test folder, made the source.
    fs::path use_local_source() {
        // Files to install belong under the "game" sub-folder, while the source is the folder
        // above it, which is also what the caller gets back. Setting the source this late works
        // because the run and the context hold the same shared text.
        const fs::path folder = rig_.root() / "source";
        fs::create_directories(folder / "game");
        rig_.set_source(folder.string());
        return folder;
    }

    // Picks the log lines that announce a numbered attempt with a wait. The search text is Russian
    // because log_texts() renders in Russian whatever the reporter's language; the line for a
    // digest mismatch has no attempt number and is not picked.
    std::vector<std::string> retry_lines(const std::vector<controller::UiEvent>& events) {
        std::vector<std::string> out;
        for (const auto& text : log_texts(events)) {
            if (text.find(". Попытка ") != std::string::npos) out.push_back(text);
        }
        return out;
    }

    // Declared first, so it is built before the constructor body uses it and destroyed after run_,
    // which keeps a raw pointer to the rig's clock.
    DownloadRig rig_;
    std::shared_ptr<DownloadProgress> progress_ = std::make_shared<DownloadProgress>();
    std::shared_ptr<InstallRun> run_ = std::make_shared<InstallRun>();
};

// ---------------------------------------------------------------- running launcher test

TEST(RunningLauncher, ComparesCanonicalPathsElseLowerCasedTexts) {
    testing::TempDir dir;
    write_file(dir.path() / "bin" / "Launcher", "exe");
    write_file(dir.path() / "bin" / "Other", "other");
    // Gives the same file a second path through a linked folder. The two texts differ, so a match
    // can come only from resolving the paths.
    fs::create_symlink(dir.path() / "bin", dir.path() / "link");

    const fs::path exe = dir.path() / "bin" / "Launcher";
    EXPECT_TRUE(is_running_launcher(dir.path() / "bin" / "." / "Launcher", exe));
    EXPECT_TRUE(is_running_launcher(dir.path() / "link" / "Launcher", exe));
    EXPECT_FALSE(is_running_launcher(dir.path() / "bin" / "Other", exe));
    // An unknown executable matches nothing, not even a path that exists.
    EXPECT_FALSE(is_running_launcher(exe, std::nullopt));
    // Without a canonical form (nothing there yet) the texts decide, ignoring case.
    EXPECT_TRUE(is_running_launcher(dir.path() / "NEW" / "Löader", dir.path() / "new" / "lÖader"));
    // Neither path exists here, so the lower-cased texts are compared and differ in their last
    // letter. The pair before it differs in case outside ASCII too (ö and Ö), so lowering ASCII
    // letters alone would not be enough.
    EXPECT_FALSE(is_running_launcher(dir.path() / "new" / "a", dir.path() / "new" / "b"));
}

// ---------------------------------------------------------------- remote source

TEST_F(InstallTask, MissingCompressedFormFallsBackToThePlainFileWithinTheAttempt) {
    const std::string content = "plain file content";
    shared::FileEntry entry = entry_for("data/file.bin", content);
    entry.compressed = true;
    entry.compressed_size = 999;
    rig_.server.serve("/game/data/file.bin", body_reply(content));  // the ".zst" address answers 404

    const auto outcome = install(entry);
    EXPECT_EQ(outcome, (InstallOutcome{InstallOutcome::Done{"data/file.bin"}}));
    EXPECT_EQ(read_file_text(rig_.game() / "data" / "file.bin"), content);
    EXPECT_THAT(rig_.game_files(), ElementsAre("data/file.bin"));
    // One request for the compressed name and no sleep place the fall-back inside the first
    // attempt: a second attempt would have been preceded by a wait.
    EXPECT_EQ(rig_.server.request_count("/game/data/file.bin.zst"), 1u);
    EXPECT_THAT(rig_.clock.sleeps(), IsEmpty());

    const auto events = rig_.take_events();
    EXPECT_THAT(log_texts(events), ElementsAre("Сжатый файл не найден, используем обычный: data/file.bin"));
    // A lower bound, since the number of events between start and end is left open. The checks
    // below take two from the front and two from the back, so they hold however many lie between.
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(event_line(events[0]), "FileStarted: data/file.bin @ Test CDN");
    EXPECT_EQ(event_line(events[1]), "Status: Downloading and unpacking from Test CDN: data/file.bin...");
    EXPECT_EQ(event_line(events[events.size() - 2]), "FileFinished: data/file.bin");
    EXPECT_EQ(event_line(events.back()), "FilesCount: 1/1");
}

// The override already names a compressed blob, so its address must be used without a second
// ".zst", although the entry is marked compressed.
TEST_F(InstallTask, CompressedFormIsUnpackedAndAnOverrideEndingInZstIsRequestedAsItStands) {
    const std::string content = testing::download::sample_content(300'000);
    const std::string packed = zstd_frame(content);
    shared::FileEntry entry = entry_for("system/Engine.dll", content, false);
    entry.compressed = true;
    entry.compressed_size = packed.size();
    // The two trailing spaces have to be dropped before the request; the server is asked for the
    // name without them.
    entry.url_override = rig_.server.url("/blobs/engine.zst") + "  ";
    rig_.server.serve("/blobs/engine.zst", body_reply(packed));

    EXPECT_EQ(install(entry), (InstallOutcome{InstallOutcome::Done{"system/Engine.dll"}}));
    EXPECT_EQ(read_file_text(rig_.game() / "system" / "Engine.dll"), content);
    EXPECT_THAT(rig_.game_files(), ElementsAre("system/Engine.dll"));
    EXPECT_EQ(rig_.server.request_count("/blobs/engine.zst"), 1u);
    EXPECT_EQ(rig_.server.request_count("/blobs/engine.zst.zst"), 0u);
    // Progress counts the bytes transferred, which is the packed size, not the 300,000 bytes
    // written after unpacking.
    EXPECT_EQ(progress_->downloaded(), packed.size());
}

// Here the body starts like a zstd frame and has the announced length, so the failure shows up
// while decoding and not in an earlier check.
TEST_F(InstallTask, CompressedBodyThatDoesNotDecodeIsReplacedByThePlainForm) {
    const std::string content = "the real content";
    // The frame magic followed by bytes that are no frame.
    const std::string broken = std::string("\x28\xB5\x2F\xFD", 4) + std::string(20, '\x7f');
    shared::FileEntry entry = entry_for("data/file.bin", content);
    entry.compressed = true;
    // 4 bytes of magic and 20 of filler make 24, the size the entry announces, so a length check
    // has nothing to object to.
    entry.compressed_size = broken.size();
    rig_.server.serve("/game/data/file.bin.zst", body_reply(broken));
    rig_.server.serve("/game/data/file.bin", body_reply(content));

    EXPECT_EQ(install(entry), (InstallOutcome{InstallOutcome::Done{"data/file.bin"}}));
    EXPECT_EQ(read_file_text(rig_.game() / "data" / "file.bin"), content);
    EXPECT_THAT(rig_.game_files(), ElementsAre("data/file.bin"));
    // Going over to the plain form costs no wait, as it belongs to the same attempt.
    EXPECT_THAT(rig_.clock.sleeps(), IsEmpty());
    const auto logs = log_texts(rig_.take_events());
    ASSERT_EQ(logs.size(), 1u);
    // The decoder's own reason stands in the middle of the message and is left unchecked; the
    // start and the end are compared instead.
    EXPECT_TRUE(base::text::starts_with(logs[0], "Файл «data/file.bin» на CDN не является валидным zstd (Ошибка распаковки Zstd: "))
        << logs[0];
    EXPECT_TRUE(base::text::ends_with(logs[0], "), пробуем версию без .zst…")) << logs[0];
}

// The page has no zstd magic at its start, so it is turned down with a message of its own and not
// with a decoding error as in the test before.
TEST_F(InstallTask, HtmlPageUnderTheZstNameIsRejectedAndThePlainFormFetched) {
    const std::string content = "plain bytes of the file";
    const std::string page = "<!DOCTYPE html><html><body>stale CDN page</body></html>";
    shared::FileEntry entry = entry_for("data/page.bin", content);
    entry.compressed = true;
    // The announced size equals the page's length, which leaves the content as the sole ground for
    // rejection.
    entry.compressed_size = page.size();
    rig_.server.serve("/game/data/page.bin.zst", body_reply(page));
    rig_.server.serve("/game/data/page.bin", body_reply(content));

    EXPECT_EQ(install(entry), (InstallOutcome{InstallOutcome::Done{"data/page.bin"}}));
    EXPECT_EQ(read_file_text(rig_.game() / "data" / "page.bin"), content);
    EXPECT_THAT(rig_.game_files(), ElementsAre("data/page.bin"));
    EXPECT_THAT(rig_.clock.sleeps(), IsEmpty());
    EXPECT_THAT(log_texts(rig_.take_events()),
                ElementsAre("Файл «data/page.bin» на CDN не является валидным zstd (Скачанный файл не является zstd "
                            "(возможно устаревший кэш CDN, повтор…)), пробуем версию без .zst…"));
}

// A body of the wrong length could be taken for a broken transfer and be retried or resumed. When
// it is a page and not zstd, that must not happen: the plain form follows at once.
TEST_F(InstallTask, HtmlPageOfAnotherLengthUnderTheZstNameGivesThePlainFormAtOnce) {
    const std::string content = "plain bytes of the file";
    const std::string page = "<!DOCTYPE html><html><body>stale CDN page, longer than the packed file</body></html>";
    for (const bool shorter : {true, false}) {
        SCOPED_TRACE(shorter ? "page shorter than expected" : "page longer than expected");
        const std::string name = shorter ? "short" : "long";
        shared::FileEntry entry = entry_for("data/" + name + ".bin", content);
        entry.compressed = true;
        // The page is 84 bytes long, so the entry announces 584 bytes in the first pass and 64 in
        // the second: once too little arrives, once too much.
        entry.compressed_size = shorter ? page.size() + 500 : page.size() - 20;
        rig_.server.serve("/game/data/" + name + ".bin.zst", body_reply(page));
        rig_.server.serve("/game/data/" + name + ".bin", body_reply(content));

        EXPECT_EQ(install(entry), (InstallOutcome{InstallOutcome::Done{entry.path}}));
        EXPECT_EQ(read_file_text(rig_.game() / "data" / (name + ".bin")), content);
        // One request for the compressed form and one for the plain form: the wrong length led
        // neither to a resume nor to a repeat.
        EXPECT_EQ(rig_.server.request_count("/game/data/" + name + ".bin.zst"), 1u);
        EXPECT_EQ(rig_.server.request_count("/game/data/" + name + ".bin"), 1u);
        EXPECT_THAT(rig_.clock.sleeps(), IsEmpty());
        // Taking the events empties the channel, so the second pass sees its own line and not the
        // first pass's as well.
        EXPECT_THAT(log_texts(rig_.take_events()),
                    ElementsAre("Файл «" + entry.path +
                                "» на CDN не является валидным zstd (Скачанный файл не является zstd "
                                "(возможно устаревший кэш CDN, повтор…)), пробуем версию без .zst…"));
    }
    // game_files() sorts its result, so "long" comes first although "short" was installed first.
    EXPECT_THAT(rig_.game_files(), ElementsAre("data/long.bin", "data/short.bin"));
}

TEST_F(InstallTask, FailingTransferIsRetriedSevenTimesWithBackOffThenFails) {
    const std::string content = "never served";
    shared::FileEntry entry = entry_for("maps/a.map", content);
    rig_.server.serve("/game/maps/a.map", body_reply("oops", 500));
    // A temporary left by an earlier run lies at the target's temporary name, so the empty folder
    // checked at the end covers leftovers as well as what this run wrote.
    write_file(rig_.game() / "maps" / "a.map.download", "partial");

    const auto outcome = install(entry);
    // The outcome keeps the whole entry and the error as a marked notice, not as translated text;
    // the log lines below show the same error in Russian.
    EXPECT_EQ(outcome, (InstallOutcome{InstallOutcome::Failed{entry, base::notice_text("httpDownloadStatus", {{"status", "500"}})}}));
    // The first attempt and seven retries make eight requests.
    EXPECT_EQ(rig_.server.request_count("/game/maps/a.map"), 8u);
    // Seven lines for eight attempts: the last failure has no attempt after it and becomes the
    // Failed outcome. The wait doubles from one second until 16 would become 32, where the limit
    // of 30 seconds takes over.
    EXPECT_THAT(retry_lines(rig_.take_events()),
                ElementsAre("Ошибка maps/a.map: HTTP 500 при загрузке файла. Попытка 1/8, повтор через 1.0s",
                            "Ошибка maps/a.map: HTTP 500 при загрузке файла. Попытка 2/8, повтор через 2.0s",
                            "Ошибка maps/a.map: HTTP 500 при загрузке файла. Попытка 3/8, повтор через 4.0s",
                            "Ошибка maps/a.map: HTTP 500 при загрузке файла. Попытка 4/8, повтор через 8.0s",
                            "Ошибка maps/a.map: HTTP 500 при загрузке файла. Попытка 5/8, повтор через 16.0s",
                            "Ошибка maps/a.map: HTTP 500 при загрузке файла. Попытка 6/8, повтор через 30.0s",
                            "Ошибка maps/a.map: HTTP 500 при загрузке файла. Попытка 7/8, повтор через 30.0s"));
    // The waits come to 91 seconds, which pass on the manual clock alone. Whole seconds can be
    // expected because the rig's start time makes the random factor exactly 1.
    EXPECT_THAT(rig_.clock.sleeps(), ElementsAre(1s, 2s, 4s, 8s, 16s, 30s, 30s));
    EXPECT_THAT(rig_.game_files(), IsEmpty()) << "temporary files are removed after the last attempt";
}

TEST_F(InstallTask, InterruptedTransferResumesInTheNextAttempt) {
    const std::string content = testing::download::sample_content(200'000, 7);
    shared::FileEntry entry = entry_for("data/big.bin", content);
    HttpReply cut = body_reply(content);
    // The first reply stops after 50,000 of the 200,000 bytes, and these stay in the temporary
    // file for the next attempt.
    cut.cut_after = 50'000;
    rig_.server.serve_sequence("/game/data/big.bin", {cut, body_reply(content)});

    EXPECT_EQ(install(entry), (InstallOutcome{InstallOutcome::Done{"data/big.bin"}}));
    EXPECT_EQ(read_file_text(rig_.game() / "data" / "big.bin"), content);
    const auto requests = rig_.server.requests("/game/data/big.bin");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("Range"));
    // Byte positions count from zero, so with bytes 0 to 49,999 on disk the request continues at
    // 50,000. The first request had nothing to continue and carried no Range header.
    EXPECT_EQ(requests[1].header("Range").value_or(""), "bytes=50000-");
    EXPECT_EQ(retry_lines(rig_.take_events()).size(), 1u);
    // The failed attempt's bytes were taken back; the resumed one counts the kept part again.
    EXPECT_EQ(progress_->downloaded(), content.size());
}

// While an attempt waits to retry, the bytes it left at its temporary stay counted:
// the amount shown never falls below what is on disk, and the run ends at the file's size.
TEST_F(InstallTask, BytesLeftOnDiskStayCountedWhileTheNextAttemptWaits) {
    const std::string content = testing::download::sample_content(200'000, 11);
    HttpReply cut = body_reply(content);
    cut.cut_after = 50'000;
    HttpReply refused = body_reply("busy", 503);
    struct Case {
        const char* name;
        std::vector<HttpReply> replies;
        std::vector<std::uint64_t> counted_while_waiting;
    };
    // The last list holds the count expected during each wait. A refused request adds nothing, so
    // the second case stays at 50,000. A cut counts the bytes of its own reply: in the third case
    // the resumed reply sends another 50,000 from offset 50,000, so 100,000 are on disk at the
    // second wait.
    const std::vector<Case> cases = {
        {"cut, then resumed", {cut, body_reply(content)}, {50'000}},
        {"cut, refused, then resumed", {cut, refused, body_reply(content)}, {50'000, 50'000}},
        {"cut twice, the second time further on", {cut, cut, body_reply(content)}, {50'000, 100'000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index names the file, giving data/0.bin to data/2.bin, so no case meets the
        // target, temporary or reply sequence of another.
        const std::string path = std::string("data/") + std::to_string(&c - cases.data()) + ".bin";
        rig_.server.serve_sequence("/game/" + path, c.replies);
        // A new progress object lets the count start from zero for this case. It has to go into
        // the run as well, since the task counts into that one.
        progress_ = std::make_shared<DownloadProgress>();
        run_->progress = progress_;
        progress_->start_time = std::chrono::steady_clock::now();
        std::vector<std::uint64_t> seen;
        // The clock keeps its list of sleeps across cases, so the waits of this case are found as
        // a difference.
        const std::size_t sleeps_before = rig_.clock.sleeps().size();
        // The hook runs when the task asks to sleep, between two attempts, and so records the
        // count just as it stands during the wait. It holds seen by reference and is therefore
        // taken off before the loop body ends.
        rig_.clock.on_sleep([&](std::size_t) { seen.push_back(progress_->downloaded()); });

        EXPECT_EQ(install(entry_for(path, content)), (InstallOutcome{InstallOutcome::Done{path}}));
        rig_.clock.on_sleep(nullptr);
        EXPECT_EQ(rig_.clock.sleeps().size() - sleeps_before, c.counted_while_waiting.size());
        EXPECT_EQ(seen, c.counted_while_waiting);
        // The kept bytes must not be counted a second time when the transfer resumes, or the sum
        // would exceed the 200,000 bytes of the file.
        EXPECT_EQ(progress_->downloaded(), content.size());
    }
}

// ---------------------------------------------------------------- digest

TEST_F(InstallTask, DigestMismatchIsRetriedWithoutRetryLinesAndTakesItsBytesBack) {
    // A wrong digest uses up the same eight attempts and the same waits as a failed transfer, but
    // is logged in another form and discards what it fetched.
    const fs::path source = use_local_source();
    write_file(source / "game" / "data" / "x.bin", "unexpected bytes");
    shared::FileEntry entry = entry_for("data/x.bin", "expected bytes");
    // "unexpected bytes" has 16 characters and "expected bytes" has 14. Setting the size to that
    // of the file served leaves the digest as the one thing that doesn't match.
    entry.size = 16;

    const auto outcome = install(entry);
    EXPECT_EQ(outcome, (InstallOutcome{InstallOutcome::Failed{entry, "ошибка хеша (SHA256) после 8 попыток"}}));
    const auto events = rig_.take_events();
    // Eight lines here against seven for a failing transfer: a mismatch is logged when it is
    // found, on the last attempt too.
    EXPECT_THAT(log_texts(events), ElementsAreArray(std::vector<std::string>(8, "Ошибка хеша data/x.bin: повтор...")));
    EXPECT_THAT(rig_.clock.sleeps(), ElementsAre(1s, 2s, 4s, 8s, 16s, 30s, 30s));
    // Content with a wrong digest can't be continued, so its bytes are taken off the count after
    // each of the eight attempts and nothing remains at the end.
    EXPECT_EQ(progress_->downloaded(), 0u);
    EXPECT_THAT(rig_.game_files(), IsEmpty());
}

TEST_F(InstallTask, DigestsAreComparedExactly) {
    struct Case {
        const char* name;
        std::optional<std::string> blake3;
        std::string sha256;
        bool installs;
    };
    const std::string content = "digest me";
    const Case cases[] = {
        {"blake3", base::hash::blake3_hex(content), "", true},
        {"empty blake3 falls back to sha256", std::string(), base::hash::sha256_hex(content), true},
        {"upper-case hex never matches", base::text::to_upper(base::hash::blake3_hex(content)), "", false},
        {"no digest at all never matches", std::nullopt, "", false},
    };
    const fs::path source = use_local_source();
    write_file(source / "game" / "d.bin", content);
    for (const auto& c : cases) {
        shared::FileEntry entry;
        entry.path = "d.bin";
        // The size is right in all four cases, so a refusal comes from the digest and not from a
        // length check.
        entry.size = content.size();
        entry.blake3 = c.blake3;
        entry.sha256 = c.sha256;
        const auto outcome = install(entry);
        // The outcome's kind is compared, not its text, so one line serves both accepted and
        // refused digests. A refused one runs through its waits on the manual clock.
        EXPECT_EQ(std::holds_alternative<InstallOutcome::Done>(outcome.value), c.installs) << c.name;
        std::error_code ec;
        // Clears the target for the next case. After a refused digest there may be nothing to
        // remove, and the error code overload keeps a failure here from throwing.
        fs::remove(rig_.game() / "d.bin", ec);
    }
}

// ---------------------------------------------------------------- local folder

TEST_F(InstallTask, LocalFolderPrefersTheZstSiblingOfACompressedEntry) {
    const fs::path source = use_local_source();
    const std::string content = testing::download::sample_content(40'000, 3);
    // A wrong choice would be noticed: this copy doesn't match the digest of a.dll, so taking it
    // would fail the attempt and cause a wait. The good content is in the .zst beside it.
    write_file(source / "game" / "sys" / "a.dll", "stale plain copy");
    write_file(source / "game" / "sys" / "a.dll.zst", zstd_frame(content));
    // b.dll has no .zst beside it, so the plain file is used although its entry is marked
    // compressed.
    write_file(source / "game" / "sys" / "b.dll", content);

    shared::FileEntry a = entry_for("sys/a.dll", content);
    a.compressed = true;
    // A manifest path may use a backslash. The outcome gives it back as written, while the file
    // lands in the "sys" folder under its own name.
    shared::FileEntry b = entry_for("sys\\b.dll", content);
    b.compressed = true;
    EXPECT_EQ(install(a), (InstallOutcome{InstallOutcome::Done{"sys/a.dll"}}));
    EXPECT_EQ(install(b), (InstallOutcome{InstallOutcome::Done{"sys\\b.dll"}}));
    EXPECT_EQ(read_file_text(rig_.game() / "sys" / "a.dll"), content);
    EXPECT_EQ(read_file_text(rig_.game() / "sys" / "b.dll"), content);
    EXPECT_THAT(rig_.game_files(), ElementsAre("sys/a.dll", "sys/b.dll"));
    // No wait means that both files were right at the first attempt.
    EXPECT_THAT(rig_.clock.sleeps(), IsEmpty());
}

// The source holds no plain c.dat, so turning to the plain form can't save the first attempt. The
// second one succeeds because it reads the source anew and doesn't reuse the bad copy.
TEST_F(InstallTask, LocalZstThatIsNoZstdFailsTheAttemptAndIsCopiedAgain) {
    const fs::path source = use_local_source();
    const std::string content = "local content";
    const fs::path packed = source / "game" / "c.dat.zst";
    write_file(packed, "<html>");
    shared::FileEntry entry = entry_for("c.dat", content);
    entry.compressed = true;
    // Puts a proper frame in place of the six bytes of "<html>" during the wait, after the first
    // attempt has failed and before the second reads the file.
    rig_.clock.on_sleep([&](std::size_t) { write_file(packed, zstd_frame(content)); });

    EXPECT_EQ(install(entry), (InstallOutcome{InstallOutcome::Done{"c.dat"}}));
    EXPECT_EQ(read_file_text(rig_.game() / "c.dat"), content);
    EXPECT_THAT(
        log_texts(rig_.take_events()),
        ElementsAre("Файл «c.dat» на CDN не является валидным zstd (файл не является zstd (6 байт, загрузите заново)), "
                    "пробуем версию без .zst…",
                    "Ошибка c.dat: файл «c.dat» не является валидным zstd: файл не является zstd (6 байт, загрузите "
                    "заново). Попытка 1/8, повтор через 1.0s"));
}

// ---------------------------------------------------------------- chunked files

TEST_F(InstallTask, UncompressedEntryWithChunksKeepsItsBlobApartFromTheOutput) {
    const std::string content = testing::download::sample_content(10'000, 5);
    const std::string blob = zstd_frame(content);
    const std::string digest = base::hash::blake3_hex(content);
    rig_.server.serve("/cas/" + digest.substr(0, 2) + "/" + digest + ".zst", body_reply(blob));
    shared::FileEntry entry = entry_for("data/chunked.bin", content);
    // A chunk carries the digest of its unpacked content, the address of its packed blob and the
    // blob's packed size. Giving the unpacked size, 10,000, would describe a different transfer.
    entry.cas_chunks.push_back({digest, rig_.server.url("/cas/" + digest.substr(0, 2) + "/" + digest + ".zst"),
                                blob.size()});

    EXPECT_EQ(install(entry), (InstallOutcome{InstallOutcome::Done{"data/chunked.bin"}}));
    EXPECT_EQ(read_file_text(rig_.game() / "data" / "chunked.bin"), content);
    // Neither the blob nor a temporary output remains beside the finished file.
    EXPECT_THAT(rig_.game_files(), ElementsAre("data/chunked.bin"));
}

// A one-chunk file is checked by the hash its decoding computed: the chunk's
// blob resumes across attempts like any transfer, a manifest digest that
// differs from the chunk's still fails the check, and an entry checked by
// SHA-256 is hashed from the file as before.
TEST_F(InstallTask, OneChunkFileResumesItsBlobAndIsCheckedAgainstTheManifestDigest) {
    const std::string content = testing::download::sample_content(300'000, 11);
    const std::string blob = zstd_frame(content);
    const std::string digest = base::hash::blake3_hex(content);
    const std::string blob_path = "/cas/" + digest.substr(0, 2) + "/" + digest + ".zst";
    HttpReply cut = body_reply(blob);
    // The first reply ends after a third of the packed blob. The cut and the Range header below
    // are measured in packed bytes, not in bytes of content.
    cut.cut_after = blob.size() / 3;
    rig_.server.serve_sequence(blob_path, {cut, body_reply(blob)});
    const shared::CasChunk chunk{digest, rig_.server.url(blob_path), blob.size()};

    shared::FileEntry entry = entry_for("data/one.bin", content);
    entry.compressed = true;
    entry.cas_chunks.push_back(chunk);
    EXPECT_EQ(install(entry), (InstallOutcome{InstallOutcome::Done{"data/one.bin"}}));
    EXPECT_EQ(read_file_text(rig_.game() / "data" / "one.bin"), content);
    const auto requests = rig_.server.requests(blob_path);
    ASSERT_EQ(requests.size(), 2u);
    // The second attempt asks for the rest of the blob, starting right after the third that
    // arrived.
    EXPECT_EQ(requests[1].header("Range").value_or(""), "bytes=" + std::to_string(blob.size() / 3) + "-");
    EXPECT_EQ(retry_lines(rig_.take_events()).size(), 1u);
    EXPECT_THAT(rig_.game_files(), ElementsAre("data/one.bin"));

    // The blob is in the store now; a manifest digest other than the chunk's never matches.
    shared::FileEntry wrong = entry_for("data/wrong.bin", content);
    // The chunk itself stays valid and unpacks to what its own digest says. Just the manifest's
    // digest for the whole file differs, so accepting the chunk's check as the file's would let
    // this entry through.
    wrong.blake3 = base::hash::blake3_hex("other content");
    wrong.cas_chunks.push_back(chunk);
    EXPECT_EQ(install(wrong),
              (InstallOutcome{InstallOutcome::Failed{wrong, "ошибка хеша (SHA256) после 8 попыток"}}));
    // The refused file leaves neither a target nor a temporary, and the file installed before it
    // is still there.
    EXPECT_THAT(rig_.game_files(), ElementsAre("data/one.bin"));

    shared::FileEntry by_sha = entry_for("data/sha.bin", content, false);
    by_sha.cas_chunks.push_back(chunk);
    EXPECT_EQ(install(by_sha), (InstallOutcome{InstallOutcome::Done{"data/sha.bin"}}));
    EXPECT_EQ(read_file_text(rig_.game() / "data" / "sha.bin"), content);
    EXPECT_EQ(rig_.server.requests(blob_path).size(), 2u) << "later files take the blob from the store";
}

// Tasks of one run make a folder once; a folder that went away meanwhile fails
// that attempt, is forgotten, and the next attempt makes it again.
TEST_F(InstallTask, FolderMadeByAnEarlierTaskIsMadeAgainAfterItWentAway) {
    // The constructor leaves this field alone, so the test supplies it. Both installs below go
    // through the same run and thus share what is remembered about folders.
    run_->made_folders = std::make_shared<MadeFolders>();
    const std::string a = "first file";
    const std::string b = "second file";
    rig_.server.serve("/game/data/a.bin", body_reply(a));
    rig_.server.serve("/game/data/b.bin", body_reply(b));
    EXPECT_EQ(install(entry_for("data/a.bin", a)), (InstallOutcome{InstallOutcome::Done{"data/a.bin"}}));
    EXPECT_TRUE(run_->made_folders->contains(rig_.game() / "data"));

    // Removes the folder behind the run's back: it is still remembered as made, but is no longer
    // on disk.
    fs::remove_all(rig_.game() / "data");
    (void)rig_.take_events();
    EXPECT_EQ(install(entry_for("data/b.bin", b)), (InstallOutcome{InstallOutcome::Done{"data/b.bin"}}));
    // The events of the first install were drained above, so this line belongs to b.bin: one
    // attempt fails on the missing folder, and the next succeeds.
    EXPECT_EQ(retry_lines(rig_.take_events()).size(), 1u);
    EXPECT_TRUE(run_->made_folders->contains(rig_.game() / "data"));
    EXPECT_EQ(read_file_text(rig_.game() / "data" / "b.bin"), b);
}

// A folder the run made is known to hold nothing of an earlier run, so its
// files are put in place without a look at the target first; a file that is
// there all the same (a second entry of the same name) is still replaced and
// keeps its mode. A folder that was there before may hold a temporary of an
// earlier run, which the first attempt continues.
TEST_F(InstallTask, FolderMadeByTheRunStillReplacesAFileThereAndAnOlderFolderResumes) {
    run_->made_folders = std::make_shared<MadeFolders>();
    // Two entries of the same path but different content: the first request gets "first", the
    // second gets "second".
    rig_.server.serve_sequence("/game/data/a.bin", {body_reply("first"), body_reply("second")});
    EXPECT_EQ(install(entry_for("data/a.bin", "first")), (InstallOutcome{InstallOutcome::Done{"data/a.bin"}}));
    // Made stands for a folder this run created, in contrast to Found further down for one that
    // was there before. The answer decides whether the target's folder may hold something from an
    // earlier run.
    EXPECT_EQ(run_->made_folders->find(rig_.game() / "data"), MadeFolders::Known::Made);
    // Sets a mode that can be recognised afterwards, so the check below can tell a kept mode from
    // a newly given one.
    fs::permissions(rig_.game() / "data" / "a.bin", fs::perms(0750), fs::perm_options::replace);
    EXPECT_EQ(install(entry_for("data/a.bin", "second")), (InstallOutcome{InstallOutcome::Done{"data/a.bin"}}));
    EXPECT_EQ(read_file_text(rig_.game() / "data" / "a.bin"), "second");
    if (testing::os::has_posix_modes()) {
        EXPECT_EQ(fs::status(rig_.game() / "data" / "a.bin").permissions(), fs::perms(0750));
    }

    const std::string content = testing::download::sample_content(30'000, 5);
    // The temporary holds the true first 10,000 bytes of the content. Completed with the remaining
    // 20,000, the file passes its digest check; other bytes would spoil it.
    write_file(rig_.game() / "old" / "big.bin.download", content.substr(0, 10'000));
    rig_.server.serve("/game/old/big.bin", body_reply(content));
    EXPECT_EQ(install(entry_for("old/big.bin", content)), (InstallOutcome{InstallOutcome::Done{"old/big.bin"}}));
    EXPECT_EQ(run_->made_folders->find(rig_.game() / "old"), MadeFolders::Known::Found);
    EXPECT_EQ(read_file_text(rig_.game() / "old" / "big.bin"), content);
    const auto requests = rig_.server.requests("/game/old/big.bin");
    // One request, and it already has a Range header: the leftover was continued by the first
    // attempt and not after a failure.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Range").value_or(""), "bytes=10000-");
    EXPECT_THAT(rig_.game_files(), ElementsAre("data/a.bin", "old/big.bin"));
}

// A file of one chunk new to a folder the run made is decoded into a file
// without a name, linked in under its own; one that finds a file there all
// the same (a second entry of the same name) takes the usual way: it replaces
// it and keeps its mode. No temporary stays either way.
TEST_F(InstallTask, OneChunkFileInAFolderTheRunMadeIsLinkedIntoPlace) {
    run_->made_folders = std::make_shared<MadeFolders>();
    // Serves the content as a single blob under its digest and returns an entry for it. The path
    // is the same for both calls, so the second entry meets the file of the first, while differing
    // content gives each its own blob.
    const auto one_chunk_entry = [&](const std::string& content) {
        const std::string blob = zstd_frame(content);
        const std::string digest = base::hash::blake3_hex(content);
        const std::string blob_path = "/cas/" + digest.substr(0, 2) + "/" + digest + ".zst";
        rig_.server.serve(blob_path, body_reply(blob));
        shared::FileEntry entry = entry_for("data/one.bin", content);
        entry.compressed = true;
        entry.cas_chunks.push_back({digest, rig_.server.url(blob_path), blob.size()});
        return entry;
    };
    const std::string first = testing::download::sample_content(5'000, 21);
    EXPECT_EQ(install(one_chunk_entry(first)), (InstallOutcome{InstallOutcome::Done{"data/one.bin"}}));
    EXPECT_EQ(read_file_text(rig_.game() / "data" / "one.bin"), first);
    // Lists the folder right after the first install, before the second could tidy anything up, so
    // a temporary left by the nameless way would show here.
    EXPECT_THAT(rig_.game_files(), ElementsAre("data/one.bin"));

    fs::permissions(rig_.game() / "data" / "one.bin", fs::perms(0750), fs::perm_options::replace);
    const std::string second = testing::download::sample_content(7'000, 22);
    EXPECT_EQ(install(one_chunk_entry(second)), (InstallOutcome{InstallOutcome::Done{"data/one.bin"}}));
    EXPECT_EQ(read_file_text(rig_.game() / "data" / "one.bin"), second);
    // The mode is compared where the system has POSIX modes; elsewhere the content and the file
    // list carry the test.
    if (testing::os::has_posix_modes()) {
        EXPECT_EQ(fs::status(rig_.game() / "data" / "one.bin").permissions(), fs::perms(0750));
    }
    EXPECT_THAT(rig_.game_files(), ElementsAre("data/one.bin"));
}

// On a read-only disk every attempt fails with the system's reason, and each
// wait for the next attempt says it in the status: a folder still to be made
// fails its attempt before anything is fetched (the temporary file's creation
// would only say that the folder is missing), a folder already there refuses
// the temporary file.
TEST_F(InstallTask, ReadOnlyDiskFailsEveryAttemptWithTheSystemsReason) {
    // Has to be made before the folder turns read-only. It is the case of a folder that exists,
    // while "data" is left missing for the other case.
    fs::create_directories(rig_.game() / "maps");
    // The guard has to stay in scope for the whole test, since both cases depend on the folder
    // being read-only.
    const testing::os::ReadOnlyFolder read_only(rig_.game());
    if (!read_only.active()) GTEST_SKIP() << "no read-only bind mount here: " << read_only.reason();
    // The error goes marked to the window; the log reads it in Russian.
    struct Case {
        const char* path;
        std::string error;
        std::string russian;
        // Zero where the attempt ends at making the folder, before anything is requested. Where
        // the folder exists, each attempt sends its request and then fails to create the
        // temporary, which makes kInstallAttemptLimit requests.
        std::size_t requests;
    } cases[] = {
        {"data/pack02.bin",
         base::notice_text("folderCreateFailed",
                     {{"folder", (rig_.game() / "data").string()}, {"error", "Read-only file system (os error 30)"}}),
         "Не удалось создать папку " + (rig_.game() / "data").string() + ": Read-only file system (os error 30)", 0},
        {"maps/pack03.bin", "Read-only file system (os error 30)", "Read-only file system (os error 30)",
         kInstallAttemptLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string content = "pack";
        const shared::FileEntry entry = entry_for(c.path, content);
        rig_.server.serve(std::string("/game/") + c.path, body_reply(content));

        const InstallOutcome outcome = install(entry);
        const auto* failed = std::get_if<InstallOutcome::Failed>(&outcome.value);
        ASSERT_NE(failed, nullptr);
        // The outcome carries the marked text, which the next line renders in Russian. A plain
        // system reason without a mark comes out unchanged, as in the second case.
        EXPECT_EQ(failed->error, c.error);
        EXPECT_EQ(settings::localize_notice("ru", failed->error), c.russian);
        EXPECT_EQ(rig_.server.request_count(std::string("/game/") + c.path), c.requests);
        std::vector<std::string> statuses;
        for (const auto& event : rig_.take_events()) {
            if (const auto* status = std::get_if<controller::ui::Status>(&event)) statuses.push_back(status->text);
        }
        // Each wait, then the next attempt's start.
        std::vector<std::string> expected;
        const char* const seconds[] = {"1", "2", "4", "8", "16", "30", "30"};
        // Runs from 1 to 7 with a limit of 8, so attempt - 1 stays within the seven entries of
        // seconds. A higher limit would need more entries there.
        for (std::uint32_t attempt = 1; attempt < kInstallAttemptLimit; ++attempt) {
            expected.push_back(settings::i18n_marked("launcherRetryWaitStatus", {{"path", entry.path},
                                                                       {"error", c.error},
                                                                       {"attempt", std::to_string(attempt)},
                                                                       {"limit", "8"},
                                                                       {"seconds", seconds[attempt - 1]}}));
            expected.push_back(
                settings::i18n_marked("launcherDownloadingStatus", {{"server", "Test CDN"}, {"path", entry.path}}));
        }
        // The list starts with a wait because the first attempt is not expected to send a status
        // before it fails. Seven waits, each followed by the start of the next attempt, make 14
        // texts in a fixed order.
        EXPECT_THAT(statuses, ElementsAreArray(expected));
    }
}

// ---------------------------------------------------------------- links at temporary names

TEST_F(InstallTask, LinksAtTemporaryNamesAreNeverWrittenThrough) {
    const std::string outside_text = "outside, must stay";
    const std::string content = testing::download::sample_content(20'000, 9);
    const std::string second = testing::download::sample_content(15'000, 4);
    const std::string packed = zstd_frame(content);
    // Serves one part of the content as a packed blob under its digest and returns the chunk that
    // describes it, so that an entry can be put together from several parts.
    const auto chunk_of = [&](const std::string& part) {
        const std::string digest = base::hash::blake3_hex(part);
        const std::string path = "/cas/" + digest.substr(0, 2) + "/" + digest + ".zst";
        const std::string frame = zstd_frame(part);
        rig_.server.serve(path, body_reply(frame));
        return shared::CasChunk{digest, rig_.server.url(path), frame.size()};
    };

    struct Case {
        std::string name;
        std::vector<std::string> links;  // temporary names in the target's folder
    };
    // Each case lists the temporary names at which links are planted before the install: a
    // compressed file has one for the packed data and one for the output, a plain file one, and
    // the chunked file a third for a chunk's unpacked data.
    const std::vector<Case> cases = {
        {"packed.bin", {"packed.bin.download.zst", "packed.bin.download"}},
        {"plain.bin", {"plain.bin.download"}},
        {"chunked.bin", {"chunked.bin.download", "chunked.bin.download.zst", "chunked.bin.download.zst.c1.plain"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shared::FileEntry entry = entry_for("data/" + c.name, content);
        if (c.name == "packed.bin") {
            entry.compressed = true;
            entry.compressed_size = packed.size();
            rig_.server.serve("/game/data/packed.bin.zst", body_reply(packed));
        } else if (c.name == "plain.bin") {
            rig_.server.serve("/game/data/plain.bin", body_reply(content));
        } else {
            // The entry made above covers content alone. The chunked file is 20,000 and 15,000
            // bytes joined, so it needs a new entry with the size and digest of the whole, and its
            // chunks in the order of the content.
            entry = entry_for("data/" + c.name, content + second);
            entry.cas_chunks = {chunk_of(content), chunk_of(second)};
        }
        std::vector<fs::path> outside;
        for (const auto& link : c.links) {
            outside.push_back(rig_.root() / "outside" / link);
            // The link's target exists and has a known text, so writing through the link would
            // change it and be noticed below.
            write_file(outside.back(), outside_text);
            // The folder has to exist before a link can be made in it; for later links and cases
            // the call finds it there and does nothing.
            fs::create_directories(rig_.game() / "data");
            fs::create_symlink(outside.back(), rig_.game() / "data" / link);
        }

        EXPECT_EQ(install(entry), (InstallOutcome{InstallOutcome::Done{entry.path}}));
        EXPECT_EQ(read_file_text(rig_.game() / "data" / c.name), c.name == "chunked.bin" ? content + second : content);
        for (const auto& file : outside) EXPECT_EQ(read_file_text(file), outside_text) << file;
        for (const auto& link : c.links) {
            // is_symlink() looks at the name itself, exists() follows a link. Together they show
            // that the planted link is gone and that no ordinary file has stayed under its name.
            EXPECT_FALSE(fs::is_symlink(rig_.game() / "data" / link)) << link;
            EXPECT_FALSE(fs::exists(rig_.game() / "data" / link)) << link;
        }
    }
    EXPECT_THAT(rig_.game_files(), ElementsAre("data/chunked.bin", "data/packed.bin", "data/plain.bin"));
}

// ---------------------------------------------------------------- start and cancellation

TEST_F(InstallTask, CancelFlagAtAttemptStartEndsTheTaskAndRemovesTemporaryFiles) {
    shared::FileEntry entry = entry_for("a/b.pak", "content");
    // A compressed entry has two temporary names, one for the packed data and one for the output.
    // Both are planted below, and both have to go.
    entry.compressed = true;
    write_file(rig_.game() / "a" / "b.pak.download", "part");
    write_file(rig_.game() / "a" / "b.pak.download.zst", "part");
    // Set before the task starts, so it is found at the start of the first attempt, before a
    // request is made.
    rig_.context.cancel_requested.set();

    // Cancelling ends in Fatal and not in Failed, so it is not mistaken for a file that used up
    // its attempts.
    EXPECT_EQ(install(entry), (InstallOutcome{InstallOutcome::Fatal{base::Error::cancelled("Операция отменена")}}));
    EXPECT_THAT(rig_.game_files(), IsEmpty());
    const auto events = rig_.take_events();
    // The start was announced before the flag was looked at. No status, log line or FileFinished
    // follows it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(event_line(events[0]), "FileStarted: a/b.pak @ Test CDN");
}

TEST_F(InstallTask, PathOutsideTheClientFolderIsFatal) {
    // The path climbs out of the game folder. Trying again can't change that, so the outcome is
    // Fatal, with no failed-after-retries text.
    const auto outcome = install(entry_for("../evil.dll", "x"));
    EXPECT_EQ(outcome, (InstallOutcome{InstallOutcome::Fatal{base::Error("путь выходит за пределы каталога игры")}}));
    EXPECT_EQ(count_of<controller::ui::FileFinished>(rig_.take_events()), 0u);
}

// ---------------------------------------------------------------- putting in place

TEST_F(InstallTask, FileInUseIsReplacedWhileItsReaderKeepsTheOldContent) {
    const fs::path source = use_local_source();
    write_file(source / "game" / "system" / "qx.exe", "new build");
    write_file(rig_.game() / "system" / "qx.exe", "old build");
    // Held as another program holds a file it reads (on Windows sharing its deletion).
    const testing::os::HeldFile reader(rig_.game() / "system" / "qx.exe");
    // The file has to be open before the install begins, or the last check would prove nothing
    // about a reader in progress.
    ASSERT_TRUE(reader.is_open());

    EXPECT_EQ(install(entry_for("system/qx.exe", "new build")), (InstallOutcome{InstallOutcome::Done{"system/qx.exe"}}));
    EXPECT_EQ(read_file_text(rig_.game() / "system" / "qx.exe"), "new build");
    // Read through the handle opened before the install. It still gives the old nine bytes, so the
    // new file took over the name and the old content was not overwritten in place. 16 is just an
    // upper bound for the read.
    EXPECT_EQ(reader.read_start(16), "old build");
}

TEST_F(InstallTask, RunningLauncherIsReplacedBesideItselfKeepingItsMode) {
    const fs::path source = use_local_source();
    const fs::path launcher = rig_.game() / "Launcher";
    write_file(source / "game" / "Launcher", "launcher v2");
    write_file(launcher, "launcher v1");
    fs::permissions(launcher, fs::perms(0750), fs::perm_options::replace);
    // The extra "." makes this text differ from the target's path, so the launcher must be
    // recognised by its resolved path.
    run_->executable = rig_.game() / "." / "Launcher";
    const testing::os::HeldFile running(launcher);
    ASSERT_TRUE(running.is_open());

    EXPECT_EQ(install(entry_for("Launcher", "launcher v2")), (InstallOutcome{InstallOutcome::Done{"Launcher"}}));
    EXPECT_EQ(read_file_text(launcher), "launcher v2");
    if (testing::os::has_posix_modes()) {
        EXPECT_EQ(fs::status(launcher).permissions(), fs::perms(0750));
    }
    std::vector<std::string> left = {"Launcher"};
    // Where the platform moves the replaced executable aside, that file remains in the folder and
    // is expected too. game_files() sorts, so the aside name is expected after "Launcher".
    if (const auto aside = platform::replaced_executable_aside(launcher)) left.push_back(aside->filename().string());
    EXPECT_THAT(rig_.game_files(), ElementsAreArray(left)) << "neither the fetched file nor the sibling stays";
    EXPECT_EQ(running.read_start(16), "launcher v1");
}

TEST(SelfReplace, FailureNamesBothFilesAndKeepsTheFetchedOne) {
    testing::TempDir dir;
    write_file(dir.path() / "new.exe", "new");
    // The folder of the target doesn't exist, so the replacement can't succeed. The two names in
    // the middle are used for the message, the paths around them for the work.
    const auto status = self_replace_running_launcher(dir.path() / "new.exe", "new.exe", "Launcher.exe",
                                                      dir.path() / "missing" / "Launcher.exe");
    ASSERT_FALSE(status);
    // The text is compared up to the colon, because what follows is the system's own reason and
    // differs between systems.
    EXPECT_TRUE(base::text::starts_with(status.error().message(),
                                  "Ошибка самообновления запущенного Launcher.exe (new.exe -> Launcher.exe): "))
        << status.error().message();
    // The fetched file has to survive the failure, or the new version would be lost along with the
    // attempt.
    EXPECT_TRUE(fs::exists(dir.path() / "new.exe"));
}

// A real process whose own executable is one of the files it installs.
TEST(SelfReplace, RunningProgramReplacesItsOwnExecutableAndKeepsRunning) {
    testing::TempDir dir;
    const fs::path client = dir.path() / "client";
    const fs::path launcher = client / "Launcher";
    fs::create_directories(client);
    // The child runs from a copy, so replacing its executable leaves the built test program
    // untouched.
    fs::copy_file(VESNOR_TESTPROG_self_replace, launcher);
    // Taken before the child starts, because afterwards this path holds the new image. The child's
    // report of its running image is compared with it.
    const auto old_image = core::hash::hash_file(launcher, base::hash::Algorithm::Blake3);
    ASSERT_TRUE(old_image);
    // Another working program serves as the update, so the result can be both told apart from the
    // old image and started.
    const std::string new_image = read_file_text(VESNOR_TESTPROG_fake_game);
    write_file(dir.path() / "source" / "game" / "Launcher", new_image);

    // The arguments describe the file to install: the source folder, the path in it, the size and
    // the BLAKE3 digest. The size and digest are those of the new image, not of the program being
    // started.
    const auto result =
        testing::run_child(launcher,
                           {(dir.path() / "source").string(), "Launcher", std::to_string(new_image.size()),
                            base::hash::blake3_hex(new_image)},
                           {});
    ASSERT_TRUE(result.exited()) << result.err;
    EXPECT_EQ(result.exit_code(), 0) << result.out << result.err;
    // Line ends are made uniform first, since the expected texts below contain "\n" and must match
    // on systems that write "\r\n".
    const std::string out = testing::lf_line_ends(result.out);
    EXPECT_THAT(out, HasSubstr("installed\n"));
    // After the replacement the process still reads its own, old image.
    EXPECT_THAT(out, HasSubstr("running image: " + *old_image + "\n"));
    EXPECT_THAT(out, HasSubstr("still running\n"));

    EXPECT_EQ(read_file_text(launcher), new_image);
    if (testing::os::has_posix_modes()) {
        // Without the owner's execute bit the replaced launcher could not be started again, which
        // the last part of the test does.
        EXPECT_TRUE((fs::status(launcher).permissions() & fs::perms::owner_exec) != fs::perms::none);
    }
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(client)) names.push_back(item.path().filename().string());
    std::vector<std::string> expected_names = {"Launcher"};
    // As in the launcher test above, a platform that moves the old executable aside leaves a
    // second file in the folder.
    if (const auto aside = platform::replaced_executable_aside(launcher)) {
        expected_names.push_back(aside->filename().string());
    }
    EXPECT_THAT(names, ElementsAreArray(expected_names));

    // The file on disk is the new program and starts as such.
    testing::ChildOptions options;
    // Names the file in which the started program records its call, so the test can see from
    // outside which program ran.
    options.env["VESNOR_FAKE_GAME_RECORD"] = (dir.path() / "record.json").string();
    const auto started = testing::run_child(launcher, {"hello"}, options);
    EXPECT_TRUE(started.exited() && started.exit_code() == 0);
    // The argument turns up in the record, so the file now at the launcher's path is the new
    // program and received its command line.
    EXPECT_THAT(read_file_text(dir.path() / "record.json"), HasSubstr("\"hello\""));
}

}  // namespace
}  // namespace vesnor::files
