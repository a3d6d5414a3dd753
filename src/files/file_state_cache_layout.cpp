#include "files/file_state_cache_layout.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "base/text.hpp"
#include "platform/input_file.hpp"

namespace vesnor::files {

namespace {

// The lines the writer writes, in order; an entry repeats from Key to Close.
enum class Expect { Open, Entries, Key, Size, Modified, Digest, LastSeen, Close, EntriesEnd, End, Done, Failed };

// A JSON unsigned integer that fits 64 bits and is all of `text`: no sign, no
// leading zero, no fraction. Read digit by digit, three numbers on every entry.
bool whole_number(std::string_view text, std::uint64_t& out) {
    if (text.empty() || (text[0] == '0' && text.size() > 1)) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        const auto digit = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
        if (digit > 9) return false;
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

// The bytes a plain string may not hold: quotes, escapes, control characters.
constexpr std::array<bool, 256> kNotPlain = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
    table['"'] = table['\\'] = true;
    return table;
}();

// A string without escapes or control characters, valid UTF-8, quoted, then
// `after`: all of `text`. Every other byte of a line is matched against ASCII,
// so only strings need the UTF-8 check.
bool plain_string(std::string_view text, std::string_view after, std::string_view& out) {
    if (text.size() < after.size() + 2 || text.front() != '"' || !text.ends_with(after)) return false;
    const std::string_view inner = text.substr(1, text.size() - after.size() - 2);
    if (text[inner.size() + 1] != '"') return false;
    for (char c : inner) {
        if (kNotPlain[static_cast<unsigned char>(c)]) return false;
    }
    if (!base::text::is_valid_utf8(inner)) return false;
    out = inner;
    return true;
}

bool field(std::string_view line, std::string_view head, std::string_view tail, std::uint64_t& out) {
    return line.starts_with(head) && line.ends_with(tail) && line.size() >= head.size() + tail.size() &&
           whole_number(line.substr(head.size(), line.size() - head.size() - tail.size()), out);
}

class WrittenLayout {
public:
    // One line without its line break.
    void line(std::string_view text) {
        if (expect_ == Expect::Failed) return;
        if (!step(text)) expect_ = Expect::Failed;
    }

    // The map, when the lines ended where the layout ends.
    std::optional<FileStateMap> finish() {
        if (expect_ != Expect::Done) return std::nullopt;
        return std::move(map_);
    }

    void reserve(std::size_t entries, std::size_t text_bytes) { map_.reserve(entries, text_bytes); }

    std::uint64_t oldest_seen() const { return oldest_seen_; }

private:
    bool step(std::string_view text) {
        switch (expect_) {
            case Expect::Open: return next(text == "{", Expect::Entries);
            case Expect::Entries:
                if (text == "  \"entries\": {}") return next(true, Expect::End);
                return next(text == "  \"entries\": {", Expect::Key);
            case Expect::Key: return next(key_line(text), Expect::Size);
            case Expect::Size: return next(field(text, "      \"size\": ", ",", state_.size), Expect::Modified);
            case Expect::Modified:
                return next(field(text, "      \"modified_unix_sec\": ", ",", state_.modified_unix_sec), Expect::Digest);
            case Expect::Digest: return next(digest_line(text), Expect::LastSeen);
            case Expect::LastSeen:
                return next(field(text, "      \"last_seen_unix_sec\": ", "", state_.last_seen_unix_sec), Expect::Close);
            case Expect::Close:
                if (text == "    },") return store(Expect::Key);
                return text == "    }" && store(Expect::EntriesEnd);
            case Expect::EntriesEnd: return next(text == "  }", Expect::End);
            case Expect::End: return next(text == "}", Expect::Done);
            case Expect::Done:
            case Expect::Failed: return false;
        }
        return false;
    }

    bool next(bool matched, Expect then) {
        expect_ = then;
        return matched;
    }

    bool key_line(std::string_view text) {
        std::string_view key;
        if (!text.starts_with("    ") || !plain_string(text.substr(4), ": {", key)) return false;
        key_.assign(key);
        return true;
    }

    bool digest_line(std::string_view text) {
        constexpr std::string_view kHead = "      \"sha256\": ";
        std::string_view digest;
        if (!text.starts_with(kHead) || !plain_string(text.substr(kHead.size()), ",", digest)) return false;
        state_.sha256.assign(digest);
        return true;
    }

    bool store(Expect then) {
        oldest_seen_ = std::min(oldest_seen_, state_.last_seen_unix_sec);
        // A repeated key keeps the last; the key and state buffers are reused for the next entry.
        map_.insert_or_assign(key_, state_);
        return next(true, then);
    }

    Expect expect_ = Expect::Open;
    std::string key_;
    CachedFileState state_;
    FileStateMap map_;
    std::uint64_t oldest_seen_ = std::numeric_limits<std::uint64_t>::max();
};

// About the bytes the writer takes per entry, to size the map once.
constexpr std::size_t kBytesPerEntry = 200;

}  // namespace

std::optional<FileStateMap> read_written_layout(std::string_view text) {
    WrittenLayout layout;
    layout.reserve(text.size() / kBytesPerEntry + 1, text.size());
    for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
        layout.line(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    layout.line(text);
    return layout.finish();
}

std::optional<FileStateMap> read_written_layout_file(const std::filesystem::path& file, std::uint64_t* oldest_seen) {
    auto input = platform::InputFile::open(file);
    if (!input) return std::nullopt;
    WrittenLayout layout;
    // The paths and digests are part of the text: its size bounds theirs, and room never written costs no page.
    if (const auto meta = platform::file_meta(file)) layout.reserve(meta->size / kBytesPerEntry + 1, meta->size);
    if (!platform::read_lines(*input, [&](std::string_view line) { layout.line(line); })) return std::nullopt;
    if (oldest_seen != nullptr) *oldest_seen = layout.oldest_seen();
    return layout.finish();
}

}  // namespace vesnor::files
