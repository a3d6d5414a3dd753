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
    std::optional<InstallOutcome> outcome;
    std::string failure;
};

// The spawned install tasks. Results are taken in the order the tasks finish;
// whatever is still running when the set goes away is aborted.
class TaskSet {
public:
    explicit TaskSet(rt::Runtime& runtime) : runtime_(runtime) {
        auto [tx, rx] = rt::channel<std::uint64_t>();
        finished_tx_ = std::move(tx);
        finished_rx_ = std::move(rx);
    }
    ~TaskSet() { abort_all(); }
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;

    void spawn(FileEntry entry, ClientKind edition, std::shared_ptr<const InstallRun> run) {
        const std::uint64_t id = next_id_++;
        auto task = runtime_.spawn([entry = std::move(entry), edition, run = std::move(run), id,
                                    finished = finished_tx_]() mutable -> TaskEnd {
            // Reports the end however the task leaves, an abort included.
            struct Notify {
                const rt::Sender<std::uint64_t>& finished;
                std::uint64_t id;
                ~Notify() { finished.send(id); }
            } notify{finished, id};
            try {
                return TaskEnd{install_file_task(std::move(entry), edition, std::move(run)), {}};
            } catch (const rt::AbortedError&) {
                throw;
            } catch (const std::exception& e) {
                return TaskEnd{std::nullopt, fmt::format("task panicked: {}", e.what())};
            }
        });
        tasks_.emplace(id, std::move(task));
    }

    enum class Waited { Finished, TimedOut, NoneLeft };
    struct Next {
        Waited kind = Waited::NoneLeft;
        TaskEnd end;
    };

    // The next task to finish within `timeout`.
    Next wait_next(std::chrono::milliseconds timeout) {
        if (tasks_.empty()) return {Waited::NoneLeft, {}};
        auto received = finished_rx_.receive_for(timeout);
        if (!received) return {Waited::TimedOut, {}};
        auto found = tasks_.find(*received.value);
        if (found == tasks_.end()) return {Waited::TimedOut, {}};
        rt::Task<TaskEnd> task = std::move(found->second);
        tasks_.erase(found);
        auto joined = task.join();
        if (!joined) return {Waited::Finished, TaskEnd{std::nullopt, joined.error().message()}};
        return {Waited::Finished, std::move(*joined)};
    }

