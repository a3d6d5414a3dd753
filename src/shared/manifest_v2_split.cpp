#include "shared/manifest_v2_split.hpp"

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "base/json.hpp"
#include "base/slices.hpp"
#include "platform/huge_pages.hpp"

namespace vesnor::shared {
namespace {

constexpr std::size_t kNone = std::string_view::npos;
// Entries a thread reads at the least: fewer are not worth its start.
constexpr std::size_t kMinSlice = 1024;
// The list's elements are met inside the document's object and the list.
constexpr int kElementDepth = 2;

// The bytes the walk over a document stops at: strings, brackets, commas.
constexpr auto kStops = [] {
    std::array<bool, 256> stops{};
    for (const unsigned char c : std::string_view("\"[]{},")) stops[c] = true;
    return stops;
}();

std::size_t next_stop(std::string_view text, std::size_t from) {
    while (from < text.size() && !kStops[static_cast<unsigned char>(text[from])]) ++from;
    return from;
}

// The closing quote of the string whose text starts at `from`: the next quote
// after an even run of backslashes.
std::size_t string_end(std::string_view text, std::size_t from) {
    while (from < text.size()) {
        const void* found = std::memchr(text.data() + from, '"', text.size() - from);
        if (found == nullptr) return kNone;
        const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        std::size_t backslashes = 0;
        while (quote - backslashes > from && text[quote - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return quote;
        from = quote + 1;
    }
    return kNone;
}

// Reads entries [begin, end) of the list, each into `into(k)` and then handed
// to `took(k)`; false at the first that is not one valid entry alone between
// its separators.
template <class Into, class Took>
bool read_entries(std::string_view text, const FileListLayout& list, std::size_t begin, std::size_t end,
                  const std::atomic<bool>& failed, Into into, Took took) {
    for (std::size_t k = begin; k < end && !failed.load(std::memory_order_relaxed); ++k) {
        const auto after = base::json::read_at(text, list.starts[k], kElementDepth, into(k));
        const std::size_t separator = k + 1 < list.starts.size() ? list.starts[k + 1] - 1 : list.close;
        if (!after || *after != separator) return false;
        took(k);
    }
    return true;
}

// Everything but the entries, read by the strict reader with an empty list.
std::optional<ManifestV2> read_header(std::string_view text, const FileListLayout& list) {
    std::string rest;
    rest.reserve(text.size() - (list.close - list.open) + 1);
    rest.append(text.substr(0, list.open + 1)).append(text.substr(list.close));
    auto header = base::json::read<ManifestV2>(rest);
    if (!header) return std::nullopt;
    return std::move(*header);
}

// Calls read_slice(begin, end, failed) over the list's entries on every
// processor; false when any slice failed.
template <class ReadSlice>
bool read_slices(const FileListLayout& list, ReadSlice read_slice) {
    std::atomic<bool> failed{false};
    base::for_each_slice(list.starts.size(), kMinSlice, [&](std::size_t begin, std::size_t end) {
        if (!read_slice(begin, end, failed)) failed = true;
    });
    return !failed;
}

}  // namespace

std::optional<FileListLayout> find_file_list(std::string_view text, std::size_t most_elements) {
    FileListLayout list;
    int depth = 0;
    bool inside = false;
    std::string_view last_string;  // the last one at the top level: a list's key
    for (std::size_t i = next_stop(text, 0); i < text.size(); i = next_stop(text, i + 1)) {
        switch (text[i]) {
            case '"': {
                const std::size_t end = string_end(text, i + 1);
                if (end == kNone) return std::nullopt;
                if (depth == 1) last_string = text.substr(i + 1, end - i - 1);
                i = end;
                break;
            }
            case '[':
                if (++depth == 2 && list.starts.empty() && last_string == "files") {
                    inside = true;
                    list.open = i;
                    list.starts.push_back(i + 1);
                }
                break;
            case '{':
                ++depth;
                break;
            case ']':
            case '}':
                if (inside && depth == 2) {
                    if (text[i] != ']') return std::nullopt;
                    list.close = i;
                    return list;
                }
                --depth;
                break;
            case ',':
                if (inside && depth == 2) {
                    if (list.starts.size() >= most_elements) return std::nullopt;
                    list.starts.push_back(i + 1);
                }
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

std::optional<ManifestV2> read_manifest_v2_split(std::string_view text, std::size_t min_entries) {
    // Past what the text can hold as entries: no room is taken for them.
    auto list = find_file_list(text, most_entries(text.size()));
    if (!list || list->starts.size() < min_entries) return std::nullopt;
    auto manifest = read_header(text, *list);
    if (!manifest) return std::nullopt;
    std::vector<FileEntryV2>& files = manifest->files;
    files.resize(list->starts.size());
    const bool read = read_slices(*list, [&](std::size_t begin, std::size_t end, const std::atomic<bool>& failed) {
        return read_entries(text, *list, begin, end, failed, [&](std::size_t k) -> FileEntryV2& { return files[k]; },
                            [](std::size_t) {});
    });
    if (!read) return std::nullopt;
    return std::move(*manifest);
}

std::optional<ModelOfV2> read_manifest_v2_model_split(std::string_view text, std::size_t min_entries) {
    // Past what the text can hold as entries: no room is taken for them.
    auto list = find_file_list(text, most_entries(text.size()));
    if (!list || list->starts.size() < min_entries) return std::nullopt;
    auto header = read_header(text, *list);
    if (!header) return std::nullopt;
    ModelOfV2 model{header->schema, header_from_v2(*header)};
    std::vector<FileEntry>& files = model.manifest.files;
    platform::reserve_in_huge_pages(files, list->starts.size());
    files.resize(list->starts.size());
    const bool read = read_slices(*list, [&](std::size_t begin, std::size_t end, const std::atomic<bool>& failed) {
        FileEntryV2 entry;
        return read_entries(text, *list, begin, end, failed, [&](std::size_t) -> FileEntryV2& { return entry = {}; },
                            [&](std::size_t k) { fill_from_v2(files[k], std::move(entry), header->data_base_url); });
    });
    if (!read) return std::nullopt;
    return model;
}

}  // namespace vesnor::shared
