#pragma once
// What the check needs to know of each client file before it decides (local
// path, the player's own settings file or not, size and time), worked out by
// a few tasks ahead of the check. The check still takes the files one after
// another in manifest order; only the lookups by path, which are system calls,
// run in parallel and while the check loads its cache.
//
// The tasks stay a bounded window ahead, so memory does not grow with the
// client, and the window's slots are reused. The destructor waits until every
// task has ended, so none outlives the manifest or the folder it reads.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "platform/input_file.hpp"
#include "platform/path_text.hpp"
#include "shared/manifest_v2.hpp"
#include "files/hash_workers.hpp"

namespace vesnor::files {

struct LookedAtFile {
    platform::PathText local;  // kept as text: most files are never opened
    bool preserved = false;  // is_preserved_user_file
    // Nothing when no regular file's metadata reads; not read for a preserved or forced file.
    std::optional<LocalMeta> meta;
};

// Works the file out on the calling thread; the error of a refused manifest path.
base::Result<LookedAtFile> look_at_file(const std::filesystem::path& game_dir, const shared::FileEntry& entry,
                                  platform::FolderReader& reader);

class FileLookAhead {
public:
    // Starts the tasks on `runtime` over `files` under `game_dir`, as many as
    // a full scan's workers on `processors`; `files` must outlive this object.
    FileLookAhead(base::rt::Runtime& runtime, const std::filesystem::path& game_dir,
                  const std::vector<shared::FileEntry>& files, unsigned processors);
    ~FileLookAhead();
    FileLookAhead(const FileLookAhead&) = delete;
    FileLookAhead& operator=(const FileLookAhead&) = delete;

    // The file at `index`, waited for (abortably), in its place: valid until
    // the next take, and what is moved out of it is the caller's. nullptr when
    // it could not be worked out ahead (a refused manifest path, say), and the
    // check looks at it itself. Indexes come in order 0, 1, 2, ..., each once.
    LookedAtFile* take(std::size_t index);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::size_t ready_batch_ = static_cast<std::size_t>(-1);  // the batch the check last waited for
};

}  // namespace vesnor::files
