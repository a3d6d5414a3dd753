#include "files/download/fetch_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include "files/file_io.hpp"
#include "files/download/unpack.hpp"
#include "settings/utils.hpp"

namespace vesnor::files {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Write buffer of the temporary file; the body arrives in pieces of up to 100 KiB (the HTTP client's).
constexpr std::size_t kWriteBufferSize = 64 * 1024;

// Seconds as a 64-bit float divided into a byte count, truncated to an
// unsigned 64-bit value with saturation.
std::uint64_t bytes_per_second(std::uint64_t bytes, double seconds) {
    if (!(seconds > 0)) return 0;
    double speed = static_cast<double>(bytes) / seconds;
    if (!(speed > 0)) return 0;
    if (speed >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(speed);
}

// Bytes already in the file when the body starts.
std::uint64_t written_before(bool append, std::uint64_t length) { return append ? length : 0; }

// No larger than what is still to come: a small blob needs no 64 KiB buffer,
// whose release would also make the allocator consolidate its free lists.
std::size_t write_buffer_size(std::uint64_t remaining) {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(remaining, 1, kWriteBufferSize));
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

base::rt::Clock& clock_of(const DownloadProgress& progress) {
    return progress.clock != nullptr ? *progress.clock : base::rt::real_clock();
}

// Under the progress lock: what a file's row shows now, kept while it shows a speed.
void note_file_speed(DownloadProgress& progress, report::FileBytes shown) {
    if (shown.speed == 0) {
        progress.files_moving.erase(shown.path);
        return;
    }
    std::string path = shown.path;
    progress.files_moving.insert_or_assign(std::move(path), std::pair{clock_of(progress).now(), std::move(shown)});
}

// Under the progress lock, so that a row's zero never overtakes a later report
// of the same file (its last one, before FileFinished, always has the speed 0).
void report_quiet_files(DownloadProgress& progress, const FileReporter& reporter) {
    const base::rt::SteadyTime now = clock_of(progress).now();
    for (auto it = progress.files_moving.begin(); it != progress.files_moving.end();) {
        if (now - it->second.first < kQuietSpeedAfter) {
            ++it;
            continue;
        }
        report::FileBytes stopped = std::move(it->second.second);
        stopped.speed = 0;
        it = progress.files_moving.erase(it);
        reporter(std::move(stopped));
    }
}

// Under the progress lock, so that the next bytes' Downloading always follows it.
void report_waiting(DownloadProgress& progress, const FileReporter& reporter) {
    if (progress.waiting_shown) return;
    if (!progress.active_at) progress.active_at = clock_of(progress).now();
    if (clock_of(progress).now() - *progress.active_at < kWaitingAfter) return;
    progress.waiting_shown = true;
    reporter(report::WaitingForServer{});
}

}  // namespace

void add_transfer_bytes(TransferContext& context, std::uint64_t bytes) {
    context.attempt_bytes.fetch_add(bytes);
    if (context.progress) context.progress->add_downloaded(bytes);
}

void DownloadProgress::add_downloaded(std::uint64_t bytes) {
    std::lock_guard lock(mutex);
    downloaded_bytes += bytes;
    bytes_arrived_at = clock_of(*this).now();
    active_at = bytes_arrived_at;
}

void DownloadProgress::attempt_began() {
    std::lock_guard lock(mutex);
    active_at = clock_of(*this).now();
    waiting_shown = false;
}

void DownloadProgress::retry_waits() {
    std::lock_guard lock(mutex);
    waiting_shown = true;
}

void DownloadProgress::take_back(std::uint64_t bytes) {
    std::lock_guard lock(mutex);
    downloaded_bytes = downloaded_bytes > bytes ? downloaded_bytes - bytes : 0;
}

void DownloadProgress::replace(std::uint64_t old_bytes, std::uint64_t new_bytes) {
    std::lock_guard lock(mutex);
    downloaded_bytes = (downloaded_bytes > old_bytes ? downloaded_bytes - old_bytes : 0) + new_bytes;
}

std::uint64_t DownloadProgress::downloaded() const {
    std::lock_guard lock(mutex);
    return downloaded_bytes;
}

void report_download_progress(TransferContext& context, std::uint64_t file_bytes, std::uint64_t file_total,
                              std::uint64_t file_speed) {
    const std::uint64_t shown_total = std::max<std::uint64_t>(file_total, 1);
    const float file_percent =
        std::min(static_cast<float>(file_bytes) / static_cast<float>(shown_total), 1.0f) * 100.0f;
    float total_percent = 100.0f;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    std::uint64_t run_speed = 0;
    bool waited = false;
    if (context.progress) {
        DownloadProgress& progress = *context.progress;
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
            auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - *progress.start_time);
            double seconds = static_cast<double>(elapsed.count()) / 1e9;
            run_speed = bytes_per_second(downloaded, seconds);
        }
        progress.stats_label = context.entry.path;
        progress.speed_shown = run_speed > 0;
        waited = file_speed > 0 && std::exchange(progress.waiting_shown, false);
        note_file_speed(progress, {context.entry.path, file_bytes, shown_total, file_speed, file_percent});
    }
    const std::string& label = context.entry.path;
    if (waited) context.report(report::Downloading{label});
    context.report(report::Progress{file_percent, total_percent});
    context.report(report::RunBytes{label, run_speed, downloaded, total});
    context.report(report::FileBytes{label, file_bytes, shown_total, file_speed, file_percent});
}

