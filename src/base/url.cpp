/*
 * Turns http, https and file URL text into a normalised ParsedUrl, and turns file URLs back into
 * local paths. parse() cleans the text, reads the scheme and cuts off query and fragment before
 * anything looks for a host, then hands the rest to the file or the http branch. Both branches end
 * in parse_path, and a host goes through parse_host, which settles whether it is IPv6, IPv4 or a
 * domain. The steps pass string_views into the cleaned copy held by parse(), so what must last is
 * copied into the ParsedUrl. A failing step returns its Error at once and no partial URL comes
 * out.
 */
#include "base/url.hpp"

#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>
#include <unicode/uidna.h>

#include "base/text.hpp"
#include "base/byte_text.hpp"

namespace vesnor::base::url {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return text::hex_digit_value(c) >= 0; }
bool is_slash(char c) { return c == '/' || c == '\\'; }

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Taking the byte as unsigned keeps the shift from yielding a negative index: 0xE9 gives index 14
// and then 9, written "%E9".
void append_escape(std::string& out, unsigned char b) {
    out += '%';
    out += kHexUpper[b >> 4];
    out += kHexUpper[b & 0x0F];
}

// Bytes a path segment keeps as they are (the rest of the path percent-encode set).
bool in_path_encode_set(unsigned char b) {
    // True makes parse_path write the byte as "%XX". '%' is not in the list, so an escape already
    // in the text, such as "%20", passes through without being escaped twice.
    return b <= 0x20 || b >= 0x7F || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' || b == '`' ||
           b == '{' || b == '}';
}

// ---------------------------------------------------------------- IPv4

// A host's labels; one trailing dot ends the host rather than an empty label.
std::vector<std::string_view> split_dots(std::string_view s) {
    auto parts = text::split(s, '.');
    // "1.2.3.4." yields four labels, not five. The size test keeps one label for a host that is
    // only "", so callers can use back().
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    return parts;
}

// Decides whether parse_host must read the host as IPv4. Only the last label counts, so "a.1" is a
// number here and then fails in parse_ipv4 instead of passing as a domain.
bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    std::string_view last = parts.back();
    if (last.empty()) return false;
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        // A bare "0x" has no digits to refuse and counts as a number; ipv4_number reads it as 0.
        for (char c : last.substr(2)) {
            if (!is_hex(c)) return false;
        }
        return true;
    }
    return false;
}

// The prefix picks the radix: "0x10" is 16, "010" is 8, "10" is 10. A lone "0" is too short for
// the octal branch and stays decimal, while "08" fails because 8 is no octal digit.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        int d = -1;
        if (radix == 16 && is_hex(c)) d = text::hex_digit_value(c);
        if (radix == 10 && is_digit(c)) d = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        if (d < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        // Anything past 2^32 fails below; keep it from wrapping.
        if (value > (1ull << 40)) value = 1ull << 40;
    }
    return value;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last number fills all the bytes the earlier ones leave, so its limit is 256 to the power
    // of 5 minus the count: 2^32 for one number, 2^8 for four. "192.168.257" has three, so 257 is
    // below 65536 and the result is 192.168.1.1.
    const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                       address & 0xFF);
}

// ---------------------------------------------------------------- IPv6

// Reads an IPv6 literal piece by piece as a browser does: hex pieces, one
// "::" standing for a run of zero pieces, and a dotted IPv4 tail.
class Ipv6Reader {
public:
    explicit Ipv6Reader(std::string_view in) : in_(in) {}

    std::optional<std::array<std::uint16_t, 8>> read() {
        // A literal may open with a colon only as "::". Both colons are taken here, because the
        // loop below expects the first one to have been consumed by the piece before it.
        if (peek() == ':' && !read_leading_compress()) return std::nullopt;
        while (peek() != -1) {
            // Stops a ninth piece before slot() could index past the array.
            if (piece_ == 8) return std::nullopt;
            // read_piece has already passed the colon that ended its piece, so a colon found here
            // is the second of a "::".
            if (peek() == ':') {
                if (!mark_compress(1)) return std::nullopt;
                continue;
            }
            const Step step = read_piece();
            if (step == Step::Fail) return std::nullopt;
            if (step == Step::End) break;
        }
        if (!place_compressed_zeros()) return std::nullopt;
        std::array<std::uint16_t, 8> out{};
        // The narrowing loses nothing: a piece holds at most four hex digits or two octets, so it
        // is at most 0xFFFF.
        for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint16_t>(address_[i]);
        return out;
    }

private:
    enum class Step { Piece, End, Fail };

    // Going through unsigned char keeps byte 0xFF from turning into -1, which stands for the end
    // of the input.
    int at(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : -1; }
    int peek() const { return at(p_); }
    bool digit_here() const { return peek() != -1 && is_digit(static_cast<char>(peek())); }
    bool hex_here() const { return peek() != -1 && is_hex(static_cast<char>(peek())); }
    std::uint32_t& slot() { return address_[static_cast<std::size_t>(piece_)]; }

    // "::" seen after `colons` of its two colons were already passed over.
    bool mark_compress(std::size_t colons) {
        // A second "::" is refused, since the lengths of two gaps could not be told apart.
        if (compress_ != -1) return false;
        p_ += colons;
        // The gap itself takes up one piece, so it stands for at least one zero and at most seven
        // other pieces fit. compress_ then holds the index of the first piece after it.
        ++piece_;
        compress_ = piece_;
        return true;
    }

    bool read_leading_compress() { return at(p_ + 1) == ':' && mark_compress(2); }

    // One hex piece and the ':' after it, or the dotted tail that ends the literal.
    Step read_piece() {
        std::uint32_t value = 0;
        std::size_t length = 0;
        while (length < 4 && hex_here()) {
            value = value * 16 + static_cast<std::uint32_t>(text::hex_digit_value(static_cast<char>(peek())));
            ++p_;
            ++length;
        }
        if (peek() == '.') {
            if (length == 0) return Step::Fail;
            p_ -= length;
            return read_ipv4_tail() ? Step::End : Step::Fail;
        }
        if (peek() == ':') {
            ++p_;
            // A single colon at the very end, as in "1:", is an error. In "1::" another colon
            // follows here, so the piece is stored and the loop handles the gap.
            if (peek() == -1) return Step::Fail;
        } else if (peek() != -1) {
            // Also catches a fifth hex digit: "12345" stops after "1234" and finds '5' where a
            // colon or the end must be.
            return Step::Fail;
        }
        slot() = value;
        ++piece_;
        return Step::Piece;
    }

    // Four decimal octets filling the last two pieces.
    bool read_ipv4_tail() {
        // The tail needs two free pieces, so it can start at piece 6 at the latest.
        if (piece_ > 6) return false;
        int seen = 0;
        while (peek() != -1) {
            if (seen > 0) {
                if (peek() != '.' || seen >= 4) return false;
                ++p_;
            }
            const auto octet = read_octet();
            if (!octet) return false;
            // Two octets share a piece, the first in the high byte: 192 then 168 gives 0xC0A8.
            // This relies on the piece being zero beforehand.
            slot() = slot() * 0x100 + *octet;
            ++seen;
            if (seen == 2 || seen == 4) ++piece_;
        }
        return seen == 4;
    }

    // 0 to 255 in decimal, without a leading zero.
    std::optional<std::uint32_t> read_octet() {
        if (!digit_here()) return std::nullopt;
        std::optional<std::uint32_t> value;
        while (digit_here()) {
            const auto digit = static_cast<std::uint32_t>(peek() - '0');
            // A zero followed by another digit is a leading zero, so "0" passes and "01" fails.
            if (value && *value == 0) return std::nullopt;
            value = value.value_or(0) * 10 + digit;
            if (*value > 255) return std::nullopt;
            ++p_;
        }
        return value;
    }

    // The pieces read after "::" move to the end; zeros fill the gap.
    bool place_compressed_zeros() {
        // Without "::" all eight pieces must have been written out.
        if (compress_ == -1) return piece_ == 8;
        int swaps = piece_ - compress_;
        int to = 7;
        // Moves from the last piece backwards so that none is overwritten before it has moved.
        // "1::2:3" is held as 1,0,2,3 with compress_ 2 and piece_ 4; index 3 swaps with 7 and
        // index 2 with 6, giving 1,0,0,0,0,0,2,3.
        while (to != 0 && swaps > 0) {
            std::swap(address_[static_cast<std::size_t>(to)], address_[static_cast<std::size_t>(compress_ + swaps - 1)]);
            --to;
            --swaps;
        }
        return true;
    }

    std::string_view in_;
    std::size_t p_ = 0;
    // Must start as zeros: pieces that are not written become the gap of "::", and the IPv4 tail
    // builds on the old value.
    std::array<std::uint32_t, 8> address_{};
    int piece_ = 0;
    int compress_ = -1;
};

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) { return Ipv6Reader(in).read(); }

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces is written as "::".
    int best = -1, best_len = 1;
    // best_len starts at 1, so a lone zero piece is not shortened, and the strict comparison keeps
    // the first of two equal runs: 1,0,0,2,0,0,3,4 becomes "1::2:0:0:3:4".
    for (int i = 0; i < 8;) {
        if (a[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[static_cast<std::size_t>(i)] == 0) continue;
        ignore0 = false;
        if (i == best) {
            // The piece before the run has already written its own colon, so one more completes
            // "::". At index 0 there is no such piece and both are needed.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        out += fmt::format("{:x}", a[static_cast<std::size_t>(i)]);
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// ---------------------------------------------------------------- domains

const UIDNA* uts46() {
    // Opened once, on first use, and kept for the life of the process. A failed open is remembered
    // as null, so domain_to_ascii then refuses every name that needs the IDNA mapping.
    static const UIDNA* idna = [] {
        UErrorCode err = U_ZERO_ERROR;
        const UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                             UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                         &err);
        return U_FAILURE(err) ? nullptr : p;
    }();
    return idna;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = true;
    for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string lower = text::to_lower_ascii(domain);
        // A label that is already punycode still goes through ICU although it is plain ASCII, so
        // that its encoded content is checked. Other ASCII names need only lower-casing.
        bool punycode = lower.starts_with("xn--") || lower.find(".xn--") != std::string::npos;
        if (!punycode) return lower;
    }
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &err);
    // On overflow ICU returns the length it needs, so one retry with exactly that size is enough.
    // err must be reset first, because ICU calls return at once when they are passed a failure
    // code.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(n), '\0');
        err = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                   static_cast<int32_t>(out.size()), &info, &err);
    }
    if (U_FAILURE(err)) return std::nullopt;
    // Browsers neither limit lengths nor check hyphens.
    const std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // ICU reports faults of the name itself in info.errors while err still says success, so both
    // have to be tested.
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool is_forbidden_domain_byte(unsigned char b) {
    return b <= 0x20 || b == 0x7F || b == '#' || b == '%' || b == '/' || b == ':' || b == '<' || b == '>' ||
           b == '?' || b == '@' || b == '[' || b == '\\' || b == ']' || b == '^' || b == '|';
}

// Returns the host in its one stored form; an IPv6 host keeps its brackets. The order matters:
// escapes are decoded before the domain mapping, and forbidden bytes are looked for afterwards, so
// "a%2Fb" is refused for the slash it decodes to.
Result<std::string> parse_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return Error("invalid IPv6 address");
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return Error("invalid IPv6 address");
        return serialize_ipv6(*v6);
    }
    const std::string domain = text::lossy_utf8(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return Error("invalid international domain name");
    if (ascii->empty()) return Error("empty host");
    for (char c : *ascii) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return Error("invalid domain character");
    }
    if (ends_in_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return Error("invalid IPv4 address");
        return *v4;
    }
    return *ascii;
}

// The '|' form is accepted on input only; parse_path rewrites it to ':' before storing the
// segment, which is why the normalised test can ignore it.
bool is_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool is_normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }

bool is_single_dot(std::string_view s) { return s == "." || text::equals_ignore_ascii_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    // Escaped dots count as dots, so "/a/%2E%2e/b" resolves to "/b" just as "/a/../b" does.
    return s == ".." || text::equals_ignore_ascii_case(s, ".%2e") || text::equals_ignore_ascii_case(s, "%2e.") ||
           text::equals_ignore_ascii_case(s, "%2e%2e");
}

// The path state: `initial` is a segment already begun (the drive letter a
// file URL wrote where its host belongs).
void parse_path(ParsedUrl& url, std::string_view in, std::string initial, bool begun) {
    const bool file = url.scheme == "file";
    std::vector<std::string> segments;
    std::string buffer = std::move(initial);
    // Closes the segment gathered in buffer. at_end is true only for the last one, where a dot
    // segment leaves an empty segment behind so that the path keeps its final slash: "/a/b/.."
    // becomes "/a/".
    auto finish = [&](bool at_end) {
        if (is_double_dot(buffer)) {
            const bool keep_drive = file && segments.size() == 1 && is_normalized_drive_letter(segments[0]);
            if (!segments.empty() && !keep_drive) segments.pop_back();
            if (at_end) segments.emplace_back();
        } else if (is_single_dot(buffer)) {
            if (at_end) segments.emplace_back();
        } else {
            if (file && segments.empty() && is_windows_drive_letter(buffer)) {
                url.host.clear();
                buffer[1] = ':';
            }
            segments.push_back(buffer);
        }
        buffer.clear();
    };
    std::size_t i = 0;
    // The leading slash opens the first segment and must not close an empty one. With a begun
    // segment it has to stay, because it is what ends the drive letter in `initial`.
    if (!begun && !in.empty() && is_slash(in[0])) i = 1;
    for (; i < in.size(); ++i) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (is_slash(in[i])) {
            finish(false);
        } else if (in_path_encode_set(b)) {
            append_escape(buffer, b);
        } else {
            buffer += in[i];
        }
    }
    finish(true);
    url.path.clear();
    for (const auto& s : segments) {
        url.path += '/';
        url.path += s;
    }
}

}  // namespace

std::vector<std::string> ParsedUrl::path_segments() const {
    std::vector<std::string> out;
    std::string_view p = path;
    if (!p.empty() && p[0] == '/') p.remove_prefix(1);
    std::size_t start = 0;
    // Yields at least one element, which windows_path_from_file_url relies on when it calls
    // front(). "/" gives one empty segment and "/a/" gives "a" and an empty one.
    for (;;) {
        std::size_t slash = p.find('/', start);
        out.emplace_back(p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

namespace {

// Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
std::string without_controls(std::string_view raw) {
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string in;
    in.reserve(raw.size());
    for (char c : raw) {
        if (c != '\t' && c != '\n' && c != '\r') in += c;
    }
    return in;
}

// The scheme, lower-cased, and the text after its colon; only http, https and file are taken.
Result<std::string_view> read_scheme(std::string_view in, ParsedUrl& url) {
    std::size_t colon = 0;
    // The first character must be a letter; digits, '+', '-' and '.' count only after it. "C:\x"
    // passes this loop with scheme "c" and is refused by the list below.
    while (colon < in.size() && (is_alpha(in[colon]) || (colon > 0 && (is_digit(in[colon]) || in[colon] == '+' ||
                                                                      in[colon] == '-' || in[colon] == '.')))) {
        ++colon;
    }
    if (colon == 0 || colon >= in.size() || in[colon] != ':') return Error("relative URL without a base");
    url.scheme = text::to_lower_ascii(in.substr(0, colon));
    if (url.scheme != "http" && url.scheme != "https" && url.scheme != "file") {
        return Error("relative URL without a base");
    }
    return in.substr(colon + 1);
}

// Query and fragment end the path: they are taken off `rest` into the URL.
void take_query_and_fragment(std::string_view& rest, ParsedUrl& url) {
    // Whichever mark comes first decides: in "#a?b" the '?' belongs to the fragment and query
    // stays unset.
    const std::size_t tail_at = rest.find_first_of("?#");
    if (tail_at == std::string_view::npos) return;
    const std::string_view tail = rest.substr(tail_at);
    rest = rest.substr(0, tail_at);
    const std::size_t hash = tail.find('#');
    // For "?a=1#b" hash is 4, so three characters after the '?' are taken, "a=1". A bare "?" sets
    // an empty query, which differs from none.
    if (tail[0] == '?') url.query = std::string(tail.substr(1, hash == std::string_view::npos ? hash : hash - 1));
    if (hash != std::string_view::npos) url.fragment = std::string(tail.substr(hash + 1));
}

// The text up to the first slash, taken off `rest`.
std::string_view take_up_to_slash(std::string_view& rest) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    // The slash itself stays in `rest`, so parse_path still sees where the path begins.
    const std::string_view head = rest.substr(0, end);
    rest.remove_prefix(end);
    return head;
}

Result<ParsedUrl> parse_file_rest(ParsedUrl url, std::string_view rest) {
    // Fewer than two slashes means no host: all of "/x" in "file:/x" is path.
    if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1])) {
        parse_path(url, rest, {}, false);
        return url;
    }
    rest.remove_prefix(2);
    const std::string_view host = take_up_to_slash(rest);
    if (is_windows_drive_letter(host)) {
        // "file://C:/x" names the drive, not a host.
        parse_path(url, rest, std::string(host), true);
        return url;
    }
    if (!host.empty()) {
        auto parsed = parse_host(host);
        if (!parsed) return parsed.error();
        // parse_host has already lower-cased the name, so "LOCALHOST" is dropped as well.
        url.host = *parsed == "localhost" ? std::string() : *parsed;
    }
    parse_path(url, rest, {}, false);
    return url;
}

// The authority's host and port text; credentials are dropped, a ':' inside brackets is the host's.
std::pair<std::string_view, std::optional<std::string_view>> split_authority(std::string_view authority) {
    // The last '@' ends the credentials, so "a@b@host" names "host".
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    bool brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') brackets = true;
        if (authority[i] == ']') brackets = false;
        // The bracket test keeps "[::1]:80" whole as host "[::1]" and port "80" instead of cutting
        // at the first colon.
        if (authority[i] == ':' && !brackets) return {authority.substr(0, i), authority.substr(i + 1)};
    }
    return {authority, std::nullopt};
}

// An empty port text is no port, and so is the scheme's default.
Status read_port(std::optional<std::string_view> text, ParsedUrl& url) {
    if (!text || text->empty()) return {};
    std::uint32_t port = 0;
    for (char c : *text) {
        if (!is_digit(c)) return Error("invalid port number");
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit so that a long run of digits cannot wrap the 32-bit value;
        // leading zeros are harmless, "00080" is 80.
        if (port > 65535) return Error("invalid port number");
    }
    const bool is_default = (url.scheme == "http" && port == 80) || (url.scheme == "https" && port == 443);
    if (!is_default) url.port = static_cast<std::uint16_t>(port);
    return {};
}

Result<ParsedUrl> parse_http_rest(ParsedUrl url, std::string_view rest) {
    while (!rest.empty() && is_slash(rest[0])) rest.remove_prefix(1);
    const auto [host, port_text] = split_authority(take_up_to_slash(rest));
    if (host.empty()) return Error("empty host");
    if (auto port = read_port(port_text, url); !port) return port.error();
    auto parsed = parse_host(host);
    if (!parsed) return parsed.error();
    url.host = std::move(*parsed);
    parse_path(url, rest, {}, false);
    return url;
}

}  // namespace

Result<ParsedUrl> parse(std::string_view raw) {
    // Must stay alive until the branch below returns, as `rest` only points into it.
    const std::string in = without_controls(raw);
    ParsedUrl url;
    auto rest = read_scheme(in, url);
    if (!rest) return rest.error();
    take_query_and_fragment(*rest, url);
    if (url.scheme == "file") return parse_file_rest(std::move(url), *rest);
    return parse_http_rest(std::move(url), *rest);
}

bool is_dotted_ipv4(std::string_view s) {
    int parts = 0;
    std::size_t at = 0;
    // Using <= lets the loop see an empty part after a final dot, so "1.2.3." is refused; an empty
    // string fails the same way.
    while (at <= s.size()) {
        std::size_t end = s.find('.', at);
        if (end == std::string_view::npos) end = s.size();
        std::string_view part = s.substr(at, end - at);
        unsigned value = 0;
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops at the first character that is not a digit, so the ptr test is what
        // refuses "1a".
        if (part.empty() || part.size() > 3 || ec != std::errc() || ptr != part.data() + part.size() ||
            value > 255 || (part.size() > 1 && part.front() == '0')) {
            return false;
        }
        ++parts;
        at = end + 1;
    }
    return parts == 4;
}

std::string percent_encode_segment(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Unlike parse_path, this escapes '/' and '%' too, so the result stays a single segment
        // and encoding "%20" again gives "%2520".
        if (is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            append_escape(out, b);
        }
    }
    return out;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Makes one pass over the input and does not look at its own output again: "%2541" becomes
        // "%41", not "A". A cut-off "%4" at the end stays as it is. The result may hold any byte,
        // so it need not be UTF-8.
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(text::hex_digit_value(s[i + 1]) * 16 + text::hex_digit_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::optional<std::string> utf8_error_text(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char first = byte(i);
        if (first < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        auto invalid = [&](std::size_t n) {
            return fmt::format("invalid utf-8 sequence of {} bytes from index {}", n, start);
        };
        auto incomplete = [&] { return fmt::format("incomplete utf-8 byte sequence from index {}", start); };
        std::size_t width = 0;
        if (first >= 0xC2 && first <= 0xDF) width = 2;
        else if (first >= 0xE0 && first <= 0xEF) width = 3;
        else if (first >= 0xF0 && first <= 0xF4) width = 4;
        // Catches stray continuation bytes as well as 0xC0, 0xC1 and 0xF5 upwards, which cannot
        // start a character.
        if (width == 0) return invalid(1);
        if (i + 1 >= s.size()) return incomplete();
        const unsigned char second = byte(i + 1);
        bool second_ok = cont(second);
        // These four lead bytes narrow the second byte: 0xE0 and 0xF0 to rule out overlong forms,
        // 0xED to rule out surrogates, and 0xF4 to stay within U+10FFFF.
        if (first == 0xE0) second_ok = second >= 0xA0 && second <= 0xBF;
        if (first == 0xED) second_ok = second >= 0x80 && second <= 0x9F;
        if (first == 0xF0) second_ok = second >= 0x90 && second <= 0xBF;
        if (first == 0xF4) second_ok = second >= 0x80 && second <= 0x8F;
        if (!second_ok) return invalid(1);
        for (std::size_t k = 2; k < width; ++k) {
            if (i + k >= s.size()) return incomplete();
            // Reports the k bytes that were still good: E2 82 41 gives "2 bytes", while E2 82 at
            // the end of the text is incomplete.
            if (!cont(byte(i + k))) return invalid(k);
        }
        i += width;
    }
    return std::nullopt;
}

std::optional<std::string> windows_path_from_file_url(const ParsedUrl& url) {
    if (url.scheme != "file") return std::nullopt;
    auto segments = url.path_segments();
    std::string out;
    std::size_t next = 0;
    if (!url.host.empty()) {
        out = "\\\\" + url.host;
    } else {
        const std::string& first = segments.front();
        if (first.size() == 2 && is_alpha(first[0]) && first[1] == ':') {
            out = first;
        } else if (first.size() == 4 && is_alpha(first[0]) && first[1] == '%' && first[2] == '3' &&
                   (first[3] == 'a' || first[3] == 'A')) {
            // parse_path compares with a literal colon, so an escaped "C%3A" arrives here
            // undecoded and is turned into a drive now.
            out = std::string(1, first[0]) + ":";
        } else {
            return std::nullopt;
        }
        next = 1;
    }
    for (; next < segments.size(); ++next) {
        // Decoded after the split, so an escaped "%2F" ends up as a slash inside its segment and
        // does not make a new one.
        std::string decoded = percent_decode(segments[next]);
        if (!text::is_valid_utf8(decoded)) return std::nullopt;
        out += '\\';
        out += decoded;
    }
    return out;
}

std::optional<std::string> posix_path_from_file_url(const ParsedUrl& url) {
    if (url.scheme != "file" || !url.host.empty()) return std::nullopt;
    std::string out;
    for (const auto& segment : url.path_segments()) {
        out += '/';
        // There is no UTF-8 check here, unlike the Windows form: the decoded bytes go into the
        // path as they are. A lone empty segment gives "/".
        out += percent_decode(segment);
    }
    return out;
}

}  // namespace vesnor::base::url
