#include "shared/manifest_v2_read.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "base/json.hpp"
#include "shared/manifest_v2_split.hpp"

namespace vesnor::shared {

namespace {

// How many times `key`, quoted, is in `text`: at least the entries that name it,
// unless one is spelt with escapes. Only room depends on it.
std::size_t quoted_key_count(std::string_view text, std::string_view key) {
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted.append(1, '"').append(key).append(1, '"');
    const std::boyer_moore_horspool_searcher searcher(quoted.begin(), quoted.end());
    std::size_t count = 0;
    for (auto at = text.begin();; ++count) {
        at = std::search(at, text.end(), searcher);
        if (at == text.end()) return count;
        at += static_cast<std::ptrdiff_t>(quoted.size());
    }
}

std::size_t entry_room(std::string_view text) {
    return std::min(quoted_key_count(text, "relativePath"), most_entries(text.size()));
}

// The document read whole on one thread: the answer, and the error, that
// the split readings give too.
base::Result<ManifestV2> read_manifest_v2_whole(std::string_view bytes) {
    // The entries' vector sized once: grown entry by entry, a large release's
    // was copied a dozen times into fresh pages, a sixth of the whole reading.
    ManifestV2 room;
    room.files.reserve(entry_room(bytes));
    return base::json::read<ManifestV2>(bytes, std::move(room));
}

}  // namespace

base::Result<ManifestV2> parse_manifest_v2(std::string_view bytes) {
    return within_memory(bytes, [&]() -> base::Result<ManifestV2> {
        if (auto split = read_manifest_v2_split(bytes, kSplitFromEntries)) return std::move(*split);
        return read_manifest_v2_whole(bytes);
    });
}

base::Result<ManifestV2> parse_manifest_v2_one_thread(std::string_view bytes) {
    return within_memory(bytes, [&] { return read_manifest_v2_whole(bytes); });
}

base::Result<ModelOfV2> parse_manifest_v2_model(std::string_view bytes) {
    return within_memory(bytes, [&]() -> base::Result<ModelOfV2> {
        if (auto split = read_manifest_v2_model_split(bytes, kSplitFromEntries)) return std::move(*split);
        // What the split reading could not vouch for is read whole, not split again.
        auto v2 = read_manifest_v2_whole(bytes);
        if (!v2) return v2.error();
        return ModelOfV2{v2->schema, manifest_from_v2(std::move(*v2))};
    });
}

}  // namespace vesnor::shared