void report_quiet_download(DownloadProgress& progress, const FileReporter& reporter) {
    std::string label;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    {
        std::lock_guard lock(progress.mutex);
        report_quiet_files(progress, reporter);
        report_waiting(progress, reporter);
        if (!progress.speed_shown || !progress.bytes_arrived_at) return;
        if (clock_of(progress).now() - *progress.bytes_arrived_at < kQuietSpeedAfter) return;
        progress.speed_shown = false;
        label = progress.stats_label;
        downloaded = progress.downloaded_bytes;
        total = progress.total_bytes;
    }
    reporter(report::RunBytes{std::move(label), 0, downloaded, total});
}

namespace {

// What is already at the temporary's name: the bytes to continue from, or the
// finished result when the file is already whole. A file longer than
// expected, or a compressed one that is not zstd data, is removed.
std::variant<std::uint64_t, TransferStatus> resume_point(const fs::path& temp_path, std::uint64_t expected,
                                                         bool compressed_form, TransferContext& context) {
    // A link at the temporary's name is neither measured, continued nor written through.
    const std::uint64_t length =
        run_blocking([&temp_path] { return fileio::length_without_link(temp_path); }).value_or(0);
    if (length == expected) {
        if (!compressed_form) {
            report_download_progress(context, expected, expected, 0);
            return TransferStatus{};
        }
        if (is_zstd_file_async(temp_path)) {
            report_download_progress(context, length, length, 0);
            return TransferStatus{};
        }
        remove_file_async({temp_path});
        return std::uint64_t{0};
    }
    if (length > expected) {
        remove_file_async({temp_path});
        return std::uint64_t{0};
    }
    return length;
}

// One HTTP transfer into the temporary file, continued from `length` when the
// server answers a range; a small body written from the start is also kept in memory.
class ResumableTransfer {
public:
    ResumableTransfer(const fs::path& temp_path, std::uint64_t expected, std::uint64_t length,
                      TransferContext& context, bool off_disk_wanted)
        : temp_path_(temp_path),
          expected_(expected),
          length_(length),
          context_(context),
          off_disk_wanted_(off_disk_wanted) {}
    ~ResumableTransfer() { end_watch(); }
    ResumableTransfer(const ResumableTransfer&) = delete;
    ResumableTransfer& operator=(const ResumableTransfer&) = delete;

    TransferStatus run(const core::HttpClient& client, const std::string& url, bool compressed_form) {
        TransferStatus status = transfer(client, url, compressed_form);
        context_.left_at_temp = status ? 0 : left_after_failure();
        return status;
    }

private:
    TransferStatus transfer(const core::HttpClient& client, const std::string& url, bool compressed_form) {
        core::HttpRequest request;
        request.url = url;
        request.range_from = length_;
        request.expected_body = expected_ - length_;
        core::HttpTransfer transfer = send(client, request);
        if (arrived_past_) return refuse_long_body(compressed_form);
        // A body held in memory that will not serve goes to its temporary, as a written one would be there.
        if (off_disk_ && !succeeded(transfer, compressed_form)) {
            if (base::Status put = put_on_disk(); !put) return put.error().flattened();
        }
        if (failure_) return *failure_;
        if (transfer.error) return transfer.error->flattened();
        if (status_ < 200 || status_ > 299) {
            return base::Error(fmt::format("HTTP {} при загрузке файла", status_))
                .known_as("httpDownloadStatus", {{"status", std::to_string(status_)}});
        }

        report_download_progress(context_, std::min(written_, expected_), expected_, 0);
        const base::Status closed = file_.close();
        if (closed && watcher_ != nullptr) watcher_->reached(written_);
        end_watch();
        if (!closed) return closed.error().flattened();
        return check_body(compressed_form);
    }

