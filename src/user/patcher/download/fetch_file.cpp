/*
 * Downloads one file into a temporary, continuing a partial one when the server allows it, and
 * keeps the progress figures of the run. download_file_resumable measures the temporary, sends a
 * request from that offset and writes the body through two handlers: on_head opens the file,
 * on_chunk fills it. Bytes are added to the shared DownloadProgress as they arrive, and its mutex
 * guards the counters because several transfers can use it. report_download_progress turns the
 * counters into events, and report_quiet_download sets the shown speed to zero when bytes stop
 * coming.
 */
#include "user/patcher/download/fetch_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "user/patcher/download/file_io.hpp"
#include "user/patcher/download/unpack.hpp"
#include "user/utils.hpp"

namespace vesnor::patcher {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Write buffer of the temporary file; the body arrives in pieces of about 16 KiB.
constexpr std::size_t kWriteBufferSize = 64 * 1024;
// 33 ms between reports, so a fast transfer sends about 30 a second instead of one for each chunk.
constexpr auto kReportInterval = std::chrono::nanoseconds(33'000'000);

// Seconds as a 64-bit float divided into a byte count, truncated to an
// unsigned 64-bit value with saturation.
std::uint64_t bytes_per_second(std::uint64_t bytes, double seconds) {
    // Written as a negation so that NaN is caught along with zero and negative values; 1000 bytes
    // in 0.5 seconds give 2000.
    if (!(seconds > 0)) return 0;
    double speed = static_cast<double>(bytes) / seconds;
    if (!(speed > 0)) return 0;
    // The constant is 2^64: converting a double that large to a 64-bit integer is undefined, so
    // the result saturates first.
    if (speed >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(speed);
}

// Bytes already in the file when the body starts.
std::uint64_t written_before(bool append, std::uint64_t length) { return append ? length : 0; }

// No larger than what is still to come: a small blob needs no 64 KiB buffer,
// whose release would also make the allocator consolidate its free lists.
std::size_t write_buffer_size(std::uint64_t remaining) {
    // The lower bound is 1 because StreamFile::open takes 0 as "unbuffered". With 500 bytes to
    // come the buffer is 500, with 100000 it is 65536.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(remaining, 1, kWriteBufferSize));
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

rt::Clock& clock_of(const DownloadProgress& progress) {
    return progress.clock != nullptr ? *progress.clock : rt::real_clock();
}

}  // namespace

void add_transfer_bytes(TransferContext& context, std::uint64_t bytes) {
    context.attempt_bytes.fetch_add(bytes);
    // The attempt's own count is kept even when no run progress is attached.
    if (context.progress) context.progress->add_downloaded(bytes);
}

void DownloadProgress::add_downloaded(std::uint64_t bytes) {
    std::lock_guard lock(mutex);
    downloaded_bytes += bytes;
    // This stamp is what report_quiet_download measures the silence from.
    bytes_arrived_at = clock_of(*this).now();
}

void DownloadProgress::take_back(std::uint64_t bytes) {
    std::lock_guard lock(mutex);
    // Stops at zero: taking 50 back from 30 must not wrap to a huge total.
    downloaded_bytes = downloaded_bytes > bytes ? downloaded_bytes - bytes : 0;
}

std::uint64_t DownloadProgress::downloaded() const {
    std::lock_guard lock(mutex);
    return downloaded_bytes;
}

void report_download_progress(TransferContext& context, std::uint64_t file_bytes, std::uint64_t file_total,
                              std::uint64_t file_speed) {
    // An empty file would otherwise divide by zero in the percentage.
    const std::uint64_t shown_total = std::max<std::uint64_t>(file_total, 1);
    const float file_percent =
        std::min(static_cast<float>(file_bytes) / static_cast<float>(shown_total), 1.0f) * 100.0f;
    // Stays at 100 when there is no run progress or the run has no bytes to fetch.
    float total_percent = 100.0f;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    std::uint64_t run_speed = 0;
    if (context.progress) {
        DownloadProgress& progress = *context.progress;
        // The figures are copied out under the lock and reported after it is released, so a slow
        // reporter does not hold up the other transfers.
        std::lock_guard lock(progress.mutex);
        downloaded = progress.downloaded_bytes;
        total = progress.total_bytes;
        progress.file_percent = file_percent;
        if (total != 0) {
            total_percent =
                std::min(static_cast<float>(downloaded) / static_cast<float>(total), 1.0f) * 100.0f;
        }
        progress.total_percent = total_percent;
        if (progress.start_time) {
            // The run's speed is an average since its start, not a momentary rate: 30000000 bytes
            // after 10 seconds show as 3000000.
            auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - *progress.start_time);
            double seconds = static_cast<double>(elapsed.count()) / 1e9;
            run_speed = bytes_per_second(downloaded, seconds);
        }
        progress.stats_label = context.entry.path;
        progress.speed_shown = run_speed > 0;
    }
    const std::string& label = context.entry.path;
    context.report(report::Progress{file_percent, total_percent});
    context.report(report::RunBytes{label, run_speed, downloaded, total});
    context.report(report::FileBytes{label, file_bytes, shown_total, file_speed, file_percent});
}

// Sends one zero-speed report once no bytes have arrived for kQuietSpeedAfter. Clearing
// speed_shown keeps later calls silent until report_download_progress shows a positive speed
// again.
void report_quiet_download(DownloadProgress& progress, const FileReporter& reporter) {
    std::string label;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    {
        std::lock_guard lock(progress.mutex);
        if (!progress.speed_shown || !progress.bytes_arrived_at) return;
        if (clock_of(progress).now() - *progress.bytes_arrived_at < kQuietSpeedAfter) return;
        progress.speed_shown = false;
        label = progress.stats_label;
        downloaded = progress.downloaded_bytes;
        total = progress.total_bytes;
    }
    reporter(report::RunBytes{std::move(label), 0, downloaded, total});
}

TransferStatus download_file_resumable(const HttpClient& client, const std::string& url, const fs::path& temp_path,
                                       std::uint64_t expected_size, TransferContext& context, TransferForm form) {
    const bool compressed_form = form == TransferForm::Compressed;
    // With a size of 0 turned into 1, a missing temporary, whose length is 0, is not taken for a
    // finished one.
    const std::uint64_t expected = expected_size == 0 ? 1 : expected_size;

    context.body_kept = false;
    context.kept_body.clear();
    // A link at the temporary's name is neither measured, continued nor written through.
    std::uint64_t length = run_blocking([temp_path] { return fileio::length_without_link(temp_path); }).value_or(0);
    // A temporary of full length needs no request. The plain form is accepted by length alone; the
    // compressed form must also pass the zstd check, or it is deleted and fetched from the start.
    if (length == expected) {
        if (!compressed_form) {
            report_download_progress(context, expected, expected, 0);
            return {};
        }
        if (is_zstd_file_async(temp_path)) {
            report_download_progress(context, length, length, 0);
            return {};
        }
        remove_file_async({temp_path});
        length = 0;
    } else if (length > expected) {
        remove_file_async({temp_path});
        length = 0;
    }

    HttpRequest request;
    request.url = url;
    // With 400 of 1000 bytes in the temporary the request starts at offset 400.
    request.range_from = length;

    int status = 0;
    std::optional<Error> failure;  // set by the handlers; wins over the transfer's own error
    fileio::StreamFile file;
    std::uint64_t written = 0;
    Clock::time_point started{};
    Clock::time_point last_report{};
    // Written from the start: the first bytes and, for a small body, all of it are known without reading.
    bool from_start = false;
    bool keep = false;
    std::array<char, kZstdFrameMagic.size()> first_bytes{};
    std::size_t first_size = 0;

    auto on_head = [&](const HttpHead& head) -> bool {
        status = head.status;
        // Leaves before the temporary is opened, so an error response cannot overwrite bytes kept
        // from an earlier attempt; the status test after the transfer makes the error text.
        if (!head.is_success()) return false;
        // Only 206 continues the file. A server that ignores the range answers 200 with the whole
        // body, and appending that would repeat the first bytes. At this point length is below
        // expected, so the buffer size below cannot underflow.
        const bool append = head.status == 206 && length > 0;
        auto opened = fileio::StreamFile::open(temp_path, append ? fileio::OpenMode::Append
                                                                 : fileio::OpenMode::CreateTruncate,
                                               write_buffer_size(expected - written_before(append, length)));
        if (!opened) {
            failure = opened.error().flattened();
            return false;
        }
        file = std::move(*opened);
        if (append) {
            // Resumed bytes are counted once the server has agreed to continue; on a restart they
            // arrive again and are counted chunk by chunk.
            add_transfer_bytes(context, length);
            written = length;
        } else {
            written = 0;
            from_start = true;
            // A copy in memory makes sense only for a body received from its first byte; a
            // continued one would lack its beginning.
            keep = expected <= kKeptBodyLimit;
            if (keep) context.kept_body.reserve(static_cast<std::size_t>(expected));
        }
        started = Clock::now();
        last_report = started;
        return true;
    };

    auto on_chunk = [&](std::string_view chunk) -> Status {
        // Checked for each chunk, so a cancellation takes effect when the next one arrives.
        if (context.cancel.is_set()) return Error::cancelled(std::string(kOperationCancelledText));
        if (Status w = file.write_all(chunk); !w) return w.error().flattened();
        // A chunk may be shorter than the magic, so its bytes are gathered across chunks: for a
        // magic of four, chunks of 3 and 10 bytes supply 3 and then 1.
        if (from_start && first_size < first_bytes.size()) {
            const std::size_t n = std::min(first_bytes.size() - first_size, chunk.size());
            std::copy_n(chunk.data(), n, first_bytes.data() + first_size);
            first_size += n;
        }
        if (keep) {
            // The body may outgrow the announced size; past the limit copying stops for good and
            // the partial copy is cleared at the end.
            keep = context.kept_body.size() + chunk.size() <= kKeptBodyLimit;
            if (keep) context.kept_body.append(chunk);
        }
        written += chunk.size();
        add_transfer_bytes(context, chunk.size());
        auto now = Clock::now();
        if (now - last_report > kReportInterval) {
            // A continued file's speed leaves out what was there before: 600 bytes written from a
            // start of 400, after 2 seconds, give 100 per second.
            std::uint64_t fresh = written > length ? written - length : 0;
            std::uint64_t speed = bytes_per_second(fresh, seconds_since(started));
            report_download_progress(context, written, expected, speed);
            last_report = now;
        }
        return {};
    };

    HttpTransfer transfer = client.send(request, on_head, on_chunk);
    if (failure) return *failure;
    if (transfer.error) return transfer.error->flattened();
    if (status < 200 || status > 299) return Error(fmt::format("HTTP {} при загрузке файла", status));

    report_download_progress(context, std::min(written, expected), expected, 0);

    // Closing flushes the write buffer. It has to succeed before the zstd check below reads the
    // file and before the download can count as complete.
    if (Status closed = file.close(); !closed) return closed.error().flattened();

    // Whatever its length, a compressed body that is not zstd data (an error page) is dropped before the
    // length test: kept, it would only be continued with a range and the plain form never fetched.
    if (compressed_form) {
        // A body written from the start is judged by the bytes gathered in on_chunk; a continued
        // one has its beginning on disk, so the file is read. A body shorter than the magic is not
        // zstd.
        const bool zstd = from_start ? first_size == first_bytes.size() &&
                                           std::equal(first_bytes.begin(), first_bytes.end(),
                                                      reinterpret_cast<const char*>(kZstdFrameMagic.data()))
                                     : is_zstd_file_async(temp_path);
        if (!zstd) {
            remove_file_async({temp_path});
            context.kept_body.clear();
            return {Error(std::string(kNotZstdDownloadText)), true};
        }
    }
    // Every byte went through this file since it was opened: its length is what was written.
    if (written != expected) {
        context.kept_body.clear();
        return {Error(fmt::format("Загружено {} байт, ожидалось {} (файл повреждён, повтор…)", written, expected)),
                true};
    }
    // Set last, after every check, so body_kept is never true for a partial or rejected body.
    context.body_kept = keep;
    if (!keep) context.kept_body.clear();
    return {};
}

}  // namespace vesnor::patcher
