#include "files/download/scheduler.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/byte_text.hpp"
#include "platform/process.hpp"
#include "files/download/fetch_file.hpp"
#include "files/download/install.hpp"
#include "files/verify.hpp"
#include "settings/game_folder.hpp"
#include "settings/utils.hpp"

namespace vesnor::files {

namespace {

namespace fs = std::filesystem;
using shared::FileEntry;

// The longest wait for a task; it bounds how late a cancellation is noticed.
constexpr std::chrono::milliseconds kTaskWait{200};

// A file taken from the queue, with its place in the run's list.
struct Queued {
    std::size_t index = 0;
    shared::FileEntry entry;
};

// The queue of files and the per-path records of failures, shared by the run
// and its install slots. A slot books each outcome itself and, while the run
// goes on, takes the next file from the front of the queue on its own thread:
// a file's end and the next file's start need no hand-off to the run's thread
// and back. Everything here is read and written under `mutex`.
struct QueueState {
    QueueState(std::vector<shared::FileEntry> run_files, FileReporter reporter, base::rt::CancelFlag cancel_flag,
               std::shared_ptr<settings::SharedSettings> shared_settings)
        : files(std::move(run_files)),
          report(std::move(reporter)),
          cancel(std::move(cancel_flag)),
          settings(std::move(shared_settings)) {
        for (std::size_t i = 0; i < files.size(); ++i) queue.push_back(i);
    }

    std::mutex mutex;
    // The run's files, where they were handed over: a slot moves its file out and a
    // failed one back. The queue holds their places: a queue of the entries themselves
    // took an allocation, page faults and a heap growth for every two of them.
    std::vector<shared::FileEntry> files;
    std::deque<std::size_t> queue;
    std::size_t running = 0;  // install slots alive
    std::set<std::string> failed_before;
    std::map<std::string, std::string> last_error;
    std::map<std::string, std::uint32_t> fail_count;
    bool listed = false;  // the problem files were listed since the last success
    std::vector<std::pair<std::string, std::string>> dropped;
    // Set once: the run ends with this (a fatal outcome, a task that failed without one, the cancel flag).
    std::optional<DownloadRunResult> ended;

    const FileReporter report;
    const base::rt::CancelFlag cancel;
    const std::shared_ptr<settings::SharedSettings> settings;

    void log(std::string text) const { report.log(std::move(text)); }

    settings::ClientKind active_edition() const {
        return settings->read([](const settings::LauncherSettings& s) { return s.active_client; });
    }

    // Books the outcome of the task of `files[index]` (under the lock).
    void book(std::size_t index, InstallOutcome finished) {
        auto& outcome = finished.value;
        if (auto* done = std::get_if<InstallOutcome::Done>(&outcome)) {
            forget_failures(done->path);
            return;
        }
        if (auto* fatal = std::get_if<InstallOutcome::Fatal>(&outcome)) {
            ended = DownloadRunResult(std::move(fatal->error));
            return;
        }
        requeue_or_drop(index, std::get<InstallOutcome::Failed>(std::move(outcome)));
    }

    void forget_failures(const std::string& path) {
        failed_before.erase(path);
        fail_count.erase(path);
        last_error.erase(path);
        listed = false;
    }

    // A failed file goes to the back of the queue, or is given up on after its last cycle.
    void requeue_or_drop(std::size_t index, InstallOutcome::Failed failed) {
        const std::string path = failed.entry.path;
        const std::uint32_t count = ++fail_count[path];
        if (count > kFileRequeueLimit) {
            log(base::notice_text("logFileDropped",
                            {{"path", path}, {"cycles", std::to_string(kFileRequeueLimit)}, {"error", failed.error}}));
            dropped.emplace_back(path, std::move(failed.error));
            return;
        }
        last_error[path] = std::move(failed.error);
        failed_before.insert(path);
        files[index] = std::move(failed.entry);
        queue.push_back(index);
        if (!listed && all_queued_files_failed(queued_paths(), failed_before)) list_problem_files();
    }

