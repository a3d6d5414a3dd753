/*
 * Downloads a list of files in parallel and puts failed ones back in the queue until they succeed
 * or use up their cycles. DownloadQueue::run starts tasks while slots are free, waits briefly for
 * one to end, books its outcome and repeats until nothing is queued or running. The tasks share
 * one InstallRun and send their ends through a channel, so the queue and the failure records are
 * touched by the scheduler's thread alone and need no lock. Cancellation, a fatal outcome or a
 * task without an outcome ends the run early.
 */
#include "user/patcher/download/scheduler.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "user/patcher/download/fetch_file.hpp"
#include "user/patcher/download/install.hpp"
#include "user/patcher/verify.hpp"
#include "user/update_source_label.hpp"
#include "user/utils.hpp"

namespace vesnor::patcher {

namespace {

namespace fs = std::filesystem;
using manifest_v2::FileEntry;

// The longest wait for a task; it bounds how late a cancellation is noticed.
constexpr std::chrono::milliseconds kTaskWait{200};

// How a task ended: its outcome, or the text of a task that produced none.
struct TaskEnd {
    // When this is empty, `failure` holds the reason and the run ends with it.
    std::optional<InstallOutcome> outcome;
    std::string failure;
};

// The spawned install tasks. Results are taken in the order the tasks finish;
// whatever is still running when the set goes away is aborted.
class TaskSet {
public:
    explicit TaskSet(rt::Runtime& runtime) : runtime_(runtime) {
        auto [tx, rx] = rt::channel<Finished>();
        finished_tx_ = std::move(tx);
        finished_rx_ = std::move(rx);
    }
    // Covers the early returns of the run: tasks still in the map are told to stop.
    ~TaskSet() { abort_all(); }
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;

    void spawn(FileEntry entry, ClientKind edition, std::shared_ptr<const InstallRun> run) {
        const std::uint64_t id = next_id_++;
        auto task = runtime_.spawn([entry = std::move(entry), edition, run = std::move(run), id,
                                    finished = finished_tx_]() mutable {
            // The end travels with its notice, so the scheduler takes it without
            // waiting on the task a second time. An abort sends the text a join
            // of the aborted task would give.
            TaskEnd end{std::nullopt, std::string(rt::kTaskCancelledText)};
            // Sends from its destructor, so the end goes out on a normal return and while an
            // exception unwinds the job. Without it a task that threw would stay in tasks_ and the
            // run would keep waiting for it.
            struct Notify {
                const rt::Sender<Finished>& finished;
                std::uint64_t id;
                TaskEnd& end;
                ~Notify() { finished.send(Finished{id, std::move(end)}); }
            } notify{finished, id, end};
            try {
                end = TaskEnd{install_file_task(std::move(entry), edition, std::move(run)), {}};
            } catch (const rt::AbortedError&) {
                // `end` still holds the cancelled text at this point, and Notify sends it as the
                // exception leaves.
                throw;
            } catch (const std::exception& e) {
                end = TaskEnd{std::nullopt, fmt::format("task panicked: {}", e.what())};
            }
        });
        // The job may finish before this line; its notice waits in the channel, which is read
        // later by this same thread, so wait_next still finds the id.
        tasks_.emplace(id, std::move(task));
    }

    enum class Waited { Finished, TimedOut, NoneLeft };
    struct Next {
        Waited kind = Waited::NoneLeft;
        TaskEnd end;
    };

    // The next task to finish within `timeout`.
    Next wait_next(std::chrono::milliseconds timeout) {
        // Answered at once, as waiting on the channel with no tasks would only use up the timeout.
        if (tasks_.empty()) return {Waited::NoneLeft, {}};
        auto received = finished_rx_.receive_for(timeout);
        if (!received) return {Waited::TimedOut, {}};
        auto found = tasks_.find(received.value->id);
        // A notice without a known task is treated as a timeout, so the caller simply goes round
        // again.
        if (found == tasks_.end()) return {Waited::TimedOut, {}};
        // The job may still be leaving its thread; dropping its handle leaves it to finish.
        tasks_.erase(found);
        return {Waited::Finished, std::move(received.value->end)};
    }

    void abort_all() {
        // The handles stay in the map, so wait_next can still collect the ends of aborted tasks.
        for (auto& [id, task] : tasks_) task.abort();
    }

private:
    struct Finished {
        std::uint64_t id = 0;
        TaskEnd end;
    };

