/*
 * Builds the input of a file job from the controller's context and turns the job's reports into UI
 * events. The language and the server label are read once, when the job is built, so a running job
 * keeps them even if the settings or the source change. Reports go through the reporter function
 * to one shared, immutable UiReport, where std::visit picks the conversion for the kind of report
 * and the result is sent on the event channel. Texts are either finished here in the job's
 * language or sent as marked keys with their values for the window to translate.
 */
#include "controller/file_jobs.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "settings/i18n_launcher.hpp"
#include "settings/update_source_label.hpp"
#include "settings/utils.hpp"

namespace vesnor::controller {

namespace {

// The per-file status text: the template split once around "{path}", so a
// file's text is one concatenation, as filling the placeholder would give.
class StatusText {
public:
    // "Checking {path}..." is stored as "Checking " and "...". A template without the marker gives
    // one part, so parts_ is never empty and the call operator may rely on front() and on size() -
    // 1.
    explicit StatusText(const std::string& filled_template) {
        constexpr std::string_view kPath = "{path}";
        std::size_t from = 0;
        for (std::size_t at = filled_template.find(kPath); at != std::string::npos;
             at = filled_template.find(kPath, from)) {
            // A marker at the very start, or two in a row, stores an empty part. That keeps the
            // number of parts one above the number of markers, which is what the call operator
            // counts on.
            parts_.push_back(filled_template.substr(from, at - from));
            from = at + kPath.size();
        }
        parts_.push_back(filled_template.substr(from));
        // For the parts "Checking " and "..." this is 9 + 3 = 12, the length of the text without
        // any path.
        for (const auto& part : parts_) fixed_size_ += part.size();
    }

    std::string operator()(const std::string& path) const {
        std::string out;
        // One path goes into each gap between parts: 12 fixed bytes, two parts and a path of 10
        // bytes reserve 22.
        out.reserve(fixed_size_ + (parts_.size() - 1) * path.size());  // one allocation per text
        out += parts_.front();
        // The path is inserted and not searched again, so a file name that itself contains
        // "{path}" comes out unchanged.
        for (std::size_t i = 1; i < parts_.size(); ++i) {
            out += path;
            out += parts_[i];
        }
        return out;
    }

private:
    std::vector<std::string> parts_;
    std::size_t fixed_size_ = 0;
};

// One job's reports as events: the texts that depend on the language and the
// server are made here, the check's and the unpacking's status templates once per job.
class UiReport {
public:
    UiReport(UiEventSender events, FileJobTexts texts)
        : events_(std::move(events)),
          texts_(std::move(texts)),
          checking_(settings::fill_placeholders(settings::translate(texts_.language, "launcherFileCheckingStatus"),
                                      {{"server", texts_.server_label}})),
          unpacking_(settings::fill_placeholders(settings::translate(texts_.language, "launcherDecompressingStatus"),
                                       {{"server", texts_.server_label}})) {}

    // The object is its own visitor, so a new kind of report does not compile until it has an
    // overload here. Each overload must return UiEvent, because std::visit needs one common result
    // type.
    void send(files::FileReport report) const { send_ui_event(events_, std::visit(*this, std::move(report))); }

    // One event per kind of report.

