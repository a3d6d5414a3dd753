#pragma once
// One file of the update server fetched with one GET into a temporary file
// beside its target, continued with "Range" after an interruption, and the
// shared progress of a download run turned into progress reports.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "core/http.hpp"
#include "base/runtime.hpp"
#include "shared/manifest_v2.hpp"
#include "files/file_job.hpp"
#include "settings/settings.hpp"

namespace vesnor::files {

class MadeStoreFolders;
namespace fileio {
class StreamFile;
}

// Fixed texts of a transfer; the prepare-client job classifies failures by
// their words ("отменена", "при загрузке файла").
inline constexpr std::string_view kOperationCancelledText = "Операция отменена";
inline constexpr std::string_view kNotZstdDownloadText =
    "Скачанный файл не является zstd (возможно устаревший кэш CDN, повтор…)";

// How long no byte may arrive before the speed shown falls to 0.
inline constexpr std::chrono::seconds kQuietSpeedAfter{3};
// How long nothing may arrive (no byte, no new attempt) before the run says it waits for the server.
inline constexpr std::chrono::seconds kWaitingAfter{5};

// A file's progress is reported at most this often (about 30 times a second).
inline constexpr std::chrono::nanoseconds kFileReportInterval = std::chrono::milliseconds(33);

// The shared progress of one download run, created by the scheduler and held
// by every task of the run. Every field is read and written under `mutex`.
struct DownloadProgress {
    mutable std::mutex mutex;
    std::optional<base::rt::SteadyTime> start_time;  // the run's start
    std::uint64_t total_bytes = 0;              // sum of download_size over the run's files
    std::uint64_t downloaded_bytes = 0;
    float file_percent = 0;   // last values computed by report_download_progress
    float total_percent = 0;
    // For report_quiet_download: when bytes last arrived, on `clock` (the real
    // clock when null), and what the last RunBytes showed.
    base::rt::Clock* clock = nullptr;
    std::optional<base::rt::SteadyTime> bytes_arrived_at;
    std::string stats_label;
    bool speed_shown = false;  // the last RunBytes showed a speed above 0
    // The files whose last FileBytes showed a speed above 0: when, and what it showed.
    std::map<std::string, std::pair<base::rt::SteadyTime, report::FileBytes>> files_moving;
    // When bytes last arrived or an attempt last began (the run's start before
    // either), and whether the status says the run waits: for the server
    // (WaitingForServer) or for an attempt's retry (RetryWait).
    std::optional<base::rt::SteadyTime> active_at;
    bool waiting_shown = false;

    // Adds under the lock and notes the time.
    void add_downloaded(std::uint64_t bytes);
    // An attempt begins and says so itself: the wait for the server starts again.
    void attempt_began();
    // An attempt waits to retry, its status says so: no WaitingForServer over it.
    void retry_waits();
    // Subtracts under the lock, stopping at 0 (bytes of a failed attempt).
    void take_back(std::uint64_t bytes);
    // Takes `old_bytes` back and adds `new_bytes` in one step, so no report sees the dip between.
    void replace(std::uint64_t old_bytes, std::uint64_t new_bytes);
    std::uint64_t downloaded() const;
};

// Which form of the file a transfer fetches. A compressed-form transfer (the
// ".zst" address of a compressed entry, or a chunk blob of one) is also
// checked for the zstd frame magic; every other one for its length alone.
enum class TransferForm { Plain, Compressed };

// Follows a transfer's body as it reaches its temporary file, for work that
// reads the file while it grows. Called on the transfer's thread; none of the
// calls may block for long.
class BodyWatcher {
public:
    virtual ~BodyWatcher() = default;
    // The temporary is open for the body; `on_disk` bytes of it are there
    // already (a continued transfer's earlier part).
    virtual void opened(std::uint64_t on_disk) = 0;
    // The first `on_disk` bytes of the temporary are written.
    virtual void reached(std::uint64_t on_disk) = 0;
    // No more bytes come from this transfer, whatever its outcome.
    virtual void ended() = 0;
};

// What a per-file task builds at the start of every attempt and hands, by
// reference, to the transfer routines. Not copyable (holds an atomic).
struct TransferContext {
    std::shared_ptr<DownloadProgress> progress;
    FileReporter report;
    const shared::FileEntry& entry;  // its path labels the reports
    base::rt::CancelFlag cancel;
    // Every byte a routine adds to progress->downloaded_bytes is added here
    // too, so the task can take a failed attempt's bytes back out.
    std::atomic<std::uint64_t> attempt_bytes{0};
    // The run's blob-store bases (trailing "/" allowed) and edition, for chunked files.
    std::vector<std::string> blob_base_urls{};
    settings::ClientKind edition = settings::ClientKind::Interlude;
    // The store folders the run made, for chunked files; null: every blob is looked for.
    MadeStoreFolders* store_folders = nullptr;
    // The whole body of the last successful transfer, when it was written from
    // the start of its temporary and is at most kKeptBodyLimit bytes: the
    // temporary's content, so decoding it needs no read of the file. Every
    // transfer clears it first.
    std::string kept_body{};
    bool body_kept = false;
    // When set, sees the body of every transfer that opens its temporary.
    BodyWatcher* body_watcher = nullptr;
    // Set when nothing can be at the next transfer's temporary yet (its folder
    // was made by this run, no attempt came before): that transfer starts from
    // the beginning without looking there first, and clears it.
    bool nothing_at_temp = false;
    // Set by a caller that takes a kept body from memory: a body written from
    // the start that can be kept is then written to its temporary only when
    // the transfer does not succeed (so that a later one continues it).
    // Every transfer clears it; `body_on_disk` tells what it did.
    bool keep_body_off_disk = false;
    bool body_on_disk = true;
    // When set, a file rebuilt from one chunk is written into this file
    // without a name in the output's folder, left open for the caller to
    // link under its name, instead of at the output's path (where the system
    // has no such files: at the path, and this stays closed).
    fileio::StreamFile* unnamed_output = nullptr;
    // Bytes of the file's temporary that earlier attempts counted and left in
    // the run's progress, because they stayed on disk: the transfer that opens
    // the temporary again counts what it finds there in their place.
    std::uint64_t carried = 0;
    // Set by every transfer: how many bytes of its temporary stay there for a
    // later attempt to continue when it fails (0 when it succeeds).
    std::uint64_t left_at_temp = 0;
};

// The largest body a transfer keeps in memory besides writing it.
inline constexpr std::size_t kKeptBodyLimit = 256 * 1024;

// Counts `bytes` as fetched: in the run's progress and in the attempt's own count.
void add_transfer_bytes(TransferContext& context, std::uint64_t bytes);

// The end of one transfer: success or its error, and whether the whole body
// arrived but was wrong (not zstd data in a compressed-form transfer, or of
// another length than expected). Such a temporary must not be continued,
// neither from this address nor from another one.
struct TransferStatus {
    base::Status status;
    bool wrong_body = false;