    rt::Runtime& runtime_;
    std::map<std::uint64_t, rt::Task<void>> tasks_;
    rt::Sender<Finished> finished_tx_;
    rt::Receiver<Finished> finished_rx_;
    std::uint64_t next_id_ = 0;
};

// One download run: the queue of files, the running tasks and the per-path
// records of failures, driven cycle by cycle until the queue is empty.
class DownloadQueue {
public:
    DownloadQueue(const std::vector<FileEntry>& files, const ControllerContext& context, rt::Runtime& runtime)
        : context_(context),
          files_total_(static_cast<std::uint32_t>(files.size())),
          queue_(files.begin(), files.end()),
          tasks_(runtime) {}

    // Runs the loop on the calling thread and blocks until the run has ended. The shared data is
    // built first, because the tasks receive it and the slot count is set along with it.
    DownloadRunResult run(const manifest_v2::Manifest& manifest, const DownloadSeams& seams) {
        shared_run_ = start_run(manifest, seams);
        for (;;) {
            if (!spawn_while_slots_free()) return cancelled();
            // An empty queue is not enough: a running task may still fail and put its file back.
            if (running_ == 0 && queue_.empty()) break;
            if (context_.cancel_requested.is_set()) return cancelled();

            auto next = tasks_.wait_next(kTaskWait);
            // Nothing ended within the wait; the next round looks at the cancel flag again.
            if (next.kind == TaskSet::Waited::TimedOut) continue;
            if (next.kind == TaskSet::Waited::NoneLeft) {
                if (!queue_.empty()) continue;
                break;
            }
            if (running_ > 0) --running_;
            // The task produced no outcome, so there is no entry to requeue and the whole run
            // fails.
            if (!next.end.outcome) return Error(next.end.failure);
            if (auto ended = take_outcome(std::move(*next.end.outcome))) return std::move(*ended);
        }
        return finish();
    }

private:
    void send(UiEvent event) const { send_ui_event(context_.ui_events, std::move(event)); }
    void log(std::string text) const { send(ui::Log{std::move(text)}); }

    template <class F>
    auto read_settings(F&& read) const {
        return context_.settings->read(std::forward<F>(read));
    }

    // The start events, the parallelism line and what every task of the run shares.
    std::shared_ptr<const InstallRun> start_run(const manifest_v2::Manifest& manifest, const DownloadSeams& seams) {
        const fs::path game_folder = resolve_active_game_dir(context_);

        send(ui::Progress{0, 0});
        auto progress = std::make_shared<DownloadProgress>();
        progress->start_time = std::chrono::steady_clock::now();
        // Summed before the first task starts, while the queue still holds all files; the
        // percentages are measured against this total.
        for (const auto& entry : queue_) progress->total_bytes += manifest_v2::download_size(entry);
        send(ui::FilesCount{0, files_total_});

        const std::string language = read_settings([](const LauncherSettings& s) { return s.language; });
        const std::string source = context_.job_update_source ? context_.job_update_source->get() : std::string();
        // Stands in when the context has no mirror list, so the reference below always has
        // something to bind to.
        const UpdateMirrorList no_mirrors;
        const UpdateMirrorList& mirrors = context_.update_mirrors ? *context_.update_mirrors : no_mirrors;
        const std::string label = seams.update_source_label ? seams.update_source_label(language, source, mirrors)
                                                            : update_source_label(language, source, mirrors);

        const ClientKind run_edition = read_settings([](const LauncherSettings& s) { return s.active_client; });
        std::vector<std::string> bases = blob_base_urls(manifest.base_url, mirrors, run_edition);

        parallelism_ = read_settings([&](const LauncherSettings& s) {
            // hardware_concurrency may return 0 when the number is unknown; download_parallelism
            // then applies its lowest cap.
            const unsigned processors =
                seams.processor_count ? *seams.processor_count : std::thread::hardware_concurrency();
            return download_parallelism(s.max_parallel_downloads, processors);
        });
        log(fmt::format("Параллельные загрузки: {}", parallelism_));

        auto run = std::make_shared<InstallRun>();
        run->client = context_.http_client ? context_.http_client : std::make_shared<const HttpClient>();
        run->ui_events = context_.ui_events;
        run->update_source = context_.job_update_source;
        run->cancel = context_.cancel_requested;
        run->progress = std::move(progress);
        run->completed_files = std::make_shared<std::atomic<std::uint32_t>>(0);
        run->blob_base_urls = std::move(bases);
        // The tasks share a copy of their own, so they do not depend on the lifetime of the
        // caller's manifest.
        run->manifest = std::make_shared<const manifest_v2::Manifest>(manifest);
        run->game_folder = game_folder;
        run->language = language;
        run->source_label = label;
        run->files_total = files_total_;
        run->clock = seams.clock;
        run->executable = seams.executable_path ? seams.executable_path() : platform::executable_path();
        run->made_folders = std::make_shared<MadeFolders>();
        return run;
    }