    void list_problem_files() {
        listed = true;
        log(base::notice_text("logOnlyProblemFilesLeft"));
        std::vector<std::string> paths = queued_paths();
        std::sort(paths.begin(), paths.end());
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        for (const auto& queued : paths) {
            auto known = last_error.find(queued);
            if (known == last_error.end()) {
                log("  " + queued);
            } else {
                log(base::notice_text("logDownloadGaveUpFile", {{"path", queued}, {"error", known->second}}));
            }
        }
    }

    std::vector<std::string> queued_paths() const {
        std::vector<std::string> paths;
        paths.reserve(queue.size());
        for (const std::size_t index : queue) paths.push_back(files[index].path);
        return paths;
    }

    // The front of the queue, moved out of its place (under the lock).
    Queued take_front() {
        const std::size_t index = queue.front();
        queue.pop_front();
        return {index, std::move(files[index])};
    }

    // The next file for a free slot (under the lock): the front of the queue,
    // unless the run has ended, the queue is empty or the cancel flag is set.
    std::optional<Queued> take_next() {
        if (ended || queue.empty() || cancel.is_set()) return std::nullopt;
        return take_front();
    }
};

// The install slots of a run, each a job that installs files one after
// another. Each slot's end is reported (an abort included); whatever is still
// running when the set goes away is aborted.
class SlotSet {
public:
    explicit SlotSet(base::rt::Runtime& runtime) : runtime_(runtime) {
        auto [tx, rx] = base::rt::channel<std::uint64_t>();
        ended_tx_ = std::move(tx);
        ended_rx_ = std::move(rx);
    }
    ~SlotSet() { abort_all(); }
    SlotSet(const SlotSet&) = delete;
    SlotSet& operator=(const SlotSet&) = delete;

    // Starts a slot with its first file (taken under the state's lock by the caller).
    void spawn(Queued first, settings::ClientKind edition, std::shared_ptr<QueueState> state,
               std::shared_ptr<const InstallRun> run) {
        const std::uint64_t id = next_id_++;
        auto task = runtime_.spawn([first = std::move(first), edition, state = std::move(state), run = std::move(run),
                                    id, ended = ended_tx_]() mutable {
            struct Notify {
                const base::rt::Sender<std::uint64_t>& ended;
                std::uint64_t id;
                ~Notify() { ended.send(id); }
            } notify{ended, id};
            run_slot(std::move(first), edition, *state, run);
        });
        slots_.emplace(id, std::move(task));
    }

    enum class Waited { SlotEnded, TimedOut, NoneLeft };

    // The next slot to end within `timeout`.
    Waited wait_next(std::chrono::milliseconds timeout) {
        if (slots_.empty()) return Waited::NoneLeft;
        auto received = ended_rx_.receive_for(timeout);
        if (!received) return Waited::TimedOut;
        auto found = slots_.find(*received.value);
        if (found == slots_.end()) return Waited::TimedOut;
        // The job may still be leaving its thread; dropping its handle leaves it to finish.
        slots_.erase(found);
        return Waited::SlotEnded;
    }

    void abort_all() {
        for (auto& [id, task] : slots_) task.abort();
    }

private:
    // Installs files until the queue has none for it; books every outcome.
    static void run_slot(Queued file, settings::ClientKind edition, QueueState& state,
                         const std::shared_ptr<const InstallRun>& run) {
        InstallScratch scratch;  // lent to each file in turn
        for (;;) {
            std::optional<InstallOutcome> outcome;
            std::string failure;
            try {
                outcome = install_file_task(std::move(file.entry), edition, run, &scratch);
            } catch (const base::rt::AbortedError&) {
                std::lock_guard lock(state.mutex);
                --state.running;
                throw;
            } catch (const std::exception& e) {
                failure = fmt::format("task panicked: {}", e.what());
            }
            {
                std::lock_guard lock(state.mutex);
                if (!state.ended) {
                    if (outcome) {
                        state.book(file.index, std::move(*outcome));
                    } else {
                        state.ended = DownloadRunResult(base::Error(failure));
                    }
                }
                auto next = state.take_next();
                if (!next) {
                    --state.running;
                    return;
                }
                file = std::move(*next);
            }
            // The active edition is read again at each start, outside the queue's lock.
            edition = state.active_edition();
        }
    }

