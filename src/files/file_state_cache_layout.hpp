#pragma once
// The file-state cache read in exactly the layout its writer lays it out in,
// line by line. The general JSON reader costs as much as the rest of a quick
// check; this one gives up at the first byte it does not expect (escapes in a
// path, another layout, a cut file), and the general reader then decides, so
// whatever this accepts reads the same through both.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "files/file_state_map.hpp"

namespace vesnor::files {

// The map of a cache text in the written layout; nothing when it is not.
std::optional<FileStateMap> read_written_layout(std::string_view text);

// The same for a file, streamed through one small block: a large client's
// whole text held at once cost more in fresh memory than reading it.
// Nothing when the file does not read or is not in the written layout.
// `oldest_seen`, when given, gets the smallest last_seen_unix_sec read (the
// largest number for no entry), so that a pass over the map to prune it can
// be left out when nothing in it is old enough.
std::optional<FileStateMap> read_written_layout_file(const std::filesystem::path& file,
                                                     std::uint64_t* oldest_seen = nullptr);

}  // namespace vesnor::files
