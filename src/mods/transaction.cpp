/*
 * Installs or updates one mod in a client folder as a journalled sequence. The mod is checked
 * against the other installed mods, the release manifest and the files on disk, then its files are
 * fetched into a staging folder; only after that is a journal written and each client file
 * swapped. The new state is saved after the swaps, and the journal is deleted last of the two. The
 * steps share members: state_ is loaded first, index_release fills the lookups that later checks
 * read, and find_dropped_files sets the list that the journal and the deletions use, so run() must
 * keep its order.
 */
#include "mods/transaction.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "platform/path_text.hpp"
#include "core/hash_file.hpp"
#include "base/text.hpp"
#include "files/cache_clear.hpp"
#include "mods/blob_worker.hpp"
#include "mods/overlay.hpp"
#include "mods/removal.hpp"
#include "mods/rules.hpp"
#include "mods/storage.hpp"
#include "mods/titles.hpp"
#include "mods/view.hpp"

namespace vesnor::mods {

namespace fs = std::filesystem;
using shared::FileEntry;

namespace {

constexpr std::size_t kBlobTaskLimit = 4;
constexpr std::size_t kConflictsShown = 8;

// Deletes a folder with everything in it, never following links.
base::Status remove_tree(const fs::path& folder) {
    files::CacheClearResult outcome;
    files::remove_dir_tree(folder, outcome);
    if (!outcome.not_removed.empty()) return base::Error(fmt::format("не удалось удалить {}", outcome.not_removed.front()));
    return {};
}

const ModCatalogEntry* find_entry(const std::vector<ModCatalogEntry>& catalog, const std::string& id) {
    auto found = std::find_if(catalog.begin(), catalog.end(), [&](const ModCatalogEntry& e) { return e.id == id; });
    return found == catalog.end() ? nullptr : &*found;
}

// Holds references to the caller's objects, so it must not outlive them. It serves a single run(),
// since the lookups and the dropped list are not reset.
class Transaction {
public:
    Transaction(const FetchedModManifest& fetched, const std::string& mod_id, const shared::Manifest& release,
                const TransactionEnv& env)
        : catalog_(fetched.catalog),
          manifest_(fetched.manifest),
          mod_id_(mod_id),
          release_(release),
          env_(env),
          ops_(env.file_ops ? *env.file_ops : platform::system_file_ops()) {}

    // Up to the journal a failure leaves the client's files as they were, with at most a staging
    // folder behind. From the journal on, an early return leaves journal and staging in place, and
    // the journal names every path that may have changed.
    base::Status run() {
        state_ = load_mods_state(env_.client);
        if (base::Status ok = check_conflicts(); !ok) return ok;
        if (base::Status ok = check_group_and_purpose(); !ok) return ok;
        if (base::Status ok = index_release(); !ok) return ok;
        if (base::Status ok = check_release(); !ok) return ok;
        if (base::Status ok = check_disk(); !ok) return ok;
        if (base::Status ok = find_dropped_files(); !ok) return ok;
        if (base::Status ok = reset_staging(); !ok) return ok;
        if (base::Status ok = stage(); !ok) return ok;
        // From the journal on nothing stops half-way: Cancel is honoured up to here.
        if (cancelled()) return base::Error::cancelled(std::string(core::kHttpCancelledText));
        if (base::Status ok = begin_mods_journal(env_.client, ModOperation::Install, mod_id_, touched_paths(), ops_); !ok) {
            return ok;
        }
        for (const ModFileOverride& file : manifest_.files) {
            // One file at a time: targets that differ only in their extension get the same
            // temporary names from swap_name.
            if (base::Status ok = swap(file); !ok) return ok;
        }
        for (const std::string& path : dropped_) {
            if (base::Status ok = delete_new_mod_file(env_.client_folder, path, ops_); !ok) return ok;
        }
        if (base::Status ok = record(); !ok) return ok;
        clean_up();
        return {};
    }

private:
    bool cancelled() const { return env_.cancel && env_.cancel->is_set(); }

