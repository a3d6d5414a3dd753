/*
 * Keeps file states in a slot array, with all paths and digests in one shared text and an
 * open-addressed index leading from a path's hash to its slot. Lookups, stores and erasures all go
 * through one probing routine, which needs a non-empty index with at least one free cell. Erasing
 * only marks a slot dead; a rebuild later copies the live slots and their texts together and makes
 * a fresh index. Digests of 64 lower-case hex digits are stored as 32 bytes and spelt out again
 * when read or compared.
 */
#include "files/file_state_map.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>

#include "base/text.hpp"
#include "platform/huge_pages.hpp"

namespace vesnor::files {

namespace {

constexpr std::size_t kSmallestIndex = 16;

std::uint64_t hash_of(std::string_view path) { return std::hash<std::string_view>{}(path); }

// The tag lets a probe reject most foreign cells without touching their slot or path text.
std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

// The value of a lower-case hex digit, 0x10 for any other byte: upper-case
// digits are kept as text, so that a digest reads back as it was stored.
// A table: every digest of a large cache goes through it when it is read.
constexpr std::array<std::uint8_t, 256> kLowerHexValue = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(0x10);
    for (std::uint8_t i = 0; i < 10; ++i) table['0' + i] = i;
    for (std::uint8_t i = 0; i < 6; ++i) table['a' + i] = static_cast<std::uint8_t>(10 + i);
    return table;
}();

std::uint8_t lower_hex_value(char c) { return kLowerHexValue[static_cast<unsigned char>(c)]; }

// The digest as the table stores it: packed into `buffer` when it can be.
StoredDigest stored_form(std::string_view sha256, char (&buffer)[StoredDigest::kPackedSize]) {
    // The result only views `buffer` or `sha256`, so both must outlive it.
    if (StoredDigest::pack(sha256, buffer)) return StoredDigest({buffer, StoredDigest::kPackedSize}, true);
    return StoredDigest(sha256, false);
}

// Index cells for `entries`: a power of two, at most three in four of them used. Linear
// probing with a hash tag per cell stays short at that load, and the cells are fresh pages.
std::size_t index_size_for(std::size_t entries) {
    // For 11 entries this gives 11 + 3 + 1 = 15, hence 16 cells; for 12 it gives 17, hence 32. The
    // extra 1 and the rounding up always leave an empty cell, which is what ends a probe for an
    // absent path.
    return std::bit_ceil(std::max(entries + entries / 3 + 1, kSmallestIndex));
}

}  // namespace

// Two digits make one byte: "a7" becomes 10 << 4 | 7 = 0xA7. Bad digits don't stop the loop; their
// 0x10 bit gathers in `invalid` and is tested once at the end. On false, `out` may already be
// overwritten and must not be used.
bool StoredDigest::pack(std::string_view text, char (&out)[kPackedSize]) {
    if (text.size() != kHexSize) return false;
    std::uint8_t invalid = 0;
    for (std::size_t i = 0; i < kPackedSize; ++i) {
        const std::uint8_t high = lower_hex_value(text[2 * i]);
        const std::uint8_t low = lower_hex_value(text[2 * i + 1]);
        invalid |= static_cast<std::uint8_t>(high | low);
        out[i] = static_cast<char>(high << 4 | (low & 0xF));
    }
    return (invalid & 0x10) == 0;
}

std::string StoredDigest::text() const {
    std::string out;
    append_to(out);
    return out;
}

void StoredDigest::append_to(std::string& out) const {
    if (!packed_) {
        out += stored_;
        return;
    }
    char hex[kHexSize];
    spell_out(hex);
    out.append(hex, kHexSize);
}

// A packed digest equals only the lower-case spelling; the same digits in upper case compare
// unequal.
bool StoredDigest::operator==(std::string_view text) const {
    if (!packed_) return stored_ == text;
    // Spelt out and compared whole: the quick check compares one per file.
    char hex[kHexSize];
    spell_out(hex);
    return text == std::string_view(hex, kHexSize);
}