    TransferStatus() = default;
    explicit TransferStatus(base::Status s) : status(std::move(s)) {}
    TransferStatus(base::Error error, bool wrong = false) : status(std::move(error)), wrong_body(wrong) {}

    bool ok() const { return status.ok(); }
    explicit operator bool() const { return ok(); }
    const base::Error& error() const { return status.error(); }
    operator const base::Status&() const { return status; }
};

// Fetches `url` into `temp_path`, which must end up exactly `expected_size`
// bytes long (0 counts as 1). A temporary file already complete is accepted
// without a request; a shorter one is continued with "Range: bytes={len}-"
// (206 appends, 200 rewrites from the start); a longer one is deleted first;
// with the context's `nothing_at_temp` none is looked for.
// Progress goes to the context and out as reports. Error texts: the HTTP
// client's error chain; "HTTP {status} при загрузке файла"; the system's file
// errors; "Операция отменена" (the partial file stays);
// kNotZstdDownloadText (compressed form only, tested before the length, so a
// wrong body of any length; the file is deleted);
// "Загружено {len} байт, ожидалось {expected} (файл повреждён, повтор…)".
// A body that goes on past `expected_size` is stopped there, with no byte past
// it written, and fails with the last text ({len}: the bytes when it stopped)
// or, compressed, kNotZstdDownloadText; its temporary is deleted.
// Nothing is retried here. Blocking (runs inside the caller's task).
TransferStatus download_file_resumable(const core::HttpClient& client, const std::string& url,
                               const std::filesystem::path& temp_path, std::uint64_t expected_size,
                               TransferContext& context, TransferForm form);

// Stores the file and run percentages in the context's progress and reports
// Progress, RunBytes and FileBytes for the entry's path.
// Never fails; the downloaded bytes are not changed.
void report_download_progress(TransferContext& context, std::uint64_t file_bytes, std::uint64_t file_total,
                              std::uint64_t file_speed);

// The run calls this while it waits for its tasks. Once no byte has arrived
// for kQuietSpeedAfter while the last RunBytes showed a speed, reports
// RunBytes again with the speed 0 and the same path and amounts: a
// transfer that stopped (the server gone) must not keep showing its last
// speed until the client's time-out ends it. In the same way each file whose
// last FileBytes showed a speed gets FileBytes with the speed 0 once its own
// bytes have stopped for kQuietSpeedAfter (a file waiting to retry among them).
// Once neither a byte nor an attempt has come for kWaitingAfter, and no
// attempt waits to retry, reports WaitingForServer once; the next bytes
// report Downloading for their file.
void report_quiet_download(DownloadProgress& progress, const FileReporter& reporter);

}  // namespace vesnor::files