    // Files of the new revision that other installed mods own.
    base::Status check_conflicts() {
        std::map<std::string, std::string> owners;
        for (const InstalledMod& mod : state_.active) {
            for (const ModFileOverride& file : mod.manifest.files) {
                auto key = client_path_key(file.relative_path);
                if (!key) return key.error();
                owners[*key] = mod.id;
            }
        }
        std::map<std::string, std::string> conflicts;
        for (const ModFileOverride& file : manifest_.files) {
            auto key = client_path_key(file.relative_path);
            if (!key) return key.error();
            auto owner = owners.find(*key);
            // A file owned by the mod's own installed revision is no conflict. Keyed by path, the
            // list comes out sorted and without repeats.
            if (owner != owners.end() && owner->second != manifest_.id) conflicts[file.relative_path] = owner->second;
        }
        if (conflicts.empty()) return {};
        std::string listed;
        std::size_t shown = 0;
        for (const auto& [path, owner] : conflicts) {
            // With 10 conflicts the first 8 are listed, and the ninth pass, where shown is 8, ends
            // the loop.
            if (shown++ == kConflictsShown) break;
            if (!listed.empty()) listed += ", ";
            listed += fmt::format("{} ({})", path, owner);
        }
        return base::Error(fmt::format("конфликт файлов с другими модами: {}", listed));
    }

    // The exclusive group, then the same purpose, against the installed mods the catalog lists.
    base::Status check_group_and_purpose() const {
        const ModCatalogEntry* own = find_entry(catalog_, mod_id_);
        // A mod the catalog does not list has no group or title to compare, so neither rule
        // applies to it.
        if (!own) return {};
        const std::string group = group_key(own->exclusive_group);
        if (!group.empty()) {
            for (const InstalledMod& mod : state_.active) {
                // The mod itself is passed over, or its installed revision would block its own
                // update. Installed mods missing from the catalog are passed over too.
                const ModCatalogEntry* other = mod.id == mod_id_ ? nullptr : find_entry(catalog_, mod.id);
                if (other && group_key(other->exclusive_group) == group) {
                    return base::Error(fmt::format("мод '{}' несовместим с установленным модом '{}'", mod_id_, mod.id));
                }
            }
        }
        const TitlePairs pairs = title_pairs(own->title);
        for (const InstalledMod& mod : state_.active) {
            const ModCatalogEntry* other = mod.id == mod_id_ ? nullptr : find_entry(catalog_, mod.id);
            if (other && bigram_sets_overlap(pairs, title_pairs(other->title))) {
                return base::Error(
                    fmt::format("мод '{}' совпадает по назначению с установленным модом '{}'", mod_id_, mod.id));
            }
        }
        return {};
    }

    // Must run after state_ is loaded and before the checks that look files up. It stores pointers
    // into release_.files, which the caller keeps, and into state_.active, so that vector must not
    // change until record().
    base::Status index_release() {
        for (const shared::FileEntry& entry : release_.files) {
            auto key = client_path_key(entry.path);
            if (!key) return key.error();
            release_entries_[*key] = &entry;
        }
        for (const InstalledMod& mod : state_.active) {
            if (mod.id != mod_id_) continue;
            previous_ = &mod;
            break;
        }
        return {};
    }

    base::Status check_release() const {
        for (const ModFileOverride& file : manifest_.files) {
            auto key = client_path_key(file.relative_path);
            if (!key) return key.error();
            auto found = release_entries_.find(*key);
            if (file.is_new_file) {
                // A file declared new must have no release entry; otherwise the mod and the
                // release would both claim the path.
                if (found != release_entries_.end()) {
                    return base::Error(fmt::format("новый файл мода уже занят vanilla-версией: {}", file.relative_path));
                }
                continue;
            }
            if (found == release_entries_.end()) return base::Error(fmt::format("нет vanilla-файла {}", file.relative_path));
            if (found->second->force) return base::Error(fmt::format("{} защищён force=true", file.relative_path));
            // The mod was made against one exact vanilla file. Once the release carries another
            // hash there, this revision is refused before anything is fetched.
            if (!hashes_match(file.base_vanilla_hash, entry_hash(*found->second))) {
                return base::Error(fmt::format("мод несовместим с текущей версией: {}", file.relative_path));
            }
        }
        return {};
    }

