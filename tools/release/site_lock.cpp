/*
 * Prepares the output folder for a publication: creates it, tries a write, takes its lock and then
 * clears temporary files left in it. The order matters, because only the lock makes it certain
 * that an old temporary file belongs to no running publication. Failing to create, write or lock
 * stops the publication with an error, while a leftover that cannot be removed is passed over.
 */
#include "release/site_lock.hpp"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "platform/file_stream.hpp"
#include "platform/path_text.hpp"
#include "release/tool_error.hpp"

namespace vesnor::release {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempTagDigits = 16;

bool is_lower_hex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

void make_folder(const fs::path& out) {
    if (base::Status made = platform::create_folders(out, platform::FileMode::Shared); !made) {
        fail(fmt::format("--out {}: cannot create the folder: {}", shown(out), made.error().message()));
    }
}

// A file made and removed again: a folder the tool may not write into is
// found before hours of hashing, not after.
void check_writable(const fs::path& out) {
    const fs::path probe = platform::sibling_temp_path(out / ".write-check");
    auto fd = platform::open_file_descriptor(probe, platform::StreamOpen::CreateNew);
    if (!fd) fail(fmt::format("--out {}: cannot write into the folder: {}", shown(out), fd.error().message()));
    (void)platform::close_descriptor(*fd);
    // Being able to create the file is the whole test, so a failed removal does not stop the
    // publication.
    std::error_code ignored;
    fs::remove(probe, ignored);
}

platform::FolderLock take_lock(const fs::path& out) {
    auto held = platform::try_lock_folder(out);
    if (!held) fail(fmt::format("--out {}: cannot lock the folder: {}", shown(out), held.error().message()));
    // Two results are told apart: an error means locking itself failed, an empty value that
    // someone else holds the lock.
    if (!*held) {
        fail(fmt::format("another publish is running on {}; wait until it ends, then publish again", shown(out)));
    }
    return std::move(**held);
}

// The temporary files under `out` older than `since`, except `published`.
std::vector<fs::directory_entry> stale_files(const fs::path& out, const std::set<std::string>& published,
                                             fs::file_time_type since) {
    std::set<fs::path> kept;  // compared part by part, whatever the separators
    for (const std::string& path : published) kept.insert(out / platform::utf8_path(path));
    std::vector<fs::directory_entry> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(out, fs::directory_options::skip_permission_denied, ec);
    // An error in the walk ends it, and what was found so far is still returned. Queries on single
    // entries use their own error code, so one unreadable entry does not stop the search.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code ignored;
        if (!entry.is_regular_file(ignored) || entry.is_symlink(ignored)) continue;
        if (!is_temporary_name(platform::path_utf8_lossy(entry.path().filename()))) continue;
        if (kept.contains(entry.path())) continue;
        const fs::file_time_type written = entry.last_write_time(ignored);
        // A file whose time cannot be read is kept, as is one written at or after the given
        // moment.
        if (!ignored && written < since) found.push_back(entry);
    }
    return found;
}

}  // namespace

bool is_temporary_name(const std::string& name) {
    // The tail is 1 + 16 + 4 = 21 characters. In the 22 characters of "a.0123456789abcdef.tmp" the
    // dot is at index 1 and the tag starts at 2; a name of 21 or fewer has nothing before the dot
    // and is no match.
    const std::size_t tail = 1 + kTempTagDigits + kTempSuffix.size();  // ".{tag}.tmp"
    if (name.size() <= tail || !name.ends_with(kTempSuffix)) return false;
    const std::string_view tag = std::string_view(name).substr(name.size() - tail + 1, kTempTagDigits);
    return name[name.size() - tail] == '.' && is_lower_hex(tag);
}

Site open_site(const fs::path& out, const std::set<std::string>& published) {
    make_folder(out);
    check_writable(out);
    // The lock moves into the returned Site, so the caller keeps that object for as long as it
    // publishes.
    Site site{take_lock(out)};
    // Holding the lock, no other publication writes here: what is older is a stopped one's.
    const fs::file_time_type since = fs::file_time_type::clock::now();
    for (const fs::directory_entry& stale : stale_files(out, published, since)) {
        std::error_code ec;
        const std::uintmax_t size = stale.file_size(ec);
        // Only files really removed reach the counts below; one that had already gone is not
        // counted.
        if (!fs::remove(stale.path(), ec) || ec) continue;  // tried again by the next publication
        ++site.stale_files;
        site.stale_bytes += size;
    }
    return site;
}

}  // namespace vesnor::release
