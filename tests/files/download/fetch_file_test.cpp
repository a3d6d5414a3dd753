/*
 * Runs single-file downloads against a local HTTP server and checks what each one leaves behind. A
 * test sets the server's reply, and sometimes a partial temporary file, before it calls
 * download_file_resumable, mostly through Transfer::fetch. The outcome is then read from three
 * places: the temporary file, the requests the server recorded, and the context, which carries the
 * byte count, the cancel flag and the kept body from one call to the next. A test that retries
 * must therefore reset the count itself. The progress tests call the report functions directly and
 * read the events they send from the UI channel.
 */
#include "files/download/fetch_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/scoped_env.hpp"
#include "support/http_server.hpp"
#include "controller/file_jobs.hpp"
#include "settings/i18n_launcher.hpp"
#include "files/download/download_test_support.hpp"
#include "files/download/transfer_rig.hpp"

namespace vesnor::files {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testsupport::body_reply;
using testsupport::HttpReply;
using testsupport::HttpTestServer;
using namespace testing::download;
using namespace std::chrono_literals;

// One download run with one file, as the per-file task sets it up.
struct Transfer : TransferRig {
    // The base TransferRig is built first, so tmp exists when this path is formed. The .zst ending
    // stays even for plain transfers, because the form is passed as an argument and not taken from
    // the name.
    fs::path temp = tmp.path() / "system" / "engine.dll.download.zst";

    // The total is needed only where a test looks at overall progress; the tests that check just
    // the file leave it at 0.
    explicit Transfer(std::uint64_t total_bytes = 0) : TransferRig("system/engine.dll") {
        progress->total_bytes = total_bytes;
        progress->start_time = std::chrono::steady_clock::now();
        // The folder is there before any fetch, so these tests do not depend on the download
        // creating it.
        fs::create_directories(temp.parent_path());
    }

    // A fresh attempt: attempt_bytes back to 0, as the task does.
    void new_attempt() { context->attempt_bytes = 0; }

