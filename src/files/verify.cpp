#include "files/verify.hpp"
#include "core/hash_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text.hpp"
#include "platform/input_file.hpp"
#include "files/file_look_ahead.hpp"
#include "files/file_state_cache.hpp"
#include "files/hash_workers.hpp"
#include "files/paths.hpp"
#include "settings/game_folder.hpp"
#include "settings/settings.hpp"
#include "settings/utils.hpp"

namespace vesnor::files {

namespace fs = std::filesystem;

namespace {

// Hashes on the blocking pool and waits for it.
base::Result<std::string> hash_on_pool(base::rt::Runtime& runtime, const FileHasher& hasher, const fs::path& path, bool blake3) {
    auto task = runtime.spawn_blocking([hasher, path, blake3] { return hasher(path, algorithm_of(blake3)); });
    auto joined = task.join();
    if (!joined) {
        return base::Error::wrap(fmt::format("Ошибка потока хеширования: {}", joined.error().message()), joined.error());
    }
    return std::move(*joined);
}

// Files handed to the hash workers ahead of them, per worker, so that they
// do not wait for the check between two files.
constexpr std::size_t kFilesAheadPerWorker = 64;

}  // namespace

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

base::Result<HashedFile> hash_file_task(shared::FileEntry entry, fs::path local_path, base::rt::CancelFlag cancel, std::size_t index,
                                  bool blake3, const FileHasher& hasher) {
    if (cancel.is_set()) return base::Error::cancelled(kCancelledText);
    const FileHasher& hash = hasher ? hasher : FileHasher(core::hash::hash_file);
    base::rt::Runtime* runtime = base::rt::Runtime::current();
    std::optional<base::rt::Runtime> own;
    if (runtime == nullptr) runtime = &own.emplace();
    auto digest = hash_on_pool(*runtime, hash, local_path, blake3);
    if (!digest) return digest.error();
    return HashedFile{std::move(entry), index, std::move(*digest)};
}

namespace {

// What the check copies from the settings at its start.
struct CheckSettings {
    bool cache_in_appdata = true;
    settings::ClientKind active_client = settings::ClientKind::Interlude;
};

CheckSettings copy_check_settings(const FileJob& job) {
    return job.settings->read([](const settings::LauncherSettings& s) {
        return CheckSettings{s.cache_in_appdata, s.active_client};
    });
}

// One run of the check: the state both modes share (cache map, pending list,
// counters) and the steps they are made of. Only the check's own task touches it.
class FileCheck {
public:
    FileCheck(const FileJob& job, const shared::Manifest& manifest, const FullCheckSeams& seams,
              const CheckSettings& settings, fs::path game_dir)
        : report_(job.report),
          files_(manifest.files),
          total_(manifest.files.size()),
          seams_(seams),
          clock_(seams.clock != nullptr ? *seams.clock : base::rt::real_clock()),
          hasher_(seams.hash_file ? seams.hash_file : FileHasher(core::hash::hash_file)),
          cancel_(job.cancel_requested),
          game_dir_(std::move(game_dir)) {
        if (settings.cache_in_appdata) cache_path_ = file_state_cache_path(settings.active_client);
        runtime_ = base::rt::Runtime::current();
        if (runtime_ == nullptr) runtime_ = &own_runtime_.emplace();
    }

    void start_looking_ahead();
    void load_cache();
    base::Status quick_pass();
    base::Status full_scan_pass();
    void save_cache();
    std::vector<shared::FileEntry> finish();

private:
    std::uint64_t now() const { return unix_seconds(clock_.wall_now()); }
    unsigned processors() const {
        return seams_.processor_count ? *seams_.processor_count : std::thread::hardware_concurrency();
    }
    void send(FileReport report) const { report_(std::move(report)); }
    void send_status(const shared::FileEntry& entry) const { send(report::Checking{entry.path}); }
    void progress();
    void pend(std::size_t index, const shared::FileEntry& entry);
    void store(const shared::FileEntry& entry, const LocalMeta& meta, std::string_view digest);
    base::Result<LookedAtFile*> look_at(std::size_t index);
    base::Result<LookedAtFile*> examine(std::size_t index);
    bool cache_hit(const shared::FileEntry& entry, const LocalMeta& meta) const;
    base::Status settle_hashed(HashOutcome& outcome);

    const FileReporter& report_;
    const std::vector<shared::FileEntry>& files_;
    const std::size_t total_;
    const FullCheckSeams& seams_;
    const base::rt::Clock& clock_;
    const FileHasher hasher_;
    const base::rt::CancelFlag cancel_;
    const fs::path game_dir_;
    std::optional<fs::path> cache_path_;
    base::rt::Runtime* runtime_ = nullptr;
    std::optional<base::rt::Runtime> own_runtime_;

