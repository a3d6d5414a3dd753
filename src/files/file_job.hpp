#pragma once
// What the file check, the download run, the manifest fetch and the cleanup
// take from the job that runs them, and what they report back. They know
// nothing of windows or pages: the caller builds the job once and turns the
// reports into whatever it shows.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/http.hpp"
#include "base/runtime.hpp"
#include "settings/bundle.hpp"
#include "settings/config.hpp"
#include "settings/settings.hpp"
#include "settings/shared_text.hpp"

namespace vesnor::files {

// The text of a cancellation, as the check and the download engine report it.
inline constexpr const char* kCancelledText = "Операция отменена";

namespace report {

// Percentages of the current file and of the whole run, 0 to 100.
struct Progress {
    float file_percent = 0;
    float total_percent = 0;
    bool operator==(const Progress&) const = default;
};
struct FilesCount {
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    bool operator==(const FilesCount&) const = default;
};
// A file's download begins; `path` is client-relative.
struct FileStarted {
    std::string path;
    bool operator==(const FileStarted&) const = default;
};
struct FileFinished {
    std::string path;
    bool operator==(const FileFinished&) const = default;
};
// The whole run's bytes, last reported for the file `path`; speed in bytes per second.
struct RunBytes {
    std::string path;
    std::uint64_t speed = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const RunBytes&) const = default;
};
// The bytes of one file; `total` is at least 1.
struct FileBytes {
    std::string path;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t speed = 0;
    float percent = 0;
    bool operator==(const FileBytes&) const = default;
};
// No run is counting bytes any more.
struct BytesCleared {
    bool operator==(const BytesCleared&) const = default;
};
// The check looks at a file.
struct Checking {
    std::string path;
    bool operator==(const Checking&) const = default;
};
// A compressed file is fetched and unpacked.
struct Unpacking {
    std::string path;
    bool operator==(const Unpacking&) const = default;
};
// A file's attempt failed and the next one waits `delay`: the cause, which
// attempt failed and of how many.
struct RetryWait {
    std::string path;
    std::string error;
    std::uint32_t attempt = 0;
    std::uint32_t limit = 0;
    std::chrono::milliseconds delay{0};
    bool operator==(const RetryWait&) const = default;
};
// A file is fetched again after a retry wait (a compressed one says Unpacking
// instead), or bytes arrive again after the run waited for the server.
struct Downloading {
    std::string path;
    bool operator==(const Downloading&) const = default;
};
// Nothing has arrived for a while, and no attempt is waiting to retry: the run waits for the server.
struct WaitingForServer {
    bool operator==(const WaitingForServer&) const = default;
};
// A finished line of the job's own for the status bar or the log.
struct Status {
    std::string text;
    bool operator==(const Status&) const = default;
};
struct Log {
    std::string text;
    bool operator==(const Log&) const = default;
};
// Every file of the run is in place.
struct Complete {
    bool operator==(const Complete&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};

}  // namespace report

using FileReport = std::variant<report::Progress, report::FilesCount, report::FileStarted, report::FileFinished,
                                report::RunBytes, report::FileBytes, report::BytesCleared, report::Checking,
                                report::Unpacking, report::RetryWait, report::Downloading,
                                report::WaitingForServer, report::Status,
                                report::Log, report::Complete, report::Cancelled>;

// Receives the reports of one job from any of its threads; an empty one drops them.
class FileReporter {
public:
    FileReporter() = default;
    explicit FileReporter(std::function<void(FileReport)> receive)
        : receive_(receive ? std::make_shared<const std::function<void(FileReport)>>(std::move(receive)) : nullptr) {}

    void operator()(FileReport report) const {
        if (receive_) (*receive_)(std::move(report));
    }
    void log(std::string text) const { (*this)(report::Log{std::move(text)}); }
    void status(std::string text) const { (*this)(report::Status{std::move(text)}); }

private:
    // Shared, not copied: every transfer of a download takes a copy of its reporter, and copying
    // the receiver with what it holds cost an allocation or more each time.
    std::shared_ptr<const std::function<void(FileReport)>> receive_;
};

// The input of one job, built once by its caller.
struct FileJob {
    settings::Config config;  // its game.game_path is the default game folder; the manifest key
    std::shared_ptr<const core::HttpClient> http_client;
    // The update source the job works against (base address or local folder).
    std::shared_ptr<settings::SharedText> update_source;
    base::rt::CancelFlag cancel_requested;
    std::shared_ptr<settings::SharedSettings> settings;
    std::shared_ptr<const settings::UpdateMirrorList> update_mirrors;
    FileReporter report;
};

}  // namespace vesnor::files