    // Narrows the result to base::Status, which drops wrong_body. A test that needs that flag, or
    // a URL outside the test server, calls download_file_resumable itself.
    base::Status fetch(const std::string& path, std::uint64_t expected, TransferForm form = TransferForm::Plain) {
        return download_file_resumable(client, server.url(path), temp, expected, *context, form);
    }
};

// The total equals the body size, so the file and the whole run both end at 100 percent in the
// last report.
TEST(ResumableDownload, FetchesWholeFileAndReportsProgress) {
    const std::string body = sample_content(700'000);
    Transfer t(body.size());
    t.server.serve("/f.bin", body_reply(body));
    ASSERT_TRUE(t.fetch("/f.bin", body.size()));
    EXPECT_EQ(read_file_text(t.temp), body);
    EXPECT_EQ(t.context->attempt_bytes.load(), body.size());
    EXPECT_EQ(t.progress->downloaded(), body.size());
    ASSERT_EQ(t.server.request_count("/f.bin"), 1u);
    EXPECT_FALSE(t.server.requests("/f.bin")[0].header("Range"));

    const auto events = drain(t.ui);
    ASSERT_GE(events.size(), 3u);
    // Holds only while nothing but reports is sent: a single status event in between would break
    // the multiple of three and shift the positions read below.
    ASSERT_EQ(events.size() % 3, 0u) << "each report sends three events";
    EXPECT_TRUE(std::holds_alternative<controller::ui::Progress>(events[events.size() - 3]));
    EXPECT_TRUE(std::holds_alternative<controller::ui::DownloadStats>(events[events.size() - 2]));
    const auto last = std::get<controller::ui::FileProgress>(events.back());
    EXPECT_EQ(last.path, "system/engine.dll");
    // 700,000 / 1024 = 683.59, so sizes are shown in units of 1024 bytes.
    EXPECT_EQ(last.amount_text, "683.59 KB / 683.59 KB");
    // The closing report passes a file speed of 0. The speed in the stats text is a separate
    // figure that depends on the elapsed time, which is why only the end of that text is compared.
    EXPECT_EQ(last.speed_text, "0 B/s");
    EXPECT_EQ(last.percent, 100.0f);
    EXPECT_EQ(std::get<controller::ui::Progress>(events[events.size() - 3]), (controller::ui::Progress{100.0f, 100.0f}));
    const auto stats = std::get<controller::ui::DownloadStats>(events[events.size() - 2]);
    EXPECT_EQ(stats.file_label, "system/engine.dll");
    EXPECT_TRUE(stats.stats_text.ends_with("/s  683.59 KB / 683.59 KB")) << stats.stats_text;
}

TEST(ResumableDownload, CutTransferResumesWithRangeAndEndsByteIdentical) {
    const std::string body = sample_content(400'000);
    // An odd offset is no multiple of any even buffer size, so the resumed range has to come from
    // the exact length of the file on disk.
    const std::size_t cut = 150'001;
    Transfer t;
    HttpReply broken = body_reply(body);
    broken.cut_after = cut;
    t.server.serve_sequence("/f.bin", {broken, body_reply(body)});

    base::Status first = t.fetch("/f.bin", body.size());
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().chain().find("error reading response body"), std::string::npos) << first.error().chain();
    EXPECT_EQ(fs::file_size(t.temp), cut) << "the partial file stays for the next attempt";
    EXPECT_EQ(t.context->attempt_bytes.load(), cut);

    // The order matters: take_back() needs the count that new_attempt() sets to 0. Without it the
    // 150,001 bytes would count twice, once from the cut attempt and once when the 206 credits the
    // bytes on disk, giving 550,001 instead of 400,000.
    t.progress->take_back(t.context->attempt_bytes.load());
    t.new_attempt();
    ASSERT_TRUE(t.fetch("/f.bin", body.size()));
    EXPECT_EQ(read_file_text(t.temp), body);
    auto requests = t.server.requests("/f.bin");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(cut) + "-");
    // A 206 counts the bytes already on disk at once.
    EXPECT_EQ(t.context->attempt_bytes.load(), body.size());
    EXPECT_EQ(t.progress->downloaded(), body.size());
}

// The body stays in memory beside the file only when the file holds exactly
// it: written whole from its start, and small.
TEST(ResumableDownload, KeepsTheBodyOnlyWhenItIsTheWholeTemporaryFile) {
    // Three of every four sample bytes are noise, so this frame stays near 15,000 bytes, well
    // above the 1000, 5000 and 7000 bytes at which it is cut below.
    const std::string small = zstd_frame(sample_content(20'000, 1));
    // At three times the limit, the noise alone keeps the frame above kKeptBodyLimit; the
    // assertion guards that should the sample content change.
    const std::string large = zstd_frame(sample_content(3 * kKeptBodyLimit, 2));
    ASSERT_GT(large.size(), kKeptBodyLimit);
    {
        Transfer t;
        t.server.serve("/s.zst", body_reply(small));
        ASSERT_TRUE(t.fetch("/s.zst", small.size(), TransferForm::Compressed));
        EXPECT_TRUE(t.context->body_kept);
        EXPECT_EQ(t.context->kept_body, read_file_text(t.temp));

        // Already complete: no transfer, nothing kept from the one before.
        ASSERT_TRUE(t.fetch("/s.zst", small.size(), TransferForm::Compressed));
        EXPECT_FALSE(t.context->body_kept);
        EXPECT_TRUE(t.context->kept_body.empty());
    }
    {
        Transfer t;
        t.server.serve("/l.zst", body_reply(large));
        ASSERT_TRUE(t.fetch("/l.zst", large.size(), TransferForm::Compressed));
        EXPECT_FALSE(t.context->body_kept) << "too large to keep";
        EXPECT_EQ(read_file_text(t.temp), large);
    }
    {
        // Continued with a range: the file holds more than this body.
        Transfer t;
        // The server sends only what follows byte 1000, so the received body is shorter than the
        // file and must not pass for its content.
        write_file(t.temp, small.substr(0, 1000));
        t.server.serve("/s.zst", body_reply(small));
        ASSERT_TRUE(t.fetch("/s.zst", small.size(), TransferForm::Compressed));
        EXPECT_EQ(t.server.requests("/s.zst")[0].header("Range"), "bytes=1000-");
        EXPECT_FALSE(t.context->body_kept);
        EXPECT_EQ(read_file_text(t.temp), small);
    }
    {
        // Cut off, or of the wrong length: nothing is kept.
        Transfer t;
        HttpReply cut = body_reply(small);
        cut.cut_after = 5000;
        // The second reply is a 7000-byte prefix of the frame. It begins like real zstd data, so
        // it fails for its length and not for its content.
        t.server.serve_sequence("/s.zst", {cut, body_reply(small.substr(0, 7000))});
        EXPECT_FALSE(t.fetch("/s.zst", small.size(), TransferForm::Compressed));
        EXPECT_FALSE(t.context->body_kept);
        std::error_code ec;
        // Without this the 5000 bytes of the cut attempt would be continued with a range, and the
        // case of a whole body of the wrong length would not be reached.
        fs::remove(t.temp, ec);
        EXPECT_FALSE(t.fetch("/s.zst", small.size(), TransferForm::Compressed));
        EXPECT_FALSE(t.context->body_kept);
        EXPECT_TRUE(t.context->kept_body.empty());
    }
}

// A caller that takes a small body from memory gets no temporary for it; one
// that does not arrive whole is at the temporary all the same, to be continued.
TEST(ResumableDownload, ABodyKeptOffDiskIsWrittenOnlyWhenItFails) {
    const std::string small = zstd_frame(sample_content(20'000, 1));
    const std::string large = zstd_frame(sample_content(3 * kKeptBodyLimit, 2));
    {
        Transfer t;
        t.server.serve("/s.zst", body_reply(small));
        // Has to be set before the fetch, as it applies to one transfer.
        t.context->keep_body_off_disk = true;
        ASSERT_TRUE(t.fetch("/s.zst", small.size(), TransferForm::Compressed));
        EXPECT_TRUE(t.context->body_kept);
        EXPECT_FALSE(t.context->body_on_disk);
        EXPECT_EQ(t.context->kept_body, small);
        EXPECT_FALSE(fs::exists(t.temp));
        EXPECT_FALSE(t.context->keep_body_off_disk) << "every transfer clears it";
    }
    {
        Transfer t;
        t.server.serve("/l.zst", body_reply(large));
        // The wish is overruled by the size: a body over kKeptBodyLimit goes to the temporary file
        // as usual.
        t.context->keep_body_off_disk = true;
        ASSERT_TRUE(t.fetch("/l.zst", large.size(), TransferForm::Compressed));
        EXPECT_TRUE(t.context->body_on_disk) << "too large to keep";
        EXPECT_EQ(read_file_text(t.temp), large);
    }
    {
        Transfer t;
        HttpReply cut = body_reply(small);
        cut.cut_after = 5000;
        t.server.serve_sequence("/s.zst", {cut, body_reply(small)});
        t.context->keep_body_off_disk = true;
        EXPECT_FALSE(t.fetch("/s.zst", small.size(), TransferForm::Compressed));
        // The bytes that did arrive are written out on failure, which is what lets the next
        // attempt ask for the rest from byte 5000.
        EXPECT_EQ(read_file_text(t.temp), small.substr(0, 5000));
        // Asked for again because the first transfer cleared it. Even so the rest goes to disk,
        // since the file already holds the first 5000 bytes.
        t.context->keep_body_off_disk = true;
        ASSERT_TRUE(t.fetch("/s.zst", small.size(), TransferForm::Compressed));
        EXPECT_EQ(t.server.requests("/s.zst").back().header("Range"), "bytes=5000-");
        EXPECT_TRUE(t.context->body_on_disk) << "a continued body is written to its file";
        EXPECT_EQ(read_file_text(t.temp), small);
    }
    {
        // Not zstd data: dropped as a written one is.
        Transfer t;
        t.server.serve("/h.zst", body_reply("<html>stale</html>"));
        t.context->keep_body_off_disk = true;
        // 18 is the exact length of the page, so its content is the sole reason for the failure.
        EXPECT_FALSE(t.fetch("/h.zst", 18, TransferForm::Compressed));
        EXPECT_FALSE(fs::exists(t.temp));
    }
}

TEST(ResumableDownload, ServerIgnoringRangeRewritesFromTheStart) {
    const std::string body = sample_content(200'000);
    Transfer t;
    // 5000 good bytes and 36 of garbage make the 5036 in the Range header below. Appending the
    // full reply to them would give 205,036 bytes, with the garbage in the middle.
    write_file(t.temp, body.substr(0, 5000) + "garbage that a rewrite must not keep");
    HttpReply ignoring = body_reply(body);
    ignoring.honour_range = false;
    t.server.serve("/f.bin", ignoring);

    ASSERT_TRUE(t.fetch("/f.bin", body.size()));
    EXPECT_EQ(read_file_text(t.temp), body);
    EXPECT_EQ(t.server.requests("/f.bin")[0].header("Range"), "bytes=5036-");
    // The server sends the whole body again, so the count starts from nothing: 200,000 and not
    // 205,036.
    EXPECT_EQ(t.context->attempt_bytes.load(), body.size()) << "bytes already on disk are not counted";
}

// A file of 20,000 bytes cannot be the start of one of 10,000, and a range from its end would
// begin past the end of the body. It is dropped, and the request goes out without a range.
TEST(ResumableDownload, LongerTemporaryFileIsDeletedAndFetchedWhole) {
    const std::string body = sample_content(10'000);
    Transfer t;
    write_file(t.temp, sample_content(20'000, 9));
    t.server.serve("/f.bin", body_reply(body));
    ASSERT_TRUE(t.fetch("/f.bin", body.size()));
    EXPECT_EQ(read_file_text(t.temp), body);
    EXPECT_FALSE(t.server.requests("/f.bin")[0].header("Range"));
}

TEST(ResumableDownload, CompleteTemporaryFileNeedsNoRequest) {
    const std::string frame = zstd_frame(sample_content(50'000));
    // Has the same length as the frame but starts with the letter a, so length cannot tell the two
    // apart and only the check of the first bytes can.
    const std::string plain = sample_content(frame.size(), 4);
    struct Case {
        const char* name;
        std::string on_disk;
        TransferForm form;
        bool requested;
    };
    // The plain form accepts a file by its length. The compressed form also wants the zstd magic,
    // and a file of the right length without it is fetched anew from the start.
    const Case cases[] = {
        {"plain form, length alone", plain, TransferForm::Plain, false},
        {"compressed form with the magic", frame, TransferForm::Compressed, false},
        {"compressed form without the magic", plain, TransferForm::Compressed, true},
    };
    for (const Case& c : cases) {
        Transfer t;
        write_file(t.temp, c.on_disk);
        // The frame is served in each case, so a needless request in the first one would show in
        // the file content as well as in the request count.
        t.server.serve("/f.zst", body_reply(frame));
        ASSERT_TRUE(t.fetch("/f.zst", frame.size(), c.form)) << c.name;
        EXPECT_EQ(t.server.request_count("/f.zst"), c.requested ? 1u : 0u) << c.name;
        EXPECT_EQ(read_file_text(t.temp), c.requested ? frame : c.on_disk) << c.name;
        if (c.requested) {
            EXPECT_FALSE(t.server.requests("/f.zst")[0].header("Range")) << c.name;
        }
        // A file that needs no transfer still reports itself as finished; otherwise its row would
        // never reach 100 percent.
        const auto last = events_of<controller::ui::FileProgress>(drain(t.ui)).back();
        EXPECT_EQ(last.percent, 100.0f) << c.name;
    }
}

// The expected length is that of the page itself, so a length check alone would accept it as the
// finished file.
TEST(ResumableDownload, HtmlPageUnderZstdNameIsRejectedAndDeleted) {
    const std::string page = "<!DOCTYPE html><html><body>cached error page</body></html>";
    Transfer t;
    t.server.serve("/f.zst", body_reply(page));
    base::Status result = t.fetch("/f.zst", page.size(), TransferForm::Compressed);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), "Скачанный файл не является zstd (возможно устаревший кэш CDN, повтор…)");
    EXPECT_FALSE(fs::exists(t.temp));

    // The same bytes fetched as the plain form are only checked for their length.
    ASSERT_TRUE(t.fetch("/f.zst", page.size(), TransferForm::Plain));
    EXPECT_EQ(read_file_text(t.temp), page);
}

TEST(ResumableDownload, WrongCompressedBodyOfAnyLengthIsDeletedBeforeItsLengthIsJudged) {
    const std::string page = "<!DOCTYPE html><html><body>cached error page</body></html>";
    // The page has 58 bytes, so it is tried as too short for 158 and too long for 48. Both must
    // give the zstd error and not the length error, which shows that the content is judged first.
    for (const std::uint64_t expected : {page.size() + 100, page.size() - 10}) {
        Transfer t;
        t.server.serve("/f.zst", body_reply(page));
        base::Status result = t.fetch("/f.zst", expected, TransferForm::Compressed);
        ASSERT_FALSE(result) << expected;
        EXPECT_EQ(result.error().chain(), "Скачанный файл не является zstd (возможно устаревший кэш CDN, повтор…)")
            << expected;
        EXPECT_FALSE(fs::exists(t.temp)) << "a kept page would be continued with a range: " << expected;
    }
}

// A plain body that is too short stays on disk, since it may be the true start of the file and can
// be continued.
TEST(ResumableDownload, LengthMismatchKeepsTheFile) {
    Transfer t;
    t.server.serve("/short", body_reply("12345"));
    t.server.serve("/empty", body_reply(""));
    base::Status shorter = t.fetch("/short", 9);
    ASSERT_FALSE(shorter);
    EXPECT_EQ(shorter.error().chain(), "Загружено 5 байт, ожидалось 9 (файл повреждён, повтор…)");
    EXPECT_TRUE(fs::exists(t.temp));

    // Clears the 5 bytes of the first fetch, so the second one begins with nothing on disk.
    fs::remove(t.temp);
    // An expected size of 0 is taken as 1, so an empty body is a failure and never counts as a
    // finished file.
    base::Status empty = t.fetch("/empty", 0);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().chain(), "Загружено 0 байт, ожидалось 1 (файл повреждён, повтор…)");
}

TEST(ResumableDownload, ABodyPastTheDeclaredSizeStopsThereAndFails) {
    // Far more than the file; what the sockets may still hold once the client stops reading.
    constexpr std::uint64_t kFlood = 1ull << 30;
    constexpr std::uint64_t kSocketSlack = testsupport::kLoopbackSocketSlack;
    constexpr std::uint64_t kDeclared = 1'048'612;
    const std::string blob = zstd_frame(sample_content(5000));
    struct Case {
        const char* name;
        HttpReply reply;
        std::uint64_t expected;
        TransferForm form;
        std::string error_start;
    };
    // A chunked reply gives no length up front, so the excess can be noticed only by counting the
    // bytes as they arrive.
    HttpReply endless;
    endless.generated_bytes = kFlood;
    endless.chunked = true;
    HttpReply announced = endless;
    announced.chunked = false;
    // The last case starts with a complete, valid frame. Cut at the declared size it would look
    // like a good file, so the transfer has to fail because more bytes followed.
    const std::vector<Case> cases = {
        {"endless", endless, kDeclared, TransferForm::Plain, "Загружено "},
        {"announced", announced, kDeclared, TransferForm::Plain, "Загружено "},
        {"endless, no zstd", endless, kDeclared, TransferForm::Compressed,
         "Скачанный файл не является zstd (возможно устаревший кэш CDN, повтор…)"},
        {"blob and more", body_reply(blob + std::string(100'000, 'x')), blob.size(), TransferForm::Compressed,
         "Загружено "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transfer t;
        t.server.serve("/f", c.reply);
        // Called directly because fetch() would lose wrong_body, the flag that tells this failure
        // apart from a broken transfer.
        TransferStatus result =
            download_file_resumable(t.client, t.server.url("/f"), t.temp, c.expected, *t.context, c.form);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.wrong_body);
        EXPECT_TRUE(result.error().chain().starts_with(c.error_start)) << result.error().chain();
        EXPECT_FALSE(fs::exists(t.temp)) << "a temporary of the declared size would be taken as whole next time";
        // A client that read to the end would make the server send the full 1 GiB. The slack
        // allows for bytes already handed to the sockets when the client stops.
        EXPECT_LT(t.server.generated_bytes_sent("/f"), c.expected + kSocketSlack);
    }
}

// The missing temporary file and the count of 0 show that the error page is neither stored nor
// counted as progress, even for a 416.
TEST(ResumableDownload, ErrorStatusFailsWithoutReadingTheBody) {
    for (int status : {404, 416, 500}) {
        Transfer t;
        HttpReply reply = body_reply("error page body");
        reply.status = status;
        t.server.serve("/f.zst", reply);
        base::Status result = t.fetch("/f.zst", 100, TransferForm::Compressed);
        ASSERT_FALSE(result) << status;
        EXPECT_EQ(result.error().chain(), fmt::format("HTTP {} при загрузке файла", status));
        EXPECT_FALSE(fs::exists(t.temp)) << status;
        EXPECT_EQ(t.context->attempt_bytes.load(), 0u) << status;
    }
}

TEST(ResumableDownload, UnreachableServerGivesTheClientText) {
    Transfer t;
    // Nothing listens on the unused port, so the connection itself fails and the text comes from
    // the HTTP client, not from a status code.
    base::Status result = download_file_resumable(
        t.client, "http://127.0.0.1:" + std::to_string(HttpTestServer::unused_port()) + "/f.bin", t.temp, 10,
        *t.context, TransferForm::Plain);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().chain().starts_with("error sending request for url")) << result.error().chain();
}

TEST(ResumableDownload, CancelStopsAtTheNextChunkAndKeepsThePartialFile) {
    const std::string body = sample_content(100'000);
    Transfer t;
    write_file(t.temp, body.substr(0, 30'000));
    t.server.serve("/f.bin", body_reply(body));
    // Set before the fetch, so the outcome does not depend on timing. The server could supply the
    // other 70,000 bytes, yet the file must stay at 30,000.
    t.context->cancel.set();
    base::Status result = t.fetch("/f.bin", body.size());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), "Операция отменена");
    EXPECT_TRUE(result.error().is_cancelled());
    EXPECT_EQ(read_file_text(t.temp), body.substr(0, 30'000));
}

TEST(DownloadProgressReport, PercentagesAndTexts) {
    struct Case {
        std::uint64_t downloaded, total, file_bytes, file_total, speed;
        controller::ui::Progress progress;
        std::string stats_tail, amount, speed_text;
    };
    // The second row has no sizes at all: the file size is shown as 1 B, the total stays 0 B, and
    // nothing is divided by zero. The third has more bytes than declared, 5000 of 1000 and 3 of 1,
    // and both percentages stop at 100.
    const Case cases[] = {
        {512, 1024, 1024, 2048, 100, {50.0f, 50.0f}, "512 B / 1.00 KB", "1.00 KB / 2.00 KB", "100 B/s"},
        {0, 0, 0, 0, 0, {0.0f, 100.0f}, "0 B / 0 B", "0 B / 1 B", "0 B/s"},
        {5000, 1000, 3, 0, 1536, {100.0f, 100.0f}, "4.88 KB / 1000 B", "3 B / 1 B", "1.50 KB/s"},
    };
    for (const Case& c : cases) {
        Transfer t;
        // Transfer sets a start time; without one there is no average speed, so the stats text
        // begins with a fixed 0 B/s that can be compared in full.
        t.progress->start_time.reset();
        t.progress->total_bytes = c.total;
        t.progress->downloaded_bytes = c.downloaded;
        report_download_progress(*t.context, c.file_bytes, c.file_total, c.speed);
        const auto events = drain(t.ui);
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(std::get<controller::ui::Progress>(events[0]), c.progress);
        EXPECT_EQ(std::get<controller::ui::DownloadStats>(events[1]),
                  (controller::ui::DownloadStats{"system/engine.dll", "0 B/s  " + c.stats_tail}));
        EXPECT_EQ(std::get<controller::ui::FileProgress>(events[2]),
                  (controller::ui::FileProgress{"system/engine.dll", c.amount, c.speed_text, c.progress.file_percent}));
        // The percentages are also stored in the shared progress, not just sent to the UI.
        EXPECT_EQ(t.progress->file_percent, c.progress.file_percent);
        EXPECT_EQ(t.progress->total_percent, c.progress.total_percent);
        EXPECT_EQ(t.progress->downloaded(), c.downloaded) << "a report never changes the count";
    }
}

// While nothing arrives the status says the run waits for the server, once; the next
// bytes say the file downloads again. An attempt waiting to retry keeps its own status.
TEST(DownloadProgressReport, QuietRunSaysItWaitsForTheServerUntilBytesArrive) {
    Transfer t(1000);
    // Time moves when the test advances it, so the long pauses below cost no real waiting.
    base::rt::ManualClock clock;
    t.progress->clock = &clock;
    const controller::UiEvent waiting = controller::ui::Status{settings::i18n_marked("launcherWaitingForServer", {{"server", ""}})};
    // Empties the channel on each call and drops the progress events, so every check sees just the
    // statuses sent since the check before it.
    const auto statuses = [&t] {
        std::vector<controller::UiEvent> out;
        for (auto& e : drain(t.ui)) {
            if (std::holds_alternative<controller::ui::Status>(e)) out.push_back(std::move(e));
        }
        return out;
    };

    report_quiet_download(*t.progress, t.context->report);
    clock.advance(kWaitingAfter - 1s);
    report_quiet_download(*t.progress, t.context->report);
    EXPECT_TRUE(statuses().empty()) << "a short pause says nothing";
    // The limit is inclusive: one second short of kWaitingAfter sends nothing, exactly
    // kWaitingAfter sends the status. The second call at the same moment must not repeat it.
    clock.advance(1s);
    report_quiet_download(*t.progress, t.context->report);
    report_quiet_download(*t.progress, t.context->report);
    EXPECT_EQ(statuses(), std::vector<controller::UiEvent>{waiting});

    t.progress->add_downloaded(100);
    // A speed above 0 is the sign that bytes arrived. A report with speed 0, such as the closing
    // one of a fetch, must leave the waiting status in place even though the count has grown.
    report_download_progress(*t.context, 100, 1000, 0);
    EXPECT_TRUE(statuses().empty()) << "a report without a speed is no arrival";
    report_download_progress(*t.context, 200, 1000, 500);
    EXPECT_EQ(statuses(), (std::vector<controller::UiEvent>{controller::ui::Status{settings::i18n_marked("launcherDownloadingStatus", {{"server", ""}, {"path", "system/engine.dll"}})}}));

    // An attempt that waits to retry says so itself; a new attempt starts the wait again.
    t.progress->retry_waits();
    // Three times the limit passes, and the run stays silent because retry_waits() holds the
    // waiting status back until attempt_began().
    clock.advance(kWaitingAfter * 3);
    report_quiet_download(*t.progress, t.context->report);
    EXPECT_TRUE(statuses().empty());
    t.progress->attempt_began();
    clock.advance(kWaitingAfter);
    report_quiet_download(*t.progress, t.context->report);
    EXPECT_EQ(statuses(), std::vector<controller::UiEvent>{waiting});
}

// Taking 5000 from the remaining 2000 would wrap around to a huge count in plain unsigned
// arithmetic; the result must be 0.
TEST(DownloadProgressReport, TakeBackStopsAtZero) {
    DownloadProgress progress;
    progress.add_downloaded(3000);
    progress.take_back(1000);
    EXPECT_EQ(progress.downloaded(), 2000u);
    progress.take_back(5000);
    EXPECT_EQ(progress.downloaded(), 0u);
}

}  // namespace
}  // namespace vesnor::files