    // The previous revision's hash of the file at `key`.
    std::optional<std::string> previous_hash(const std::string& key) const {
        if (!previous_) return std::nullopt;
        for (const ModFileOverride& file : previous_->manifest.files) {
            auto other = client_path_key(file.relative_path);
            if (other && *other == key) return file.mod_hash;
        }
        return std::nullopt;
    }

    base::Status check_disk() const {
        for (const ModFileOverride& file : manifest_.files) {
            auto key = client_path_key(file.relative_path);
            if (!key) return key.error();
            auto path = resolve_client_path(env_.client_folder, file.relative_path);
            if (!path) return path.error();
            const std::optional<std::string> previous = previous_hash(*key);
            base::Status ok = file.is_new_file ? check_new_file(file, *path, previous)
                                         : check_replaced_file(file, *key, *path, previous);
            if (!ok) return ok;
        }
        return {};
    }

    base::Status check_replaced_file(const ModFileOverride& file, const std::string& key, const fs::path& path,
                               const std::optional<std::string>& previous) const {
        // Two contents are accepted: the vanilla file or, in an update, the copy placed by the
        // installed revision. Going from revision 1 to 2, a disk hash equal to revision 1's
        // mod_hash passes at the second comparison; a first install has no previous hash and needs
        // vanilla.
        auto entry = release_entries_.find(key);
        if (entry == release_entries_.end()) return base::Error(fmt::format("нет vanilla-файла {}", file.relative_path));
        std::error_code ec;
        // The status is read without following links, so a link or a folder here is refused just
        // as a missing file is.
        if (!fs::is_regular_file(fs::symlink_status(path, ec))) {
            return base::Error(fmt::format("{} отсутствует; сначала выполните проверку клиента", file.relative_path));
        }
        // The disk file is hashed with the algorithm the release entry offers, BLAKE3 if it has a
        // non-empty one and SHA-256 otherwise. That makes it comparable with base_vanilla_hash,
        // which check_release has matched to the same entry.
        const bool by_blake3 = entry->second->blake3 && !entry->second->blake3->empty();
        auto hash = core::hash::hash_file(path, by_blake3 ? base::hash::Algorithm::Blake3 : base::hash::Algorithm::Sha256);
        if (!hash) return hash.error();
        if (hashes_match(*hash, file.base_vanilla_hash)) return {};
        if (previous) {
            // The previous revision's hash is a BLAKE3 whatever the release uses.
            auto blake3 = by_blake3 ? hash : core::hash::hash_file(path, base::hash::Algorithm::Blake3);
            if (!blake3) return blake3.error();
            if (hashes_match(*blake3, *previous)) return {};
        }
        return base::Error(fmt::format("{} отличается от vanilla; сначала выполните проверку клиента", file.relative_path));
    }

    base::Status check_new_file(const ModFileOverride& file, const fs::path& path,
                          const std::optional<std::string>& previous) const {
        if (!exists_no_follow(path)) return {};
        auto hash = core::hash::hash_file(path, base::hash::Algorithm::Blake3);
        if (!hash) return hash.error();
        // The previous revision's file, or this revision's own left by an interrupted install.
        if ((previous && hashes_match(*hash, *previous)) || hashes_match(*hash, file.mod_hash)) return {};
        return base::Error(fmt::format("{} уже существует и не принадлежит обновляемому моду", file.relative_path));
    }

    // The files the installed revision added that this one no longer has:
    // nothing else would own them once this revision is recorded. A path the
    // release now lists is the release's and stays.
    base::Status find_dropped_files() {
        if (!previous_) return {};
        // Keys of every file in this revision, new or replaced. If the installed revision added
        // a.pak and b.pak and this one lists only a.pak, then b.pak is dropped.
        std::set<std::string> kept;
        for (const ModFileOverride& file : manifest_.files) {
            auto key = client_path_key(file.relative_path);
            if (!key) return key.error();
            kept.insert(*key);
        }
        for (const ModFileOverride& file : previous_->manifest.files) {
            // A file that replaced a vanilla one is not deleted, since the client would then lack
            // a file of the release.
            if (!file.is_new_file) continue;
            auto key = client_path_key(file.relative_path);
            if (!key) return key.error();
            if (kept.contains(*key) || release_entries_.contains(*key)) continue;
            // Resolved for the error alone: an unusable path stops the install here, before the
            // journal, and not during the deletions.
            auto path = resolve_client_path(env_.client_folder, file.relative_path);
            if (!path) return path.error();
            dropped_.push_back(file.relative_path);
        }
        return {};
    }