    base::rt::Runtime& runtime_;
    std::map<std::uint64_t, base::rt::Task<void>> slots_;
    base::rt::Sender<std::uint64_t> ended_tx_;
    base::rt::Receiver<std::uint64_t> ended_rx_;
    std::uint64_t next_id_ = 0;
};

// One download run: starts the install slots, waits until they are done, the
// run ended or it was cancelled, and reports the end.
class DownloadQueue {
public:
    DownloadQueue(std::vector<shared::FileEntry> files, const FileJob& job, base::rt::Runtime& runtime)
        : job_(job),
          files_total_(static_cast<std::uint32_t>(files.size())),
          state_(std::make_shared<QueueState>(std::move(files), job.report, job.cancel_requested, job.settings)),
          slots_(runtime) {}

    DownloadRunResult run(const shared::Manifest& manifest, const DownloadSeams& seams) {
        shared_run_ = start_run(manifest, seams);
        for (;;) {
            if (!spawn_while_slots_free()) return cancelled();
            {
                std::lock_guard lock(state_->mutex);
                if (state_->ended) {
                    if (state_->ended->cancelled()) break;
                    return std::move(*state_->ended);
                }
                if (state_->running == 0 && state_->queue.empty()) return finish();
            }
            if (job_.cancel_requested.is_set()) break;
            (void)slots_.wait_next(kTaskWait);
            report_quiet_download(*shared_run_->progress, job_.report);
        }
        return cancelled();
    }

private:
    void send(FileReport report) const { job_.report(std::move(report)); }
    void log(std::string text) const { job_.report.log(std::move(text)); }

    template <class F>
    auto read_settings(F&& read) const {
        return job_.settings->read(std::forward<F>(read));
    }

    // The start reports, the parallelism line and what every task of the run shares.
    std::shared_ptr<const InstallRun> start_run(const shared::Manifest& manifest, const DownloadSeams& seams) {
        const fs::path game_folder = settings::resolve_active_game_dir(job_);

        send(report::Progress{0, 0});
        auto progress = std::make_shared<DownloadProgress>();
        progress->start_time = std::chrono::steady_clock::now();
        progress->clock = seams.clock;
        for (const auto& entry : state_->files) progress->total_bytes += shared::download_size(entry);
        send(report::FilesCount{0, files_total_});

        const settings::UpdateMirrorList no_mirrors;
        const settings::UpdateMirrorList& mirrors = job_.update_mirrors ? *job_.update_mirrors : no_mirrors;

        const settings::ClientKind run_edition = read_settings([](const settings::LauncherSettings& s) { return s.active_client; });
        std::vector<std::string> bases = blob_base_urls(manifest.base_url, mirrors, run_edition);

        parallelism_ = read_settings([&](const settings::LauncherSettings& s) {
            const unsigned processors =
                seams.processor_count ? *seams.processor_count : std::thread::hardware_concurrency();
            return download_parallelism(s.max_parallel_downloads, processors);
        });
        log(fmt::format("Параллельные загрузки: {}", parallelism_));

        auto run = std::make_shared<InstallRun>();
        run->client = job_.http_client ? job_.http_client : std::make_shared<const core::HttpClient>();
        run->report = job_.report;
        run->update_source = job_.update_source;
        run->cancel = job_.cancel_requested;
        run->progress = std::move(progress);
        run->completed_files = std::make_shared<std::atomic<std::uint32_t>>(0);
        run->blob_base_urls = std::move(bases);
        // Of the manifest, the tasks need its base address alone: a copy of its whole file list cost
        // more than a hundred small files' installs.
        run->manifest_base_url = manifest.base_url;
        run->game_folder = game_folder;
        run->files_total = files_total_;
        run->clock = seams.clock;
        run->executable = seams.executable_path ? seams.executable_path() : platform::executable_path();
        run->made_folders = std::make_shared<MadeFolders>();
        run->store_folders = std::make_shared<MadeStoreFolders>();
        return run;
    }

