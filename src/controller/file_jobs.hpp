#pragma once
// The controller's side of the file work (the check, the download run, the
// manifest fetch, the cleanup): their input built from the controller's
// context, and their reports turned into the page's events and texts.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "shared/manifest_v2.hpp"
#include "controller/context.hpp"
#include "files/cleanup.hpp"
#include "files/download/scheduler.hpp"
#include "files/file_job.hpp"
#include "files/manifest_fetch.hpp"
#include "files/verify.hpp"

namespace vesnor {

// How the reports of one job read on the page: the catalog's language and
// the label of the update source the job works against.
struct FileJobTexts {
    std::string language;
    std::string server_label;
};

// The texts for a job started now: the settings' language and the label of
// the jobs' update source among the mirrors.
FileJobTexts file_job_texts(const ControllerContext& context);

// Sends every report of a job to `events` as the page's event.
patcher::FileReporter ui_reporter(UiEventSender events, FileJobTexts texts);

// The input of a job started now from the context, reporting to its UI events.
patcher::FileJob file_job(const ControllerContext& context);

// "{speed}/s  {done} / {total}"
std::string download_stats_text(std::uint64_t speed, std::uint64_t done, std::uint64_t total);

}  // namespace vesnor

// The file work run for the controller's context: each call builds its job
// (file_job) and runs the step with it. Inline, so that a program calling one
// step links only that step (the check alone links none of the download side).
namespace vesnor::patcher {

inline Result<std::vector<FileEntry>> full_check(const ControllerContext& context, const Manifest& manifest,
                                                 bool full_scan, const FullCheckSeams& seams = {}) {
    return full_check(file_job(context), manifest, full_scan, seams);
}

inline DownloadRunResult run_download_queue(std::vector<FileEntry> files, const ControllerContext& context,
                                            const Manifest& manifest, const DownloadSeams& seams) {
    return run_download_queue(std::move(files), file_job(context), manifest, seams);
}

inline void cleanup_old_temp_files(const ControllerContext& context) { cleanup_old_temp_files(file_job(context)); }

inline Result<std::optional<Manifest>> fetch_release_manifest(const ControllerContext& context,
                                                              rt::Clock& clock = rt::real_clock()) {
    return fetch_release_manifest(file_job(context), clock);
}

// Says that the job waits for a remote source to answer (a local folder needs no wait).
void report_waiting_for_source(const FileJob& job);

// Until the source answers, the status says the job waits for it (not that it is ready).
inline Result<Manifest> fetch_client_manifest(const ControllerContext& context, rt::Clock& clock = rt::real_clock()) {
    const FileJob job = file_job(context);
    report_waiting_for_source(job);
    return fetch_client_manifest(job, clock);
}

}  // namespace vesnor::patcher