    // The transfer; an abort leaves what arrived of a body held in memory at its temporary too.
    core::HttpTransfer send(const core::HttpClient& client, const core::HttpRequest& request) {
        try {
            return client.send(
                request, [this](const core::HttpHead& head) { return on_head(head); },
                [this](std::string_view chunk) { return on_chunk(chunk); });
        } catch (const base::rt::AbortedError&) {
            if (off_disk_) (void)put_on_disk();
            throw;
        }
    }

    // The whole body arrived and is what was asked for: check_body will accept it.
    bool succeeded(const core::HttpTransfer& transfer, bool compressed_form) const {
        return !failure_ && !transfer.error && status_ >= 200 && status_ <= 299 && written_ == expected_ &&
               (!compressed_form || starts_as_zstd());
    }

    base::Status open_file(bool append) {
        auto opened = fileio::StreamFile::open(
            temp_path_, append ? fileio::OpenMode::Append : fileio::OpenMode::CreateTruncate,
            write_buffer_size(expected_ - written_before(append, length_)));
        if (!opened) return opened.error().flattened();
        file_ = std::move(*opened);
        return {};
    }

    // The body held in memory so far goes to the temporary, which takes the rest of it from now on.
    base::Status put_on_disk() {
        off_disk_ = false;
        if (base::Status opened = open_file(false); !opened) return opened;
        return file_.write_all(context_.kept_body);
    }

    bool on_head(const core::HttpHead& head) {
        status_ = head.status;
        if (!head.is_success()) return false;
        head_taken_ = true;
        const bool append = head.status == 206 && length_ > 0;
        off_disk_ = off_disk_wanted_ && !append && expected_ <= kKeptBodyLimit && context_.body_watcher == nullptr;
        if (!off_disk_) {
            if (base::Status opened = open_file(append); !opened) {
                failure_ = opened.error();
                return false;
            }
        }
        settle_carried(append ? length_ : 0);
        if (append) {
            written_ = length_;
        } else {
            written_ = 0;
            from_start_ = true;
            keep_ = expected_ <= kKeptBodyLimit;
            if (keep_) context_.kept_body.reserve(static_cast<std::size_t>(expected_));
        }
        started_ = Clock::now();
        last_report_ = started_;
        watcher_ = context_.body_watcher;
        if (watcher_ != nullptr) watcher_->opened(written_);
        return true;
    }

    // The bytes earlier attempts left counted give way to what this transfer continues from.
    void settle_carried(std::uint64_t on_disk) {
        const std::uint64_t carried = std::exchange(context_.carried, 0);
        context_.attempt_bytes.fetch_add(on_disk);
        if (context_.progress) context_.progress->replace(carried, on_disk);
    }

    // What stays at the temporary for a later attempt after this transfer failed.
    std::uint64_t left_after_failure() const {
        if (!head_taken_) return length_;
        return written_ <= expected_ ? written_ : 0;
    }

    void end_watch() {
        if (watcher_ != nullptr) std::exchange(watcher_, nullptr)->ended();
    }

    base::Status on_chunk(std::string_view chunk) {
        if (context_.cancel.is_set()) return base::Error::cancelled(std::string(kOperationCancelledText));
        // A body longer than the file it is for is wrong whatever follows: no byte past the size is written.
        if (chunk.size() > expected_ - written_) {
            arrived_past_ = written_ + chunk.size();
            note_first_bytes(chunk);
            return base::Error(long_body_text());
        }
        // More than the memory may hold (a server sending more than asked): the rest goes to the file.
        if (off_disk_ && context_.kept_body.size() + chunk.size() > kKeptBodyLimit) {
            if (base::Status put = put_on_disk(); !put) return put.error().flattened();
        }
        if (!off_disk_) {
            if (base::Status w = file_.write_all(chunk); !w) return w.error().flattened();
        }
        if (watcher_ != nullptr) watcher_->reached(written_ + chunk.size() - file_.buffered());
        note_first_bytes(chunk);
        if (keep_) {
            keep_ = context_.kept_body.size() + chunk.size() <= kKeptBodyLimit;
            if (keep_) context_.kept_body.append(chunk);
        }
        written_ += chunk.size();
        add_transfer_bytes(context_, chunk.size());
        report_now_and_then();
        return {};
    }

    // Written from the start: the first bytes are known without reading the file back.
    void note_first_bytes(std::string_view chunk) {
        if (!from_start_ || first_size_ >= first_bytes_.size()) return;
        const std::size_t n = std::min(first_bytes_.size() - first_size_, chunk.size());
        std::copy_n(chunk.data(), n, first_bytes_.data() + first_size_);
        first_size_ += n;
    }

