/*
 * Compares the files of a manifest with the client folder and returns the entries to download, in
 * manifest order. Each file first goes through the examine step, which settles it without hashing
 * where it can; the rest are compared by digest. The quick mode hashes one file at a time and
 * skips those whose cached state still fits, while the full scan ignores cached states and keeps
 * several hash tasks running. Those tasks only compute digests: the cache, the pending list and
 * the progress count belong to the checking thread and need no lock. An error or a cancel returns
 * at once, before the cache is written.
 */
#include "user/patcher/verify.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/text.hpp"
#include "shared/file_hash.hpp"
#include "user/i18n_launcher.hpp"
#include "user/patcher/file_state_cache.hpp"
#include "user/patcher/paths.hpp"
#include "user/settings.hpp"
#include "user/update_source_label.hpp"
#include "user/utils.hpp"

namespace vesnor::patcher {

namespace fs = std::filesystem;

namespace {

struct LocalMeta {
    std::uint64_t size = 0;
    std::optional<std::uint64_t> modified;  // nullopt: before 1970
};

// Size and last-write time of a local file: nullopt when there is no file
// whose metadata reads (missing, unreadable, a folder), an error when the
// time of an existing file cannot be read.
Result<std::optional<LocalMeta>> read_local_meta(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::optional<LocalMeta>();
    // The size was just read, so the file exists; a failure here is reported instead of passing
    // the file off as missing.
    const auto time = fs::last_write_time(path, ec);
    if (ec) return Error::from_error_code(ec);
    return std::optional<LocalMeta>(LocalMeta{size, modified_unix_seconds(time)});
}

// The same for a file that must be there: every failure is the system error.
Result<LocalMeta> reread_local_meta(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return Error::from_error_code(ec);
    const auto time = fs::last_write_time(path, ec);
    if (ec) return Error::from_error_code(ec);
    return LocalMeta{size, modified_unix_seconds(time)};
}

// A local file whose size matches its entry, to be compared by digest.
struct ToCompare {
    fs::path local;
    // Read before hashing. The quick mode caches this time, so a write during the hashing leaves a
    // newer time on disk and the next check hashes the file again.
    LocalMeta meta;
};

// Hashes on the blocking pool and waits for it.
Result<std::string> hash_on_pool(rt::Runtime& runtime, const FileHasher& hasher, const fs::path& path, bool blake3) {
    // The callable, path and flag are copied into the task, which therefore refers to nothing on
    // the caller's stack.
    auto task = runtime.spawn_blocking([hasher, path, blake3] { return hasher(path, blake3); });
    auto joined = task.join();
    // Two layers can fail: the join reports a task that did not complete, while a file that could
    // not be hashed is an error inside the joined value.
    if (!joined) return Error(fmt::format("Ошибка потока хеширования: {}", joined.error().message()));
    return std::move(*joined);
}

// Aborts the hash tasks a failed full scan leaves behind.
class RunningTasks {
public:
    using Task = rt::Task<Result<HashedFile>>;
    ~RunningTasks() {
        for (auto& [index, task] : tasks_) task.abort();
    }
    void add(std::size_t index, Task task) { tasks_.emplace(index, std::move(task)); }
    Task take(std::size_t index) {
        // The index must belong to a task that was added and not yet taken; for any other, extract
        // gives an empty node that has no mapped value.
        auto node = tasks_.extract(index);
        return std::move(node.mapped());
    }
    std::size_t size() const { return tasks_.size(); }
    bool empty() const { return tasks_.empty(); }

private:
    std::unordered_map<std::size_t, Task> tasks_;
};

// Tells the scan which task ended, however it ended.
struct FinishNotice {
    rt::Sender<std::size_t> sender;
    std::size_t index;
    // Sending from the destructor covers an exception as well as a return, so the scan is not left
    // waiting for a task that has already ended.
    ~FinishNotice() { sender.send(index); }
};

}  // namespace

// Picks a limit from the processor count, then lowers it to the number of files, but not below 1.
// With 16 processors the limit is 8, so 3 files get 3 workers and 500 files get 8. A count of 0,
// which the standard library reports when it cannot tell, gives a limit of 2.
std::size_t full_scan_worker_count(std::size_t total, unsigned processors) {
    std::size_t cap = 2;
    if (processors == 0) {
        cap = 2;
    } else if (processors <= 2) {
        cap = 1;
    } else if (processors <= 4) {
        cap = 2;
    } else if (processors <= 8) {
        cap = 4;
    } else if (processors <= 12) {
        cap = 6;
    } else if (processors <= 16) {
        cap = 8;
    } else if (processors <= 24) {
        cap = 10;
    } else {
        cap = 12;
    }
    return std::min(std::max<std::size_t>(total, 1), cap);
}

std::optional<std::uint64_t> modified_unix_seconds(fs::file_time_type time) {
    const auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
    // Tested before the cast, which rounds toward zero: half a second before 1970 would otherwise
    // become 0 and pass for a valid time.
    if (since_epoch.count() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// The hasher used when none is injected. A failure is flattened to the text of its whole error
// chain.
Result<std::string> hash_file_hex(const fs::path& path, bool blake3) {
    auto digest = blake3 ? manifest_v2::hash_file_blake3(path) : hash_file_sha256(path);
    if (!digest) return Error(digest.error().chain());
    return digest;
}

Result<HashedFile> hash_file_task(FileEntry entry, fs::path local_path, rt::CancelFlag cancel, std::size_t index,
                                  bool blake3, const FileHasher& hasher) {
    // The flag is looked at only here; once the hashing has started, it runs to the end of the
    // file.
    if (cancel.is_set()) return Error(kCancelledText);
    // The conditional yields a temporary copy, and binding it to a const reference keeps it alive
    // until the function returns.
    const FileHasher& hash = hasher ? hasher : FileHasher(hash_file_hex);
    rt::Runtime* runtime = rt::Runtime::current();
    std::optional<rt::Runtime> own;
    // Outside a runtime the function makes its own, which lives until after the join in
    // hash_on_pool.
    if (runtime == nullptr) runtime = &own.emplace();
    auto digest = hash_on_pool(*runtime, hash, local_path, blake3);
    if (!digest) return digest.error();
    return HashedFile{std::move(entry), index, std::move(*digest)};
}

Result<std::vector<FileEntry>> full_check(const ControllerContext& context, const Manifest& manifest, bool full_scan,
                                          const FullCheckSeams& seams) {
    const auto& files = manifest.files;
    const std::size_t total = files.size();
    // An empty manifest ends here, before any event is sent and even if no game folder has been
    // chosen.
    if (total == 0) return std::vector<FileEntry>{};

    const auto send = [&](UiEvent event) { send_ui_event(context.ui_events, std::move(event)); };
    const rt::Clock& clock = seams.clock != nullptr ? *seams.clock : rt::real_clock();
    const auto now = [&] { return unix_seconds(clock.wall_now()); };
    const FileHasher hasher = seams.hash_file ? seams.hash_file : FileHasher(hash_file_hex);
    const rt::CancelFlag cancel = context.cancel_requested;

    struct SettingsCopy {
        std::string language;
        bool cache_in_appdata = true;
        ClientKind active_client = ClientKind::Interlude;
    };
    // One snapshot of the three values, so a settings change during a long check cannot mix two
    // languages or two clients.
    const SettingsCopy settings = context.settings->read([](const LauncherSettings& s) {
        return SettingsCopy{s.language, s.cache_in_appdata, s.active_client};
    });
    const std::string source = context.job_update_source ? context.job_update_source->get() : std::string();
    // A named empty list gives the reference below something to bind to when the context has no
    // mirrors.
    const UpdateMirrorList no_mirrors;
    const UpdateMirrorList& mirrors = context.update_mirrors ? *context.update_mirrors : no_mirrors;
    const std::string server = seams.update_source_label
                                   ? seams.update_source_label(settings.language, source, mirrors)
                                   : update_source_label(settings.language, source, mirrors);

    const fs::path game_dir = resolve_active_game_dir(context);
    if (game_dir.empty()) {
        // Relative paths would otherwise land in the working folder.
        return Error(fmt::format("Сначала выберите папку клиента {} в настройках.",
                                 edition_display_name(settings.active_client)));
    }

    // Stays empty when the setting is off. The cache map then starts empty and is not saved, so
    // the quick mode finds no earlier state in it.
    std::optional<fs::path> cache_path;
    if (settings.cache_in_appdata) cache_path = file_state_cache_path(settings.active_client);
    FileStateMap cache;
    bool cache_intact = false;
    if (cache_path) cache = load_file_state_cache(*cache_path, now(), &cache_intact);
    // A cache that ends the check exactly as it was read need not be written again.
    bool cache_changed = !cache_intact;

    // The status template is filled with the server once; only the path changes per file.
    const std::string status_template =
        fill_placeholders(translate(settings.language, "launcherFileCheckingStatus"), {{"server", server}});
    const auto send_status = [&](const FileEntry& entry) {
        send(ui::Status{fill_placeholders(status_template, {{"path", entry.path}})});
    };

    std::size_t done = 0;
    // Must run exactly once per file: examine calls it for the files it settles, the loops below
    // for those they compare. The third of four files sends 75 percent.
    const auto progress = [&] {
        ++done;
        const float percent = static_cast<float>(done) / static_cast<float>(total) * 100.0f;
        send(ui::Progress{std::min(percent, 100.0f), 0.0f});
    };

    std::vector<PendingFile> pending;
    // A file due for download also loses its cached state, since that state describes content
    // about to be replaced.
    const auto pend = [&](std::size_t index, const FileEntry& entry) {
        if (take_cached_file_state(cache, entry.path)) cache_changed = true;
        pending.push_back(PendingFile{index, manifest_v2::clone_file_entry(entry)});
    };
    const auto store = [&](const FileEntry& entry, const LocalMeta& meta, std::string digest) {
        // A time before 1970 has no cache key: such a file is hashed on every check.
        if (!meta.modified) return;
        store_cached_file_state(cache, entry, *meta.modified, std::move(digest), now());
        cache_changed = true;
    };

    // The steps both modes take before comparing digests. Nothing when the
    // file is settled here (kept as the user has it, or pending).
    const auto examine = [&](std::size_t index) -> Result<std::optional<ToCompare>> {
        const FileEntry& entry = files[index];
        if (cancel.is_set()) return Error(kCancelledText);
        send_status(entry);
        auto local = resolve_client_file_path(game_dir, entry.path);
        if (!local) return local.error();
        // Comes before the `force` test, so a preserved user file stays as it is even when its
        // entry is forced.
        if (is_preserved_user_file(*local)) {
            progress();
            return std::optional<ToCompare>();
        }
        // A forced entry goes straight to pending, whatever is on disk.
        if (!entry.force) {
            auto meta = read_local_meta(*local);
            if (!meta) return meta.error();
            // A different size already rules out an equal digest, so a missing or resized file
            // becomes pending without being read.
            if (*meta && (*meta)->size == entry.size) return std::optional<ToCompare>(ToCompare{*local, **meta});
        }
        pend(index, entry);
        progress();
        return std::optional<ToCompare>();
    };

    rt::Runtime* runtime = rt::Runtime::current();
    // Declared before the task map, so on an early return the map aborts its tasks first and the
    // runtime is destroyed after them.
    std::optional<rt::Runtime> own_runtime;
    if (runtime == nullptr) runtime = &own_runtime.emplace();

    if (!full_scan) {
        for (std::size_t index = 0; index < total; ++index) {
            auto compare = examine(index);
            if (!compare) return compare.error();
            if (!*compare) continue;
            const FileEntry& entry = files[index];
            const LocalMeta& meta = (*compare)->meta;
            const std::string& expected = manifest_v2::expected_digest(entry);
            if (meta.modified && !expected.empty()) {
                const CachedFileState* cached = find_cached_file_state(cache, entry.path);
                // Size, time and digest must all fit. Despite its name, `sha256` holds whichever
                // digest the entry uses, BLAKE3 included, because store saves the one just
                // computed. If the cached time is 1700000000 and the file now says 1700000005, the
                // file is hashed again.
                if (cached != nullptr && cached->size == entry.size && cached->modified_unix_sec == *meta.modified &&
                    cached->sha256 == expected) {
                    progress();
                    continue;
                }
            }
            auto digest = hash_on_pool(*runtime, hasher, (*compare)->local, manifest_v2::uses_blake3(entry));
            if (!digest) return digest.error();
            if (*digest == expected) {
                store(entry, meta, std::move(*digest));
            } else {
                pend(index, entry);
            }
            progress();
        }
    } else {
        const unsigned processors = seams.processor_count ? *seams.processor_count : std::thread::hardware_concurrency();
        const std::size_t workers = full_scan_worker_count(total, processors);
        send(ui::Log{fmt::format("Full Check: локальная проверка SHA256 в {} поток(ов)", workers)});

        auto [finished_tx, finished_rx] = rt::channel<std::size_t>();
        RunningTasks running;
        std::size_t next = 0;
        while (next < total || !running.empty()) {
            // Tops up the running tasks. A file settled by examine takes no slot, so the loop
            // moves on until `workers` tasks run or the files run out.
            while (next < total && running.size() < workers) {
                const std::size_t index = next++;
                auto compare = examine(index);
                if (!compare) return compare.error();
                if (!*compare) continue;
                const FileEntry& entry = files[index];
                const bool blake3 = manifest_v2::uses_blake3(entry);
                // The task owns copies of all it uses, because a failed scan may return while the
                // task is still running.
                running.add(index, runtime->spawn([entry = manifest_v2::clone_file_entry(entry),
                                                   path = std::move((*compare)->local), cancel, index, blake3, hasher,
                                                   notify_to = finished_tx]() mutable {
                    // Declared first so that it is destroyed last, after the hashing has returned
                    // its result.
                    FinishNotice notice{notify_to, index};
                    return hash_file_task(std::move(entry), std::move(path), cancel, index, blake3, hasher);
                }));
            }
            // Happens when examine settled all the remaining files; waiting for a notice would
            // then never end.
            if (running.empty()) continue;

            // Notices arrive in the order tasks finish, not in manifest order, and the index says
            // which task to join.
            auto finished = finished_rx.receive();
            if (!finished) return Error("Ошибка задачи проверки: канал задач закрыт");
            auto result = running.take(*finished).join();
            if (!result) return Error(fmt::format("Ошибка задачи проверки: {}", result.error().message()));
            if (!*result) return result->error();
            HashedFile& hashed = result->value();
            // Sent again because examine has announced other files since: with four workers, four
            // paths may have gone out before the first result.
            send_status(hashed.entry);
            if (hashed.digest != manifest_v2::expected_digest(hashed.entry)) {
                pend(hashed.index, hashed.entry);
            } else {
                // HashedFile brings back the entry, index and digest only, so the path is resolved
                // again and the time read from disk.
                auto local = resolve_client_file_path(game_dir, hashed.entry.path);
                if (!local) return local.error();
                auto meta = reread_local_meta(*local);
                if (!meta) return meta.error();
                store(hashed.entry, *meta, std::move(hashed.digest));
            }
            progress();
        }
    }

    if (cache_path) {
        // Pruning counts as a change, so a cache that lost entries here is written even if no file
        // was hashed.
        if (prune_file_state_cache(cache, now())) cache_changed = true;
        if (cache_changed) {
            auto saved = save_file_state_cache(*cache_path, cache, now());
            // A failed save is only logged: the list of files is still right, and the next check
            // merely has less to reuse.
            if (!saved) send(ui::Log{fmt::format("Не удалось сохранить кэш проверки: {}", saved.error().message())});
        }
    }

    // The full scan appends mismatches as tasks finish, for example 7, 2, 5; sorting restores 2,
    // 5, 7.
    std::sort(pending.begin(), pending.end(),
              [](const PendingFile& a, const PendingFile& b) { return a.index < b.index; });
    std::vector<FileEntry> result;
    result.reserve(pending.size());
    std::uint64_t download_bytes = 0;
    for (auto& file : pending) {
        // The size must be added before the next line moves the entry away.
        download_bytes += manifest_v2::download_size(file.entry);
        result.push_back(std::move(file.entry));
    }
    if (result.empty()) {
        send(ui::Status{"Все файлы актуальны"});
    } else {
        const std::string size_text = format_byte_size(download_bytes);
        send(ui::Status{fmt::format("Требуется обновление: {} файлов ({})", result.size(), size_text)});
        send(ui::Log{fmt::format("К загрузке: {} файлов, {}", result.size(), size_text)});
    }
    return result;
}

}  // namespace vesnor::patcher
