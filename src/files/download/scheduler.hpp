#pragma once
// The download run: the files found missing or different are installed by
// parallel per-file tasks, a file that fails a cycle goes back to the end of
// the queue for a bounded number of cycles, and the run ends with success,
// one error text, or a cancellation.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "shared/manifest_v2.hpp"
#include "files/file_job.hpp"
#include "settings/settings.hpp"

namespace vesnor::files {

// Cycles after which a file is given up on (it runs once more than this).
inline constexpr std::uint32_t kFileRequeueLimit = 6;

// What a run takes from outside besides its job; every member left empty
// means the real one.
struct DownloadSeams {
    base::rt::Clock* clock = nullptr;               // back-off waits of the tasks; the time since bytes last arrived
    std::optional<unsigned> processor_count;  // logical processors; 0 means unknown
    // The running executable; platform::executable_path when empty.
    std::function<std::optional<std::filesystem::path>()> executable_path;
};

// The end of a download run: success or its error. A cancelled error means
// the run has sent `Cancelled` itself. The caller asks the error, never a word
// of its text (a folder name may hold it).
struct DownloadRunResult {
    base::Status status;

    DownloadRunResult() = default;
    explicit DownloadRunResult(base::Status s) : status(std::move(s)) {}
    DownloadRunResult(base::Error error) : status(std::move(error)) {}

    bool ok() const { return status.ok(); }
    // The run was cancelled (and has reported Cancelled itself).
    bool cancelled() const { return !status.ok() && status.error().is_cancelled(); }
    explicit operator bool() const { return ok(); }
    const base::Error& error() const { return status.error(); }
    operator const base::Status&() const { return status; }
};

// Installs `files` (in that order) into the active edition's folder. Runs
// inside a job of the runtime and spawns its tasks there. Reports Progress 0/0,
// FilesCount and the parallelism line at the start, Progress 100/100 and
// Complete when every file is in place, and exactly one Cancelled when
// the run was cancelled (then `cancelled()` is true). Errors: "Операция
// отменена", "Не удалось скачать {dropped} из {total} файлов", a task's fatal
// text, or the text of a task that ended without an outcome. An empty list
// succeeds at once without any report. The run owns `files` (its queue is made
// of them, not of copies): a caller that no longer needs its list moves it in.
DownloadRunResult run_download_queue(std::vector<shared::FileEntry> files, const FileJob& job,
                                     const shared::Manifest& manifest, const DownloadSeams& seams);

// Install tasks at once: 1 when the setting is 0, else the setting capped by
// the processor count (4 up to 4 processors or when unknown, 8 up to 8, 10 up
// to 12, 12 up to 16, 14 from 17 on).
unsigned download_parallelism(std::uint64_t setting, unsigned processors);

// The blob-store bases of a run: the manifest's base address, then
// "{mirror}/game/{edition}/data/" per mirror, each with one trailing "/",
// blanks skipped, no duplicates.
std::vector<std::string> blob_base_urls(std::string_view manifest_base_url, const settings::UpdateMirrorList& mirrors,
                                        settings::ClientKind edition);

// True when every path still queued has failed before (also for an empty queue).
bool all_queued_files_failed(const std::vector<std::string>& queued_paths, const std::set<std::string>& failed_before);

}  // namespace vesnor::files
