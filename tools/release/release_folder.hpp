#pragma once
// The files of a folder being released, listed without reading them, with
// every failure naming the path and the system's reason; and the check that
// no private release key is among them.

#include <filesystem>
#include <vector>

#include "release/release_file.hpp"

namespace vesnor::release {

// Every regular file under `folder` (links to files followed), its path
// relative to the folder, sorted by path, each read later from `source`.
// Throws std::runtime_error naming the folder or file and the reason: a
// missing or unreadable folder, a sub-folder that cannot be listed, a name
// that is not valid Unicode.
std::vector<ReleaseFile> list_release_files(const std::filesystem::path& folder);

// Throws when one of `files` is the private key file `key_file` (the same
// file under any name) or begins like a private key file: published, it
// would hand the key to every player.
void refuse_private_keys(const std::vector<std::filesystem::path>& files, const std::filesystem::path& key_file);

}  // namespace vesnor::release