// Only for a packed digest: it reads exactly 32 bytes from `stored_`.
void StoredDigest::spell_out(char (&hex)[kHexSize]) const {
    base::text::hex_lower_into({reinterpret_cast<const std::uint8_t*>(stored_.data()), kPackedSize}, hex);
}

FileStateMap::FileStateMap(std::initializer_list<std::pair<std::string, CachedFileState>> items) {
    reserve(items.size());
    for (const auto& [path, state] : items) insert_or_assign(path, state);
}

FileStateMap::FileStateMap(const std::unordered_map<std::string, CachedFileState>& items) {
    reserve(items.size());
    for (const auto& [path, state] : items) insert_or_assign(path, state);
}

void FileStateMap::reserve(std::size_t entries, std::size_t text_bytes) {
    // A rebuild happens only when the index is too small, and it keeps the live entries, so this
    // may be called on a filled map.
    if (index_size_for(entries) > index_.size()) rebuild(entries);
    platform::reserve_in_huge_pages(slots_, entries);
    platform::reserve_in_huge_pages(text_, text_bytes);
}

std::optional<FileStateEntry> FileStateMap::find(std::string_view path) const {
    // A map that never stored or reserved anything has no cells, and probing would have nothing to
    // index.
    if (index_.empty()) return std::nullopt;
    const Cell& cell = cell_for(path, hash_of(path));
    if (cell.slot == 0 || !slots_[cell.slot - 1].live) return std::nullopt;
    return entry(slots_[cell.slot - 1]);
}

CachedFileState FileStateMap::at(std::string_view path) const {
    const auto found = find(path);
    if (!found) throw std::out_of_range("no file state for this path");
    return found->state();
}

// Growth counts dead slots too, but the new size follows from the live ones. With 16 cells and 11
// live slots, a further store needs 32, so the table is rebuilt for (11 + 1) * 2 = 24 entries,
// which gives 64 cells. If many slots are dead, the rebuild mainly clears them out. The check
// precedes the probe because a rebuild replaces the index that `cell` refers to.
void FileStateMap::insert_or_assign(std::string_view path, std::uint64_t size, std::uint64_t modified_unix_sec,
                                    std::string_view sha256, std::uint64_t last_seen_unix_sec) {
    // Every slot, live or dropped, holds an index cell.
    if (index_size_for(slots_.size() + 1) > index_.size()) rebuild((live_ + 1) * 2);
    const std::uint64_t hash = hash_of(path);
    char buffer[StoredDigest::kPackedSize];
    const StoredDigest digest = stored_form(sha256, buffer);
    Cell& cell = cell_for(path, hash);
    if (cell.slot == 0) {
        slots_.emplace_back();
        // Slot numbers are stored plus one, so the size after the append is already the right
        // value.
        cell = Cell{static_cast<std::uint32_t>(slots_.size()), tag_of(hash)};
        put_text(slots_.back(), path, digest);
    } else if (Slot& slot = slots_[cell.slot - 1]; slot.digest_size == digest.stored().size()) {
        // A digest of the same stored size is overwritten in place, so the text doesn't grow when
        // a file is merely stored again. The packed flag is set anew because an unpacked text can
        // also be 32 bytes long.
        text_.replace(slot.text_at + slot.path_size, slot.digest_size, digest.stored());
        slot.packed = digest.packed();
    } else {
        // A digest of another size doesn't fit the old place, so path and digest are appended
        // together again; they must stay adjacent.
        put_text(slot, path, digest);
    }
    Slot& slot = slots_[cell.slot - 1];
    // A path erased earlier finds its dead slot again and revives it, keeping its old place in the
    // iteration order.
    if (!slot.live) ++live_;
    slot.live = true;
    slot.size = size;
    slot.modified = modified_unix_sec;
    slot.last_seen = last_seen_unix_sec;
}

