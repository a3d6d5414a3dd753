#pragma once
// A large release manifest read on every processor: its "files" list cut
// into slices where its elements begin, each slice read on a thread of its own.

#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "shared/manifest_v2.hpp"

namespace vesnor::shared {

// The shortest text an entry can have: no document holds more entries than
// its size over this, whatever its strings repeat.
inline constexpr std::string_view kShortestEntry =
    R"({"relativePath":"","hash":"","size":0,"archiveSize":0,"lastUpdateFile":0})";

// How many entries a document of `size` bytes can hold at the most.
constexpr std::size_t most_entries(std::size_t size) { return size / kShortestEntry.size(); }

// Where the top-level "files" list of a document lies, and where each of its
// elements begins (right after the '[' or the ',' before it).
struct FileListLayout {
    std::size_t open = 0;   // its '['
    std::size_t close = 0;  // its ']'
    std::vector<std::size_t> starts;
};

// One walk over the document's brackets, strings skipped whole; nullopt when
// no top-level "files" list ends in it, or when the list has more than
// `most_elements` elements (the readers give what the document can hold as
// entries: a list of commas takes no room). Only a valid document's answer is
// meaningful: the readers check everything it says.
std::optional<FileListLayout> find_file_list(std::string_view text,
                                             std::size_t most_elements = std::numeric_limits<std::size_t>::max());

// The document read with its entries shared out to the processors: the same
// manifest the strict reader makes of it. nullopt when it has fewer than
// `min_entries` entries or when anything in it is not as that reader wants;
// the reader itself then gives the answer, and its exact error.
std::optional<ManifestV2> read_manifest_v2_split(std::string_view text, std::size_t min_entries);

// The same, each entry made into the model's on the thread that read it: what
// manifest_from_v2 makes of the split reading's answer.
std::optional<ModelOfV2> read_manifest_v2_model_split(std::string_view text, std::size_t min_entries);

}  // namespace vesnor::shared