    // Starts queued files while slots are free; false when the cancel flag stops it.
    bool spawn_while_slots_free() {
        while (running_ < parallelism_ && !queue_.empty()) {
            FileEntry entry = std::move(queue_.front());
            queue_.pop_front();
            // The entry just taken from the queue is lost here, which is harmless because false
            // ends the run.
            if (context_.cancel_requested.is_set()) return false;
            const ClientKind edition = read_settings([](const LauncherSettings& s) { return s.active_client; });
            tasks_.spawn(std::move(entry), edition, shared_run_);
            ++running_;
        }
        return true;
    }

    // Books one task's outcome; the run's end when it ends the run.
    std::optional<DownloadRunResult> take_outcome(InstallOutcome ended) {
        // Done clears the file's failure records, Fatal ends the run, and Failed sends the file
        // through requeue_or_drop. An empty return value means that the run goes on.
        auto& outcome = ended.value;
        if (auto* done = std::get_if<InstallOutcome::Done>(&outcome)) {
            forget_failures(done->path);
            return std::nullopt;
        }
        if (auto* fatal = std::get_if<InstallOutcome::Fatal>(&outcome)) {
            // A task that noticed the flag itself reports this text; it is turned into a
            // cancellation, so the UI gets Cancelled and not a failed run.
            if (fatal->error == kOperationCancelledText) return cancelled();
            return DownloadRunResult(Error(fatal->error));
        }
        requeue_or_drop(std::get<InstallOutcome::Failed>(std::move(outcome)));
        return std::nullopt;
    }

    void forget_failures(const std::string& path) {
        failed_before_.erase(path);
        fail_count_.erase(path);
        last_error_.erase(path);
        // After a success the problem list may be written again, as the set of remaining files has
        // changed.
        listed_ = false;
    }

    // A failed file goes to the back of the queue, or is given up on after its last cycle.
    void requeue_or_drop(InstallOutcome::Failed failed) {
        const std::string path = failed.entry.path;
        // The first failure makes the count 1. Were the limit 3, failures one to three would
        // requeue the file and the fourth would drop it.
        const std::uint32_t count = ++fail_count_[path];
        if (count > kFileRequeueLimit) {
            log(fmt::format("Файл {} больше не ставится в очередь после {} неудачных циклов: {}", path,
                            kFileRequeueLimit, failed.error));
            // Moved only after the log line above has used the text.
            dropped_.emplace_back(path, std::move(failed.error));
            return;
        }
        last_error_[path] = std::move(failed.error);
        failed_before_.insert(path);
        queue_.push_back(std::move(failed.entry));
        // Looks at waiting files, not at running ones. With A and B queued and both failed before,
        // the list is written once and not repeated until a file succeeds.
        if (!listed_ && all_queued_files_failed(queue_, failed_before_)) list_problem_files();
    }

    void list_problem_files() {
        listed_ = true;
        log("В очереди остались только проблемные файлы:");
        std::vector<std::string> paths;
        for (const auto& entry : queue_) paths.push_back(entry.path);
        std::sort(paths.begin(), paths.end());
        // unique removes neighbours only, so it relies on the sort above; a path queued twice is
        // listed once.
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        for (const auto& queued : paths) {
            auto known = last_error_.find(queued);
            log(fmt::format("  {}{}", queued, known != last_error_.end() ? " — " + known->second : std::string()));
        }
    }

    // Whichever side saw the flag first, the run reports the cancellation once, here.
    DownloadRunResult cancelled() {
        tasks_.abort_all();
        // Collects the ends of the aborted tasks before Cancelled is sent. It stops when none are
        // left or when no task has ended for kTaskWait, so a stuck task cannot hold the
        // cancellation up for long.
        while (tasks_.wait_next(kTaskWait).kind == TaskSet::Waited::Finished) {
        }
        send(ui::Cancelled{});
        return {Error(std::string(kOperationCancelledText)), true};
    }