    base::Status reset_staging() {
        auto staging = mods_staging_dir(env_.client);
        if (!staging) return base::Error("не удалось определить staging модов");
        staging_ = *staging / platform::utf8_path(manifest_.id) / platform::utf8_path(revision_folder_name(manifest_.revision));
        // Leftovers of an interrupted install of this revision are removed, so that stage() starts
        // from an empty folder.
        if (exists_no_follow(staging_)) {
            if (base::Status removed = remove_tree(staging_); !removed) return removed;
        }
        std::error_code ec;
        fs::create_directories(staging_, ec);
        if (ec) return base::Error::from_error_code(ec);
        return {};
    }

    base::Status stage() {
        if (cancelled()) return base::Error::cancelled(std::string(core::kHttpCancelledText));
        // Each task gets its own copy of this struct, while permits and done are shared pointers.
        // All copies therefore count into one progress figure and draw on one set of permits.
        BlobShared shared;
        shared.report = env_.report;
        shared.mod_id = mod_id_;
        shared.staging_folder = staging_;
        shared.permits = std::make_shared<Permits>(kBlobTaskLimit);
        shared.http = std::make_shared<const core::HttpClient>(env_.http);
        shared.done = std::make_shared<std::atomic<std::uint64_t>>(0);
        shared.total = 0;
        for (const ModFileOverride& file : manifest_.files) shared.total += progress_unit(file);
        shared.client = env_.client;
        shared.cancel = env_.cancel;

        base::rt::Runtime* runtime = base::rt::Runtime::current();
        if (!runtime) return stage_in_place(shared);
        auto [results_tx, results_rx] = base::rt::channel<base::Status>();
        std::vector<base::rt::Task<void>> tasks;
        for (const ModFileOverride& file : manifest_.files) {
            const std::string url = rebase_mods_url(env_.source_base, env_.client, file.blob_url);
            tasks.push_back(runtime->spawn([shared, file, url, results = results_tx] {
                // A task that ends without its own result still reports.
                struct Report {
                    const base::rt::Sender<base::Status>& to;
                    bool sent = false;
                    ~Report() {
                        if (sent) return;
                        to.send(base::Error::cancelled(fmt::format("поток загрузки мода: {}", base::rt::kTaskCancelledText)));
                    }
                } report{results};
                base::Status outcome = mod_blob_worker(shared, file, url);
                report.sent = true;
                results.send(std::move(outcome));
            }));
        }
        // A task aborted before it started sends nothing, so results are read
        // until the channel closes: that is when the last task's copy of the
        // sender is gone, once this one is dropped.
        results_tx = {};
        std::optional<base::Error> first_failure;
        while (std::optional<base::Status> outcome = results_rx.receive()) {
            // The first failure is the one returned. Results that come after it, such as the
            // cancellations caused by the aborts below, are read and dropped.
            if (*outcome || first_failure) continue;
            first_failure = outcome->error();
            for (const base::rt::Task<void>& task : tasks) task.abort();
        }
        // No task may still be writing to the staging folder when this returns, after a failure as
        // much as after success.
        for (const base::rt::Task<void>& task : tasks) task.wait();
        if (first_failure) return *first_failure;
        return {};
    }

    base::Status stage_in_place(const BlobShared& shared) const {
        // The same work on the calling thread, in manifest order. The first failure ends it, and
        // the later files are not fetched.
        for (const ModFileOverride& file : manifest_.files) {
            const std::string url = rebase_mods_url(env_.source_base, env_.client, file.blob_url);
            if (base::Status ok = mod_blob_worker(shared, file, url); !ok) return ok;
        }
        return {};
    }

    // Every file of the revision, then the files the update deletes.
    std::vector<std::string> touched_paths() const {
        std::vector<std::string> paths;
        for (const ModFileOverride& file : manifest_.files) paths.push_back(file.relative_path);
        paths.insert(paths.end(), dropped_.begin(), dropped_.end());
        return paths;
    }