    void report_now_and_then() {
        const auto now = Clock::now();
        if (now - last_report_ <= kFileReportInterval) return;
        const std::uint64_t fresh = written_ > length_ ? written_ - length_ : 0;
        report_download_progress(context_, written_, expected_, bytes_per_second(fresh, seconds_since(started_)));
        last_report_ = now;
    }

    bool starts_as_zstd() const {
        if (!from_start_) return is_zstd_file_async(temp_path_);
        return first_size_ == first_bytes_.size() &&
               std::equal(first_bytes_.begin(), first_bytes_.end(),
                          reinterpret_cast<const char*>(kZstdFrameMagic.data()));
    }

    std::string long_body_text() const {
        return fmt::format("Загружено {} байт, ожидалось {} (файл повреждён, повтор…)", arrived_past_, expected_);
    }

    // A body that went on past the expected size: what was written of it goes, so that no later
    // attempt takes it for a whole file or continues it. One that is no zstd data is told as such
    // first, as check_body does, so that the plain form is fetched instead.
    TransferStatus refuse_long_body(bool compressed_form) {
        (void)file_.close();
        end_watch();
        const bool not_zstd = compressed_form && !starts_as_zstd();
        remove_file_async({temp_path_});
        context_.kept_body.clear();
        if (not_zstd) return {base::Error(std::string(kNotZstdDownloadText)), true};
        return {base::Error(long_body_text()), true};
    }

    // The finished file: zstd data when compressed, and exactly the expected length.
    TransferStatus check_body(bool compressed_form) {
        // Whatever its length, a compressed body that is not zstd data (an error page) is dropped before the
        // length test: kept, it would only be continued with a range and the plain form never fetched.
        if (compressed_form && !starts_as_zstd()) {
            remove_file_async({temp_path_});
            written_ = 0;
            context_.kept_body.clear();
            return {base::Error(std::string(kNotZstdDownloadText)), true};
        }
        // Every byte went through this file since it was opened: its length is what was written.
        if (written_ != expected_) {
            context_.kept_body.clear();
            return {base::Error(fmt::format("Загружено {} байт, ожидалось {} (файл повреждён, повтор…)", written_,
                                      expected_)),
                    true};
        }
        context_.body_kept = keep_;
        context_.body_on_disk = !off_disk_;
        if (!keep_) context_.kept_body.clear();
        return {};
    }

    const fs::path& temp_path_;
    const std::uint64_t expected_;
    const std::uint64_t length_;
    TransferContext& context_;

    int status_ = 0;
    std::optional<base::Error> failure_;  // set by the handlers; wins over the transfer's own error
    fileio::StreamFile file_;
    std::uint64_t written_ = 0;
    std::uint64_t arrived_past_ = 0;  // above 0: the body went past the expected size, at this many bytes
    Clock::time_point started_{};
    Clock::time_point last_report_{};
    bool from_start_ = false;
    bool keep_ = false;
    std::array<char, kZstdFrameMagic.size()> first_bytes_{};
    std::size_t first_size_ = 0;
    bool head_taken_ = false;  // a successful head arrived: the temporary was opened for this body
    BodyWatcher* watcher_ = nullptr;  // the context's, from the opening of the temporary to the end
    const bool off_disk_wanted_;
    bool off_disk_ = false;  // the body so far is in memory only, not yet at the temporary
};

}  // namespace

TransferStatus download_file_resumable(const core::HttpClient& client, const std::string& url, const fs::path& temp_path,
                                       std::uint64_t expected_size, TransferContext& context, TransferForm form) {
    const bool compressed_form = form == TransferForm::Compressed;
    const std::uint64_t expected = expected_size == 0 ? 1 : expected_size;
    const bool keep_off_disk = std::exchange(context.keep_body_off_disk, false);
    context.body_kept = false;
    context.body_on_disk = true;
    context.kept_body.clear();
    context.left_at_temp = 0;
    std::uint64_t from = 0;
    // A temporary known not to be there yet is neither measured nor continued: the body is written from the start.
    if (!std::exchange(context.nothing_at_temp, false)) {
        auto point = resume_point(temp_path, expected, compressed_form, context);
        if (auto* done = std::get_if<TransferStatus>(&point)) return std::move(*done);
        from = std::get<std::uint64_t>(point);
    }
    return ResumableTransfer(temp_path, expected, from, context, keep_off_disk).run(client, url, compressed_form);
}

}  // namespace vesnor::files