    UiEvent operator()(files::report::Progress r) const { return ui::Progress{r.file_percent, r.total_percent}; }
    UiEvent operator()(files::report::FilesCount r) const { return ui::FilesCount{r.done, r.total}; }
    // The path is moved out of the report, but the label is copied because later reports of the
    // same job need it again.
    UiEvent operator()(files::report::FileStarted r) const {
        return ui::FileStarted{std::move(r.path), texts_.server_label};
    }
    UiEvent operator()(files::report::FileFinished r) const { return ui::FileFinished{std::move(r.path)}; }
    UiEvent operator()(files::report::RunBytes r) const {
        return ui::DownloadStats{std::move(r.path), download_stats_text(r.speed, r.done, r.total)};
    }
    UiEvent operator()(files::report::FileBytes r) const {
        return ui::FileProgress{std::move(r.path),
                                fmt::format("{} / {}", settings::format_byte_size(r.done), settings::format_byte_size(r.total)),
                                fmt::format("{}/s", settings::format_byte_size(r.speed)), r.percent};
    }
    UiEvent operator()(files::report::BytesCleared) const { return ui::DownloadStats{}; }
    UiEvent operator()(files::report::Checking r) const { return ui::Status{checking_(r.path)}; }
    UiEvent operator()(files::report::Unpacking r) const {
        return ui::Status{unpacking_(r.path)};
    }
    // Marked texts: the window shows them in its language, whenever it changes.
    UiEvent operator()(files::report::RetryWait r) const {
        // Rounds milliseconds up to whole seconds, so a short wait is not shown as zero: 1 gives
        // 1, 1000 gives 1, 1500 gives 2, and 0 stays 0.
        const auto seconds = (r.delay.count() + 999) / 1000;
        return ui::Status{settings::i18n_marked("launcherRetryWaitStatus", {{"path", std::move(r.path)},
                                                                  {"error", std::move(r.error)},
                                                                  {"attempt", std::to_string(r.attempt)},
                                                                  {"limit", std::to_string(r.limit)},
                                                                  {"seconds", std::to_string(seconds)}})};
    }
    UiEvent operator()(files::report::Downloading r) const {
        return ui::Status{
            settings::i18n_marked("launcherDownloadingStatus", {{"server", texts_.server_label}, {"path", std::move(r.path)}})};
    }
    UiEvent operator()(files::report::WaitingForServer) const {
        return ui::Status{settings::i18n_marked("launcherWaitingForServer", {{"server", texts_.server_label}})};
    }
    UiEvent operator()(files::report::Status r) const { return ui::Status{std::move(r.text)}; }
    UiEvent operator()(files::report::Log r) const { return ui::Log{std::move(r.text)}; }
    UiEvent operator()(files::report::Complete) const { return ui::PatchComplete{}; }
    UiEvent operator()(files::report::Cancelled) const { return ui::Cancelled{}; }

private:
    UiEventSender events_;
    // Must stay declared before the two templates: members are initialised in declaration order,
    // and the templates' initialisers read the language and label from here.
    FileJobTexts texts_;
    StatusText checking_;
    StatusText unpacking_;
};

}  // namespace

// The jobs' source and the mirror list may be missing, in which case the label is made from an
// empty source or an empty list. The settings are read without a check and must be present.
FileJobTexts file_job_texts(const ControllerContext& context) {
    FileJobTexts texts;
    texts.language = context.settings->read([](const settings::LauncherSettings& s) { return s.language; });
    const std::string source = context.job_update_source ? context.job_update_source->get() : std::string();
    // A named object, because the reference below may bind to it and has to stay valid until the
    // label is made.
    const settings::UpdateMirrorList no_mirrors;
    const settings::UpdateMirrorList& mirrors = context.update_mirrors ? *context.update_mirrors : no_mirrors;
    texts.server_label = settings::update_source_label(texts.language, source, mirrors);
    return texts;
}

files::FileReporter ui_reporter(UiEventSender events, FileJobTexts texts) {
    // Held by shared pointer so that copies of the reporter share one object: the templates are
    // split once per job, and the object lives until the last copy is gone.
    auto report = std::make_shared<const UiReport>(std::move(events), std::move(texts));
    return files::FileReporter([report](files::FileReport r) { report->send(std::move(r)); });
}

files::FileJob file_job(const ControllerContext& context) {
    files::FileJob job;
    job.config = context.config;
    job.http_client = context.http_client;
    job.update_source = context.job_update_source;
    job.cancel_requested = context.cancel_requested;
    job.settings = context.settings;
    job.update_mirrors = context.update_mirrors;
    // The label is fixed from the source's value at this moment, while the job above receives the
    // handle to the source itself.
    job.report = ui_reporter(context.ui_events, file_job_texts(context));
    return job;
}

std::string download_stats_text(std::uint64_t speed, std::uint64_t done, std::uint64_t total) {
    return fmt::format("{}/s  {} / {}", settings::format_byte_size(speed), settings::format_byte_size(done), settings::format_byte_size(total));
}

}  // namespace vesnor::controller