bool FileStateMap::erase(std::string_view path) {
    if (index_.empty()) return false;
    const Cell& cell = cell_for(path, hash_of(path));
    if (cell.slot == 0 || !slots_[cell.slot - 1].live) return false;
    // The index cell stays filled: emptying it would cut the probe chain and hide paths that were
    // placed beyond it.
    slots_[cell.slot - 1].live = false;
    --live_;
    return true;
}

// Paths are unique within a map, so equal counts and a match for each entry here rule out extra
// entries in `other`.
bool FileStateMap::operator==(const FileStateMap& other) const {
    if (live_ != other.live_) return false;
    return std::all_of(begin(), end(), [&](const FileStateEntry& mine) {
        const auto theirs = other.find(mine.path);
        return theirs && theirs->size == mine.size && theirs->modified_unix_sec == mine.modified_unix_sec &&
               theirs->sha256 == mine.sha256 && theirs->last_seen_unix_sec == mine.last_seen_unix_sec;
    });
}

FileStateEntry FileStateMap::entry(const Slot& slot) const {
    return FileStateEntry{
        path_of(slot), slot.size, slot.modified,
        StoredDigest(std::string_view(text_.data() + slot.text_at + slot.path_size, slot.digest_size), slot.packed),
        slot.last_seen};
}

// Probing wraps at the end: with 16 cells, position 15 is followed by 0. A dead slot's cell can be
// returned as well, so callers check `live` themselves.
FileStateMap::Cell& FileStateMap::cell_for(std::string_view path, std::uint64_t hash) const {
    const std::size_t mask = index_.size() - 1;
    const std::uint32_t tag = tag_of(hash);
    // The position comes from the hash's low bits, the tag from its high ones.
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        Cell& cell = index_[at];
        if (cell.slot == 0 || (cell.tag == tag && path_of(slots_[cell.slot - 1]) == path)) return cell;
    }
}

void FileStateMap::put_text(Slot& slot, std::string_view path, const StoredDigest& digest) {
    const std::string_view stored = digest.stored();
    // Offsets into the text are 32 bits wide. The test comes before anything is appended, so the
    // text is unchanged when it throws.
    if (text_.size() + path.size() + stored.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("file-state cache texts too long");
    }
    slot.text_at = static_cast<std::uint32_t>(text_.size());
    slot.path_size = static_cast<std::uint32_t>(path.size());
    slot.digest_size = static_cast<std::uint32_t>(stored.size());
    slot.packed = digest.packed();
    text_.append(path);
    text_.append(stored);
}

void FileStateMap::rebuild(std::size_t entries) {
    // Dropped entries and replaced digests leave their texts behind: only the live ones are kept.
    std::vector<Slot> kept;
    platform::reserve_in_huge_pages(kept, std::max(entries, live_));
    std::string text;
    platform::reserve_in_huge_pages(text, text_.capacity());
    for (const Slot& slot : slots_) {
        if (!slot.live) continue;
        Slot& moved = kept.emplace_back(slot);
        // The offset is taken before the append, while the new text's length is still where this
        // path will begin.
        moved.text_at = static_cast<std::uint32_t>(text.size());
        text.append(text_, slot.text_at, slot.path_size + slot.digest_size);
    }
    slots_ = std::move(kept);
    text_ = std::move(text);
    const std::size_t cells = index_size_for(std::max(entries, slots_.size()));
    std::vector<Cell> index;
    platform::reserve_in_huge_pages(index, cells);
    index.resize(cells);
    index_ = std::move(index);
    const std::size_t mask = index_.size() - 1;
    // The kept paths are all different, so each goes into the first empty cell without comparing
    // tags or paths.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const std::uint64_t hash = hash_of(path_of(slots_[i]));
        std::size_t at = hash & mask;
        while (index_[at].slot != 0) at = (at + 1) & mask;
        index_[at] = Cell{static_cast<std::uint32_t>(i + 1), tag_of(hash)};
    }
}

}  // namespace vesnor::files
