#pragma once
// The controller's side of the file work (the check, the download run, the
// manifest fetch, the cleanup): the job they take, built once per run from
// the controller's context, and their reports turned into the page's events
// and texts. A run calls the files module's steps itself with that job.

#include <cstdint>
#include <string>

#include "controller/context.hpp"
#include "files/file_job.hpp"

namespace vesnor::controller {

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
files::FileReporter ui_reporter(UiEventSender events, FileJobTexts texts);

// The input of a job started now from the context, reporting to its UI events:
// the texts of its reports are those of this moment (language, source label).
files::FileJob file_job(const ControllerContext& context);

// "{speed}/s  {done} / {total}"
std::string download_stats_text(std::uint64_t speed, std::uint64_t done, std::uint64_t total);

}  // namespace vesnor::controller