    void abort_all() {
        for (auto& [id, task] : tasks_) task.abort();
    }

private:
    rt::Runtime& runtime_;
    std::map<std::uint64_t, rt::Task<TaskEnd>> tasks_;
    rt::Sender<std::uint64_t> finished_tx_;
    rt::Receiver<std::uint64_t> finished_rx_;
    std::uint64_t next_id_ = 0;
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

std::vector<std::string> blob_base_urls(std::string_view manifest_base_url, const UpdateMirrorList& mirrors,
                                        ClientKind edition) {
    std::vector<std::string> bases;
    std::string_view base = manifest_base_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (!base.empty()) bases.push_back(std::string(base) + "/");
    for (const auto& mirror : mirrors) {
        const std::string url = trim_trailing_slash(mirror.url);
        if (url.empty()) continue;
        std::string element = fmt::format("{}/game/{}/data/", url, display_client_kind(edition));
        if (std::find(bases.begin(), bases.end(), element) == bases.end()) bases.push_back(std::move(element));
    }
    return bases;
}

bool all_queued_files_failed(const std::deque<FileEntry>& queue, const std::set<std::string>& failed_before) {
    return std::all_of(queue.begin(), queue.end(),
                       [&](const FileEntry& entry) { return failed_before.count(entry.path) != 0; });
}

Status run_download_queue(const std::vector<FileEntry>& files, const ControllerContext& context,
                          const manifest_v2::Manifest& manifest, const DownloadSeams& seams) {
    if (files.empty()) return {};

    const auto send = [&](UiEvent event) { send_ui_event(context.ui_events, std::move(event)); };
    const auto log = [&](std::string text) { send(ui::Log{std::move(text)}); };
    const SharedSettings& settings = *context.settings;

    const fs::path game_folder = resolve_active_game_dir(context);

    send(ui::Progress{0, 0});
    auto progress = std::make_shared<DownloadProgress>();
    progress->start_time = std::chrono::steady_clock::now();
    for (const auto& entry : files) progress->total_bytes += manifest_v2::download_size(entry);
    const auto files_total = static_cast<std::uint32_t>(files.size());
    send(ui::FilesCount{0, files_total});

    const std::string language = settings.read([](const LauncherSettings& s) { return s.language; });
    const std::string source = context.job_update_source ? context.job_update_source->get() : std::string();
    const UpdateMirrorList no_mirrors;
    const UpdateMirrorList& mirrors = context.update_mirrors ? *context.update_mirrors : no_mirrors;
    const std::string label = seams.update_source_label ? seams.update_source_label(language, source, mirrors)
                                                        : update_source_label(language, source, mirrors);

    const ClientKind run_edition = settings.read([](const LauncherSettings& s) { return s.active_client; });
    std::vector<std::string> bases = blob_base_urls(manifest.base_url, mirrors, run_edition);

    const unsigned parallelism = settings.read([&](const LauncherSettings& s) {
        const unsigned processors = seams.processor_count ? *seams.processor_count : std::thread::hardware_concurrency();
        return download_parallelism(s.max_parallel_downloads, processors);
    });
    log(fmt::format("Параллельные загрузки: {}", parallelism));

    auto run = std::make_shared<InstallRun>();
    run->client = context.http_client ? context.http_client : std::make_shared<const HttpClient>();
    run->ui_events = context.ui_events;
    run->update_source = context.job_update_source;
    run->cancel = context.cancel_requested;
    run->progress = progress;
    run->completed_files = std::make_shared<std::atomic<std::uint32_t>>(0);
    run->blob_base_urls = std::move(bases);
    run->manifest = std::make_shared<const manifest_v2::Manifest>(manifest);
    run->game_folder = game_folder;
    run->language = language;
    run->source_label = label;
    run->files_total = files_total;
    run->clock = seams.clock;
    run->executable_path = seams.executable_path;
    const std::shared_ptr<const InstallRun> shared_run = std::move(run);

    rt::Runtime* runtime = rt::Runtime::current();
    std::optional<rt::Runtime> own_runtime;
    if (runtime == nullptr) runtime = &own_runtime.emplace();

    std::deque<FileEntry> queue(files.begin(), files.end());
    std::size_t running = 0;
    std::set<std::string> failed_before;
    std::map<std::string, std::string> last_error;
    std::map<std::string, std::uint32_t> fail_count;
    bool listed = false;
    std::vector<std::pair<std::string, std::string>> dropped;
    const rt::CancelFlag cancel = context.cancel_requested;
    TaskSet tasks(*runtime);

    // Whichever side saw the flag first, the run reports the cancellation once, here.
    const auto cancelled = [&]() -> Status {
        tasks.abort_all();
        while (tasks.wait_next(kTaskWait).kind == TaskSet::Waited::Finished) {
        }
        send(ui::Cancelled{});
        return Error(std::string(kOperationCancelledText));
    };

    for (;;) {
        while (running < parallelism && !queue.empty()) {
            FileEntry entry = std::move(queue.front());
            queue.pop_front();
            if (cancel.is_set()) return cancelled();
            const ClientKind edition = settings.read([](const LauncherSettings& s) { return s.active_client; });
            tasks.spawn(std::move(entry), edition, shared_run);
            ++running;
        }
        if (running == 0 && queue.empty()) break;
        if (cancel.is_set()) return cancelled();

        auto next = tasks.wait_next(kTaskWait);
        if (next.kind == TaskSet::Waited::TimedOut) continue;
        if (next.kind == TaskSet::Waited::NoneLeft) {
            if (!queue.empty()) continue;
            break;
        }
        if (running > 0) --running;
        if (!next.end.outcome) return Error(next.end.failure);

        auto& outcome = next.end.outcome->value;
        if (auto* done = std::get_if<InstallOutcome::Done>(&outcome)) {
            failed_before.erase(done->path);
            fail_count.erase(done->path);
            last_error.erase(done->path);
            listed = false;
            continue;
        }
        if (auto* fatal = std::get_if<InstallOutcome::Fatal>(&outcome)) {
            if (fatal->error == kOperationCancelledText) return cancelled();
            return Error(fatal->error);
        }

        auto& failed = std::get<InstallOutcome::Failed>(outcome);
        const std::string path = failed.entry.path;
        const std::uint32_t count = ++fail_count[path];
        if (count > kFileRequeueLimit) {
            log(fmt::format("Файл {} больше не ставится в очередь после {} неудачных циклов: {}", path,
                            kFileRequeueLimit, failed.error));
            dropped.emplace_back(path, std::move(failed.error));
            continue;
        }
        last_error[path] = std::move(failed.error);
        failed_before.insert(path);
        queue.push_back(std::move(failed.entry));
        if (!listed && all_queued_files_failed(queue, failed_before)) {
            listed = true;
            log("В очереди остались только проблемные файлы:");
            std::vector<std::string> paths;
            for (const auto& entry : queue) paths.push_back(entry.path);
            std::sort(paths.begin(), paths.end());
            paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
            for (const auto& queued : paths) {
                auto known = last_error.find(queued);
                log(fmt::format("  {}{}", queued, known != last_error.end() ? " — " + known->second : std::string()));
            }
        }
    }

    if (dropped.empty()) {
        send(ui::Progress{100, 100});
        send(ui::PatchComplete{});
        return {};
    }
    log("Итог: не удалось скачать следующие файлы (исчерпаны повторы):");
    std::stable_sort(dropped.begin(), dropped.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [path, error] : dropped) log(fmt::format("  {} — {}", path, error));
    return Error(fmt::format("Не удалось скачать {} из {} файлов", dropped.size(), files_total));
}

}  // namespace vesnor::patcher