    std::optional<FileLookAhead> look_ahead_;
    platform::FolderReader folder_reader_;  // for files not worked out ahead
    LookedAtFile looked_here_;              // the last of them
    FileStateMap cache_;
    // A cache that ends the check exactly as it was read need not be written again.
    bool cache_changed_ = true;
    std::uint64_t oldest_seen_ = 0;  // no loaded entry was last seen before this
    std::size_t done_ = 0;
    std::vector<PendingFile> pending_;
};

// The lookups by path start before the cache is read, so the two overlap.
void FileCheck::start_looking_ahead() { look_ahead_.emplace(*runtime_, game_dir_, files_, processors()); }

void FileCheck::load_cache() {
    if (!cache_path_) return;
    bool intact = false;
    cache_ = load_file_state_cache(*cache_path_, now(), &intact, &oldest_seen_);
    cache_changed_ = !intact;
    // Every file the check finds correct is stored: room for them all at once,
    // texts included, so a cache that fills up does not grow block by block.
    std::size_t text_bytes = 0;
    for (const shared::FileEntry& entry : files_) text_bytes += entry.path.size() + shared::expected_digest(entry).size();
    cache_.reserve(total_, text_bytes);
}

void FileCheck::progress() {
    ++done_;
    const float percent = static_cast<float>(done_) / static_cast<float>(total_) * 100.0f;
    send(report::Progress{std::min(percent, 100.0f), 0.0f});
}

void FileCheck::pend(std::size_t index, const shared::FileEntry& entry) {
    if (take_cached_file_state(cache_, entry.path)) cache_changed_ = true;
    pending_.push_back(PendingFile{index, shared::clone_file_entry(entry)});
}

void FileCheck::store(const shared::FileEntry& entry, const LocalMeta& meta, std::string_view digest) {
    // A time before 1970 has no cache key: such a file is hashed on every check.
    if (!meta.modified) return;
    store_cached_file_state(cache_, entry, *meta.modified, digest, now());
    cache_changed_ = true;
}

// Local path, preserved or not, size and time: worked out ahead when it could
// be. Valid until the next file is looked at.
base::Result<LookedAtFile*> FileCheck::look_at(std::size_t index) {
    if (look_ahead_) {
        if (LookedAtFile* looked = look_ahead_->take(index)) return looked;
    }
    auto looked = look_at_file(game_dir_, files_[index], folder_reader_);
    if (!looked) return looked.error();
    looked_here_ = std::move(*looked);
    return &looked_here_;
}

// The steps both modes take before comparing digests: the file when its digest
// is to be compared (valid until the next file is examined), nullptr when it is
// settled here (kept as the user has it, or pending).
base::Result<LookedAtFile*> FileCheck::examine(std::size_t index) {
    const shared::FileEntry& entry = files_[index];
    if (cancel_.is_set()) return base::Error::cancelled(kCancelledText);
    send_status(entry);
    auto looked = look_at(index);
    if (!looked) return looked.error();
    LookedAtFile& file = **looked;
    if (file.preserved) {
        progress();
        return nullptr;
    }
    if (!entry.force && file.meta && file.meta->size == entry.size) return &file;
    pend(index, entry);
    progress();
    return nullptr;
}

// Size, time and the expected digest all agree with what the cache remembers.
bool FileCheck::cache_hit(const shared::FileEntry& entry, const LocalMeta& meta) const {
    const std::string& expected = shared::expected_digest(entry);
    if (!meta.modified || expected.empty()) return false;
    const auto cached = find_cached_file_state(cache_, entry.path);
    return cached && cached->size == entry.size && cached->modified_unix_sec == *meta.modified &&
           cached->sha256 == expected;
}

// Quick mode: one file after another, the cache trusted for unchanged files.
base::Status FileCheck::quick_pass() {
    for (std::size_t index = 0; index < total_; ++index) {
        auto compare = examine(index);
        if (!compare) return compare.error();
        if (*compare == nullptr) continue;
        const shared::FileEntry& entry = files_[index];
        const LocalMeta meta = *(*compare)->meta;
        if (cache_hit(entry, meta)) {
            progress();
            continue;
        }
        auto digest = hash_on_pool(*runtime_, hasher_, platform::native_path((*compare)->local),
                                   shared::uses_blake3(entry));
        if (!digest) return digest.error();
        if (*digest == shared::expected_digest(entry)) {
            store(entry, meta, *digest);
        } else {
            pend(index, entry);
        }
        progress();
    }
    return {};
}

// A hashed file of the full scan: compared, then pending or stored. The size
// and time stored are those read before hashing: a file changed while it was
// read then has a newer time than the cache, and is hashed again next time.
base::Status FileCheck::settle_hashed(HashOutcome& outcome) {
    if (!outcome.digest) return outcome.digest.error();
    const shared::FileEntry& entry = files_[outcome.index];
    send_status(entry);
    if (*outcome.digest != shared::expected_digest(entry)) {
        pend(outcome.index, entry);
    } else {
        store(entry, outcome.meta, *outcome.digest);
    }
    progress();
    return {};
}

// Full-scan mode: every file of the right size hashed by a fixed set of
// workers. Files are taken in manifest order and handed out a window ahead;
// finished files are settled in batches, in the order the workers end them.
base::Status FileCheck::full_scan_pass() {
    const std::size_t workers = full_scan_worker_count(total_, processors());
    report_.log(fmt::format("Full Check: локальная проверка SHA256 в {} поток(ов)", workers));

    // A large file is hashed in pieces by every processor, not by its worker alone.
    const unsigned cores = processors();
    HashWorkers hashing(*runtime_, workers, cancel_, seams_.hash_file, PieceSharing{cores > 1 ? cores - 1 : 0});
    const std::size_t window = workers * kFilesAheadPerWorker;
    std::size_t next = 0;
    std::size_t in_flight = 0;
    std::vector<HashJob> batch;
    std::vector<HashOutcome> outcomes;
    while (next < total_ || in_flight > 0) {
        while (next < total_ && in_flight < window) {
            const std::size_t index = next++;
            auto compare = examine(index);
            if (!compare) return compare.error();
            if (*compare == nullptr) continue;
            batch.push_back(HashJob{index, std::move((*compare)->local), shared::uses_blake3(files_[index]),
                                    *(*compare)->meta});
            ++in_flight;
            // Idle workers start on the first files while the rest are examined.
            if (batch.size() >= workers) hashing.hand_out(batch);
        }
        hashing.hand_out(batch);
        if (in_flight == 0) continue;

        hashing.collect(std::min(in_flight, window / 2), outcomes);
        in_flight -= outcomes.size();
        for (auto& outcome : outcomes) {
            auto settled = settle_hashed(outcome);
            if (!settled) return settled;
        }
    }
    return {};
}

// The end of a check that settled every file: the cache written back when it changed.
void FileCheck::save_cache() {
    if (!cache_path_) return;
    // Entries stored by this check were seen now: only those loaded may have aged.
    const std::uint64_t at_end = now();
    if (file_state_cache_may_prune(oldest_seen_, at_end) && prune_file_state_cache(cache_, at_end)) {
        cache_changed_ = true;
    }
    if (!cache_changed_) return;
    auto saved = save_file_state_cache(*cache_path_, cache_, at_end);
    if (!saved) report_.log(fmt::format("Не удалось сохранить кэш проверки: {}", saved.error().message()));
}

// The pending files in manifest order, and the summary for the page.
std::vector<shared::FileEntry> FileCheck::finish() {
    std::sort(pending_.begin(), pending_.end(),
              [](const PendingFile& a, const PendingFile& b) { return a.index < b.index; });
    std::vector<shared::FileEntry> result;
    result.reserve(pending_.size());
    std::uint64_t download_bytes = 0;
    for (auto& file : pending_) {
        download_bytes += shared::download_size(file.entry);
        result.push_back(std::move(file.entry));
    }
    if (result.empty()) {
        report_.status(base::notice_text("statusAllFilesUpToDate"));
    } else {
        const std::string size_text = settings::format_byte_size(download_bytes);
        const std::string count = std::to_string(result.size());
        report_.status(base::notice_text("filesNeedUpdate", {{"count", count}, {"size", size_text}}));
        report_.log(base::notice_text("logFilesToDownload", {{"count", count}, {"size", size_text}}));
    }
    return result;
}

}  // namespace

base::Result<std::vector<shared::FileEntry>> full_check(const FileJob& job, const shared::Manifest& manifest, bool full_scan,
                                          const FullCheckSeams& seams) {
    if (manifest.files.empty()) return std::vector<shared::FileEntry>{};

    const CheckSettings settings = copy_check_settings(job);
    fs::path game_dir = settings::resolve_active_game_dir(job);
    if (game_dir.empty()) {
        // Relative paths would otherwise land in the working folder.
        return base::Error(fmt::format("Сначала выберите папку клиента {} в настройках.",
                                 settings::edition_display_name(settings.active_client)));
    }

    FileCheck check(job, manifest, seams, settings, std::move(game_dir));
    check.start_looking_ahead();
    check.load_cache();
    auto settled = full_scan ? check.full_scan_pass() : check.quick_pass();
    if (!settled) return settled.error();
    check.save_cache();
    return check.finish();
}

}  // namespace vesnor::files