    // One file: copy beside the target, old file aside, new file in, old file gone.
    base::Status swap(const ModFileOverride& file) {
        auto normalized = normalize_client_path(file.relative_path);
        if (!normalized) return normalized.error();
        const fs::path staged = staging_ / platform::utf8_path(*normalized);
        auto target = resolve_client_path(env_.client_folder, file.relative_path);
        if (!target) return target.error();
        // Both names lie in the target's own folder. Staging may be on another volume, where a
        // rename could fail, so the bytes are copied over first and only renames touch the target;
        // a failed copy leaves it as it was.
        const fs::path next = swap_name(*target, "mod-next");
        const fs::path backup = swap_name(*target, "mod-backup");

        // Made anew: a link left at the name is deleted, never written through.
        (void)ops_.remove(next);
        if (base::Status copied = ops_.copy_flushed(staged, next); !copied) return copied;
        (void)ops_.remove(backup);
        // A new file has nothing to set aside. The backup name was cleared beforehand so that a
        // failed placement does not put a stale copy at the target.
        if (exists_no_follow(*target)) {
            if (base::Status moved = ops_.rename(*target, backup); !moved) return moved;
        }
        // If the new file cannot be placed, the old one is put back and the placement's error
        // returned. Files swapped earlier in the loop keep their new content.
        if (base::Status placed = ops_.rename(next, *target); !placed) {
            (void)ops_.rename(backup, *target);
            return placed;
        }
        (void)ops_.remove(backup);
        ops_.flush_folder(target->parent_path());
        return {};
    }

    base::Status record() {
        // An update replaces its older entry, so the mod is listed once, at the end. previous_
        // points into this vector and must not be used from here on.
        std::erase_if(state_.active, [&](const InstalledMod& mod) { return mod.id == mod_id_; });
        state_.active.push_back(InstalledMod{mod_id_, manifest_.revision, unix_now_secs(), manifest_});
        return save_mods_state(env_.client, state_, ops_);
    }

    void clean_up() {
        // Runs only after the state is saved. The install stands by now, so a failure to delete
        // the journal or the staging folder is ignored.
        delete_mods_transaction(env_.client, ops_);
        (void)remove_tree(staging_);
        // The swaps changed client files, so what the cache remembers of them may no longer hold.
        invalidate_file_state_cache(env_.client);
        if (env_.report.mods_changed) env_.report.mods_changed(env_.client);
    }

    const std::vector<ModCatalogEntry>& catalog_;
    const ModManifest& manifest_;
    const std::string& mod_id_;
    const shared::Manifest& release_;
    const TransactionEnv& env_;
    platform::FileOps& ops_;

    ModsState state_;
    std::map<std::string, const shared::FileEntry*> release_entries_;  // a later entry of one key wins
    const InstalledMod* previous_ = nullptr;
    std::vector<std::string> dropped_;  // as the installed revision names them
    fs::path staging_;
};

bool is_safe_segment(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Windows drops trailing dots and spaces from names, so "1.2." and "1.2" would become the same
    // folder.
    if (name.back() == '.' || name.back() == ' ') return false;
    for (const char c : name) {
        // Where char is signed, a UTF-8 byte such as 0xD0 is negative and would pass for a control
        // character below 0x20; the cast prevents that.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

}  // namespace

// "game.pak" gives "game.mod-next", and ".profile", whose one dot starts the name, gives
// ".profile.mod-next".
fs::path swap_name(const fs::path& target, std::string_view extension) {
    // The file system's extension rule is the one wanted: the part after the
    // last dot unless that dot starts the name.
    return sibling_with_extension(target, extension);
}

std::string revision_folder_name(std::string_view revision) {
    // "1.2.0" is used as it is, while "2/1" contains a slash and becomes "r-" followed by its
    // BLAKE3 hash in hex, so it stays a single folder name.
    if (is_safe_segment(revision)) return std::string(revision);
    return "r-" + base::hash::blake3_hex(revision);
}

base::Status run_mod_transaction(const FetchedModManifest& fetched, const std::string& mod_id,
                           const shared::Manifest& release, const TransactionEnv& env) {
    return Transaction(fetched, mod_id, release, env).run();
}

}  // namespace vesnor::mods