    // Every file in place, or the summary of those given up on.
    DownloadRunResult finish() {
        if (dropped_.empty()) {
            send(ui::Progress{100, 100});
            send(ui::PatchComplete{});
            return {};
        }
        log("Итог: не удалось скачать следующие файлы (исчерпаны повторы):");
        // Stable, so entries with the same path stay in the order in which they were dropped.
        std::stable_sort(dropped_.begin(), dropped_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [path, error] : dropped_) log(fmt::format("  {} — {}", path, error));
        // The total is the number of files the run began with, not the number of attempts: two
        // given up on out of forty read as 2 of 40.
        return Error(fmt::format("Не удалось скачать {} из {} файлов", dropped_.size(), files_total_));
    }

    // Held by reference: the context has to outlive the queue.
    const ControllerContext& context_;
    const std::uint32_t files_total_;
    std::shared_ptr<const InstallRun> shared_run_;
    unsigned parallelism_ = 1;
    std::deque<FileEntry> queue_;
    std::size_t running_ = 0;
    std::set<std::string> failed_before_;
    std::map<std::string, std::string> last_error_;
    std::map<std::string, std::uint32_t> fail_count_;
    bool listed_ = false;  // the problem files were listed since the last success
    std::vector<std::pair<std::string, std::string>> dropped_;
    // Declared last and so destroyed first: running tasks are aborted before the other members go
    // away.
    TaskSet tasks_;
};

}  // namespace

// Limits the user's setting by processor count: 4 processors allow 4 downloads, 8 allow 8, 12
// allow 10, 16 allow 12, and more allow 14. A setting of 100 on 8 processors gives 8, while a
// setting of 3 stays 3.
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
    // There has to be at least one slot: with none, no task would start and the run loop would
    // spin over a queue that never shrinks.
    if (setting == 0) return 1;
    return static_cast<unsigned>(std::min<std::uint64_t>(setting, cap));
}

// Lists where blobs can be fetched from: the manifest's own base first, then the mirrors in their
// given order. Each base ends in a slash, so a blob's name can be appended directly.
std::vector<std::string> blob_base_urls(std::string_view manifest_base_url, const UpdateMirrorList& mirrors,
                                        ClientKind edition) {
    std::vector<std::string> bases;
    std::string_view base = manifest_base_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // The loop above strips all trailing slashes and one is put back, so "x//" becomes "x/"; a
    // base of slashes alone is left out.
    if (!base.empty()) bases.push_back(std::string(base) + "/");
    for (const auto& mirror : mirrors) {
        const std::string url = trim_trailing_slash(mirror.url);
        if (url.empty()) continue;
        std::string element = fmt::format("{}/game/{}/data/", url, display_client_kind(edition));
        // Drops a mirror that repeats an earlier base, so the same place is not listed twice. The
        // comparison is by exact text, which the uniform ending slash makes possible.
        if (std::find(bases.begin(), bases.end(), element) == bases.end()) bases.push_back(std::move(element));
    }
    return bases;
}

// True for an empty queue as well; requeue_or_drop calls it just after adding an entry, so that
// case does not arise there.
bool all_queued_files_failed(const std::deque<FileEntry>& queue, const std::set<std::string>& failed_before) {
    return std::all_of(queue.begin(), queue.end(),
                       [&](const FileEntry& entry) { return failed_before.count(entry.path) != 0; });
}

DownloadRunResult run_download_queue(const std::vector<FileEntry>& files, const ControllerContext& context,
                                     const manifest_v2::Manifest& manifest, const DownloadSeams& seams) {
    // With nothing to download the run succeeds without sending any UI event.
    if (files.empty()) return {};
    rt::Runtime* runtime = rt::Runtime::current();
    std::optional<rt::Runtime> own_runtime;
    // Uses the runtime the caller already runs in, or creates one for this call.
    if (runtime == nullptr) runtime = &own_runtime.emplace();
    // The queue is a temporary that goes away at the end of this statement, so its tasks are
    // aborted before own_runtime is destroyed.
    return DownloadQueue(files, context, *runtime).run(manifest, seams);
}

}  // namespace vesnor::patcher
