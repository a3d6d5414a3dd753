#pragma once
// The file-state cache's table in memory: its entries side by side in one
// block, their paths and digests in one text, found through an open-addressed
// index. A node map took about 230 bytes and three allocations per entry, and
// on a large client the fresh pages and the frees cost more than the check's
// lookups; this takes about 140 bytes and no allocation of its own per entry.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/record.hpp"

namespace vesnor::files {

struct CachedFileState {
    std::uint64_t size = 0;               // the entry's manifest size when stored
    std::uint64_t modified_unix_sec = 0;  // the local file's last-write time
    std::string sha256;                   // digest in the entry's algorithm (BLAKE3 or SHA-256)
    std::uint64_t last_seen_unix_sec = 0; // when the entry was last stored

    bool operator==(const CachedFileState&) const = default;
};

constexpr auto describe(base::rec::Tag<CachedFileState>) {
    return base::rec::record<CachedFileState>("CachedFileState",
        base::rec::req("size", &CachedFileState::size),
        base::rec::req("modified_unix_sec", &CachedFileState::modified_unix_sec),
        base::rec::req("sha256", &CachedFileState::sha256),
        base::rec::req("last_seen_unix_sec", &CachedFileState::last_seen_unix_sec));
}

// A digest as the table keeps it: 64 lower-case hex digits, what every digest
// the check stores is, as their 32 bytes; any other text as it is.
class StoredDigest {
public:
    static constexpr std::size_t kHexSize = 64;
    static constexpr std::size_t kPackedSize = kHexSize / 2;

    StoredDigest() = default;
    StoredDigest(std::string_view stored, bool packed) : stored_(stored), packed_(packed) {}

    // The 32 bytes of `text` into `out` when it is 64 lower-case hex digits.
    static bool pack(std::string_view text, char (&out)[kPackedSize]);

    std::string text() const;
    void append_to(std::string& out) const;
    std::string_view stored() const { return stored_; }
    bool packed() const { return packed_; }

    bool operator==(std::string_view text) const;
    bool operator==(const StoredDigest& other) const = default;

private:
    // The 64 digits of a packed digest.
    void spell_out(char (&hex)[kHexSize]) const;

    std::string_view stored_;
    bool packed_ = false;
};

// An entry as the table holds it; its texts are valid until the table next changes.
struct FileStateEntry {
    std::string_view path;
    std::uint64_t size = 0;
    std::uint64_t modified_unix_sec = 0;
    StoredDigest sha256;
    std::uint64_t last_seen_unix_sec = 0;

    CachedFileState state() const { return {size, modified_unix_sec, sha256.text(), last_seen_unix_sec}; }
};

// Keyed by the manifest path exactly as the manifest writes it.
class FileStateMap {
    struct Slot;

public:
    FileStateMap() = default;
    FileStateMap(std::initializer_list<std::pair<std::string, CachedFileState>> items);
    explicit FileStateMap(const std::unordered_map<std::string, CachedFileState>& items);

    std::size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }
    std::size_t count(std::string_view path) const { return find(path) ? 1 : 0; }

    // Room for `entries` in all, and for `text_bytes` of their paths and digests.
    void reserve(std::size_t entries, std::size_t text_bytes = 0);

    std::optional<FileStateEntry> find(std::string_view path) const;
    // A copy of the entry of `path`; throws std::out_of_range when there is none.
    CachedFileState at(std::string_view path) const;

    void insert_or_assign(std::string_view path, std::uint64_t size, std::uint64_t modified_unix_sec,
                          std::string_view sha256, std::uint64_t last_seen_unix_sec);
    void insert_or_assign(std::string_view path, const CachedFileState& state) {
        insert_or_assign(path, state.size, state.modified_unix_sec, state.sha256, state.last_seen_unix_sec);
    }
    // True when there was an entry.
    bool erase(std::string_view path);
    // Drops every entry `drop` is true for; how many went.
    template <class Drop>
    std::size_t erase_if(Drop&& drop);

    // The same entries with the same values, whatever their order.
    bool operator==(const FileStateMap& other) const;

    // Live entries in the order they were first stored.
    class Iterator {
    public:
        using value_type = FileStateEntry;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;
        Iterator() = default;
        FileStateEntry operator*() const { return map_->entry(*at_); }
        Iterator& operator++() {
            ++at_;
            skip_dead();
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        friend class FileStateMap;
        Iterator(const FileStateMap* map, const Slot* at) : map_(map), at_(at) { skip_dead(); }
        void skip_dead();
        const FileStateMap* map_ = nullptr;
        const Slot* at_ = nullptr;
    };
    Iterator begin() const { return Iterator(this, slots_.data()); }
    Iterator end() const { return Iterator(this, slots_.data() + slots_.size()); }

private:
    // An entry; its path and then its digest (packed or not) lie in `text_`
    // from `text_at`. A dropped entry keeps its place, path and index cell
    // until the table grows.
    struct Slot {
        std::uint64_t size = 0;
        std::uint64_t modified = 0;
        std::uint64_t last_seen = 0;
        std::uint32_t text_at = 0;
        std::uint32_t path_size = 0;
        std::uint32_t digest_size = 0;  // stored bytes
        bool live = false;
        bool packed = false;
    };
    // An index cell: the slot number + 1 (0 for an empty cell) and the high half of the path's hash.
    struct Cell {
        std::uint32_t slot = 0;
        std::uint32_t tag = 0;
    };

    FileStateEntry entry(const Slot& slot) const;
    std::string_view path_of(const Slot& slot) const { return {text_.data() + slot.text_at, slot.path_size}; }
    // The cell that holds `path`, or the empty cell where it would go.
    Cell& cell_for(std::string_view path, std::uint64_t hash) const;
    void put_text(Slot& slot, std::string_view path, const StoredDigest& digest);
    // Drops the dead slots and their texts and sizes the index for `entries`.
    void rebuild(std::size_t entries);

    std::vector<Slot> slots_;
    std::string text_;
    mutable std::vector<Cell> index_;  // a power of two cells, at most three in four of them used
    std::size_t live_ = 0;
};

template <class Drop>
std::size_t FileStateMap::erase_if(Drop&& drop) {
    std::size_t dropped = 0;
    for (Slot& slot : slots_) {
        if (slot.live && drop(entry(slot))) {
            slot.live = false;
            ++dropped;
        }
    }
    live_ -= dropped;
    return dropped;
}

inline void FileStateMap::Iterator::skip_dead() {
    const Slot* end = map_->slots_.data() + map_->slots_.size();
    while (at_ != end && !at_->live) ++at_;
}

}  // namespace vesnor::files
