/*
 * Lists a folder as release files without opening them, and looks for private keys among given
 * files. list_release_files works through a stack of pending folders, each read by
 * list_one_folder, then sorts the result. refuse_private_keys is a separate step on paths the
 * caller collects, and it throws at the first key it finds.
 */
#include "release/release_folder.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "base/error.hpp"
#include "platform/atomic_file.hpp"
#include "platform/input_file.hpp"
#include "platform/path_text.hpp"
#include "release/signing_key.hpp"
#include "release/tool_error.hpp"

namespace vesnor::release {

namespace fs = std::filesystem;

namespace {

// A key file is two short lines: only files this small are looked into.
constexpr std::uint64_t kLargestKeyFile = 1024;

[[noreturn]] void fail_listing(std::string_view what, const fs::path& path, const std::error_code& ec) {
    fail_on(what, path, base::Error::from_error_code(ec));
}

// The relation is worked out from the text of the two paths, without asking the file system, so
// `file` has to be spelled with `folder` as its start, as directory entries are. On Windows,
// "mods\a\b.png" under "mods" gives "a/b.png".
std::string relative_text(const fs::path& file, const fs::path& folder) {
    auto text = platform::path_utf8(file.lexically_relative(folder));
    if (!text) throw std::runtime_error(fmt::format("{}: the name is not valid Unicode", shown(file)));
    // "/" between segments on every system (Windows names hold no "/").
    std::replace(text->begin(), text->end(), static_cast<char>(fs::path::preferred_separator), '/');
    return *text;
}

// Adds the files of `folder` (under `root`) to `out` and the sub-folders to `pending`.
void list_one_folder(const fs::path& root, const fs::path& folder, std::vector<ReleaseFile>& out,
                     std::vector<fs::path>& pending) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) fail_listing("list the folder", folder, ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) fail_listing("list the folder", folder, ec);
        const fs::directory_entry& entry = *it;
        // A link to a folder is not entered, so a link pointing back up cannot make the listing
        // endless. is_regular_file follows links, so a link to a file is still listed, under the
        // link's own name.
        const bool link = entry.is_symlink(ec);
        if (!link && entry.is_directory(ec)) {
            pending.push_back(entry.path());
        } else if (entry.is_regular_file(ec)) {
            ReleaseFile file;
            file.path = relative_text(entry.path(), root);
            file.source = entry.path();
            out.push_back(std::move(file));
        }
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop, so its
    // error has to be checked again here; otherwise a listing cut short would pass as complete.
    if (ec) fail_listing("list the folder", folder, ec);
}

// The first bytes of a small file, to tell a key file; empty when unreadable.
std::string first_bytes(const fs::path& file) {
    auto in = platform::InputFile::open(file);
    if (!in) return {};
    std::array<std::uint8_t, kKeyFileHeader.size()> head{};
    auto n = in->read(head);
    if (!n) return {};
    return std::string(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(*n));
}

}  // namespace

std::vector<ReleaseFile> list_release_files(const fs::path& folder) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (ec) fail_listing("read the folder", folder, ec);
    if (!fs::is_directory(status)) throw std::runtime_error(fmt::format("{} is not a folder", shown(folder)));
    std::vector<ReleaseFile> out;
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const fs::path next = std::move(pending.back());
        pending.pop_back();
        list_one_folder(folder, next, out, pending);
    }
    // The system's listing order is not fixed. Sorting gives the same files the same order on each
    // run, and the manifest keeps that order.
    std::sort(out.begin(), out.end(), [](const ReleaseFile& a, const ReleaseFile& b) { return a.path < b.path; });
    return out;
}

void refuse_private_keys(const std::vector<fs::path>& files, const fs::path& key_file) {
    for (const fs::path& file : files) {
        std::error_code ec;
        // Compares file identity, not names, so a link or another spelling of the key's path is
        // found. The header test beside it finds copies and other keys, and the size limit spares
        // opening large files for it.
        const bool is_key = !key_file.empty() && fs::equivalent(file, key_file, ec);
        const auto meta = platform::file_meta(file);
        const bool looks_like_key = meta && meta->size <= kLargestKeyFile && starts_like_key_file(first_bytes(file));
        if (is_key || looks_like_key) {
            throw std::runtime_error(fmt::format(
                "{} is a private release key inside a folder being released: published, it would reach every "
                "player; move it out of the folder",
                shown(file)));
        }
    }
}

}  // namespace vesnor::release
