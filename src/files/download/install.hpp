#pragma once
// One client file brought in line with its manifest entry: fetched (blob
// store, update server with the compressed form first, or a local update
// folder), unpacked, digest-checked, retried with capped exponential back-off,
// and put in place, also over the launcher's own running executable.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "core/http.hpp"
#include "base/runtime.hpp"
#include "shared/manifest_v2.hpp"
#include "files/download/blob_store.hpp"
#include "files/download/fetch_file.hpp"
#include "files/download/path_keys.hpp"
#include "settings/settings.hpp"

namespace vesnor::files {

// Attempts per file; the retry line and the digest failure text carry it too.
inline constexpr std::uint32_t kInstallAttemptLimit = 8;

// What one per-file task came to.
struct InstallOutcome {
    // The file is in place.
    struct Done {
        std::string path;
        bool operator==(const Done&) const = default;
    };
    // Every attempt failed; the entry comes back to be queued again.
    struct Failed {
        shared::FileEntry entry;
        std::string error;
        bool operator==(const Failed&) const = default;
    };
    // The whole run must stop with this error (a cancel among them).
    struct Fatal {
        base::Error error;
        bool operator==(const Fatal& other) const {
            return error.message() == other.error.message() && error.is_cancelled() == other.error.is_cancelled();
        }
    };

    std::variant<Done, Failed, Fatal> value;
    bool operator==(const InstallOutcome&) const = default;
};

// The folders of the client that tasks of one run have made (or found) so
// far: a later file in the same folder need not look again. A folder is
// forgotten when an attempt in it fails, so the next task makes it afresh.
// A folder this run made itself held nothing of an earlier run: no
// temporary to continue, no file to replace.
class MadeFolders {
public:
    // Whether the run has the folder, and whether it made it.
    enum class Known { No, Found, Made };

    Known find(const std::filesystem::path& folder) const { return find(PathTextView(folder.native())); }
    // The same by the folder's text, as parent_path() would give it.
    Known find(PathTextView folder) const;
    bool contains(const std::filesystem::path& folder) const { return find(folder) != Known::No; }
    // `made`: this run created the folder (it was not there before).
    void add(const std::filesystem::path& folder, bool made = false);
    void forget(const std::filesystem::path& folder);

private:
    mutable std::mutex mutex_;
    std::unordered_map<PathText, bool, PathTextHash, std::equal_to<>> folders_;  // folder -> made by the run
};

// What every task of one download run shares; built once by the scheduler.
struct InstallRun {
    std::shared_ptr<const core::HttpClient> client;
    FileReporter report;
    std::shared_ptr<settings::SharedText> update_source;  // the jobs' active update source, copied once per task
    base::rt::CancelFlag cancel;
    std::shared_ptr<DownloadProgress> progress;
    std::shared_ptr<std::atomic<std::uint32_t>> completed_files;
    std::vector<std::string> blob_base_urls;
    std::string manifest_base_url;
    std::filesystem::path game_folder;
    std::uint32_t files_total = 0;
    // Back-off waits and their random factor; the real clock when null.
    base::rt::Clock* clock = nullptr;
    // The running executable as the system reported it when the run started
    // (read once: the answer does not change while the run lasts).
    std::optional<std::filesystem::path> executable;
    // Null: every task makes its folder itself.
    std::shared_ptr<MadeFolders> made_folders;
    // Null: every blob is looked for in the store.
    std::shared_ptr<MadeStoreFolders> store_folders;
};

// What one install slot keeps from one file to the next: the room of a small
// body kept in memory, which each file would otherwise allocate anew (and
// with it make the allocator consolidate its free lists).
struct InstallScratch {
    std::string kept_body;
};

// Installs one entry for the active edition `edition`. Runs inside a task of
// the runtime; blocking file work goes to the blocking pool. Reports
// FileStarted, Unpacking, Log, RetryWait (and Downloading when a plain file is
// fetched again), FileFinished and FilesCount itself. `scratch`, when given,
// lends its buffers to the task and gets them back.
InstallOutcome install_file_task(shared::FileEntry entry, settings::ClientKind edition, std::shared_ptr<const InstallRun> run,
                                 InstallScratch* scratch = nullptr);

// Whether `target` names the running executable `executable`: by canonical
// paths when both resolve, else by their lower-cased texts.
bool is_running_launcher(const std::filesystem::path& target, const std::optional<std::filesystem::path>& executable);
// The same when whether `target` exists is already known (false: it is compared by text alone).
bool is_running_launcher(const std::filesystem::path& target, const std::optional<std::filesystem::path>& executable,
                         bool target_exists);

// Replaces the running launcher, found at `executable`, with `new_file`, then
// deletes `new_file` (a failure there is ignored). Error:
// "Ошибка самообновления запущенного Launcher.exe ({new_text} -> {target_text}): {os}".
// Blocking.
base::Status self_replace_running_launcher(const std::filesystem::path& new_file, std::string_view new_text,
                                     std::string_view target_text, const std::filesystem::path& executable);

}  // namespace vesnor::files