    // Starts slots for queued files while fewer than `parallelism_` run;
    // false when the cancel flag stops it. Slots take further files themselves.
    bool spawn_while_slots_free() {
        for (;;) {
            Queued first;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->ended || state_->running >= parallelism_ || state_->queue.empty()) return true;
                if (job_.cancel_requested.is_set()) return false;
                first = state_->take_front();
                ++state_->running;
            }
            const settings::ClientKind edition = read_settings([](const settings::LauncherSettings& s) { return s.active_client; });
            slots_.spawn(std::move(first), edition, state_, shared_run_);
        }
    }

    // Whichever side saw the flag first, the run reports the cancellation once, here.
    DownloadRunResult cancelled() {
        slots_.abort_all();
        while (slots_.wait_next(kTaskWait) == SlotSet::Waited::SlotEnded) {
        }
        send(report::Cancelled{});
        return base::Error::cancelled(std::string(kOperationCancelledText));
    }

    // Every file in place, or the summary of those given up on.
    DownloadRunResult finish() {
        auto dropped = std::move(state_->dropped);
        if (dropped.empty()) {
            send(report::Progress{100, 100});
            send(report::Complete{});
            return {};
        }
        log(base::notice_text("logDownloadGaveUp"));
        std::stable_sort(dropped.begin(), dropped.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [path, error] : dropped) log(base::notice_text("logDownloadGaveUpFile", {{"path", path}, {"error", error}}));
        return base::Error(fmt::format("Не удалось скачать {} из {} файлов", dropped.size(), files_total_))
            .known_as("downloadFilesFailed",
                      {{"failed", std::to_string(dropped.size())}, {"total", std::to_string(files_total_)}});
    }

    const FileJob& job_;
    const std::uint32_t files_total_;
    std::shared_ptr<const InstallRun> shared_run_;
    unsigned parallelism_ = 1;
    std::shared_ptr<QueueState> state_;
    SlotSet slots_;
};

}  // namespace

unsigned download_parallelism(std::uint64_t setting, unsigned processors) {
    unsigned cap = 14;
    if (processors < 5) {
        cap = 4;
    } else if (processors < 9) {
        cap = 8;
    } else if (processors < 13) {
        cap = 10;
    } else if (processors < 17) {
        cap = 12;
    }
    if (setting == 0) return 1;
    return static_cast<unsigned>(std::min<std::uint64_t>(setting, cap));
}

std::vector<std::string> blob_base_urls(std::string_view manifest_base_url, const settings::UpdateMirrorList& mirrors,
                                        settings::ClientKind edition) {
    std::vector<std::string> bases;
    const std::string_view base = base::text::strip_trailing_slashes(manifest_base_url);
    if (!base.empty()) bases.push_back(std::string(base) + "/");
    for (const auto& mirror : mirrors) {
        const std::string url = settings::trim_trailing_slash(mirror.url);
        if (url.empty()) continue;
        std::string element = fmt::format("{}/game/{}/data/", url, settings::display_client_kind(edition));
        if (std::find(bases.begin(), bases.end(), element) == bases.end()) bases.push_back(std::move(element));
    }
    return bases;
}

bool all_queued_files_failed(const std::vector<std::string>& queued_paths, const std::set<std::string>& failed_before) {
    return std::all_of(queued_paths.begin(), queued_paths.end(),
                       [&](const std::string& path) { return failed_before.count(path) != 0; });
}

DownloadRunResult run_download_queue(std::vector<shared::FileEntry> files, const FileJob& job,
                                     const shared::Manifest& manifest, const DownloadSeams& seams) {
    if (files.empty()) return {};
    base::rt::Runtime* runtime = base::rt::Runtime::current();
    std::optional<base::rt::Runtime> own_runtime;
    if (runtime == nullptr) runtime = &own_runtime.emplace();
    return DownloadQueue(std::move(files), job, *runtime).run(manifest, seams);
}

}  // namespace vesnor::files
