/*
 * Reads JSON text with a byte cursor over a borrowed view and turns it into dynamic values, and
 * writes such values and strings back out. The cursor is shared by the parsing, skipping and error
 * methods, so how far each one has moved it decides the position an error reports. A container is
 * read by asking for its next member until that answers false, which leaves the cursor on the
 * closing bracket for the matching end call to consume. Failures travel as ReadError exceptions
 * until the entry point, parse, turns them into an Error.
 */
#include "base/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/text.hpp"
#include "base/byte_text.hpp"

namespace vesnor::base::json {
namespace detail {

namespace {

// The container that would bring the depth to this number is refused, so a reader starting at
// depth 0 accepts 127 nested containers and fails on the 128th.
constexpr int kMaxDepth = 128;

// Takes an int so that the -1 which peek returns at the end of input can be passed in and simply
// tests false; the same holds for is_digit.
bool is_ws(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

void Reader::fail_at(std::size_t index, std::string message) {
    // fail_peek passes one past the cursor even when no byte is left to peek, so the index is
    // brought back to the end of the text here.
    if (index > s_.size()) index = s_.size();
    std::size_t start_of_line = 0;
    std::size_t line = 1;
    for (std::size_t i = 0; i < index; ++i) {
        if (s_[i] == '\n') {
            ++line;
            start_of_line = i + 1;
        }
    }
    std::size_t column = index - start_of_line;
    throw ReadError{message + " at line " + std::to_string(line) + " column " + std::to_string(column), true};
}

void Reader::fail(std::string message) { fail_at(pos_, std::move(message)); }
void Reader::fail_peek(std::string message) { fail_at(pos_ + 1, std::move(message)); }

void Reader::rethrow_positioned(ReadError e) {
    // An error that already has a position also has it in its message; placing it again would
    // append a second "at line" text.
    if (e.positioned) throw e;
    fail(std::move(e.message));
}

int Reader::peek_non_ws() {
    while (pos_ < s_.size() && is_ws(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    return peek();
}

void Reader::enter() {
    // leave undoes this only on the success path. After a failure the count stays raised, and a
    // caller that wants to go on must rewind to a Mark, which restores the depth with the
    // position.
    if (++depth_ >= kMaxDepth) fail("recursion limit exceeded");
}

void Reader::expect_ident(std::string_view rest) {
    for (char want : rest) {
        if (pos_ >= s_.size()) fail("EOF while parsing a value");
        // The byte is consumed before it is compared, so a mismatch is reported at the wrong
        // letter itself: "nul1" fails at column 4.
        char got = s_[pos_++];
        if (got != want) fail("expected ident");
    }
}

// Plain bytes are not copied one by one: run marks where the current unescaped stretch begins, and
// flush appends the whole stretch when an escape or the closing quote ends it.
std::string Reader::parse_string() {
    std::string out;
    std::size_t run = pos_;
    auto flush = [&](std::size_t end) { out.append(s_.data() + run, end - run); };
    auto read_hex4 = [&]() -> unsigned {
        if (pos_ + 4 > s_.size()) {
            // Moving to the end first makes the error point at the end of the text rather than at
            // the start of the cut-off escape.
            pos_ = s_.size();
            fail("EOF while parsing a string");
        }
        // All four digits are consumed before a bad one is reported.
        unsigned n = 0;
        bool bad = false;
        for (int k = 0; k < 4; ++k) {
            int h = text::hex_digit_value(s_[pos_++]);
            bad |= h < 0;
            n = n * 16 + static_cast<unsigned>(h < 0 ? 0 : h);
        }
        if (bad) fail("invalid escape");
        return n;
    };
    for (;;) {
        if (pos_ >= s_.size()) fail("EOF while parsing a string");
        auto c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"') {
            flush(pos_);
            ++pos_;
            // The check covers the whole decoded string at once, after the quote is consumed, so a
            // bad byte anywhere in it is reported at the closing quote and not at the byte.
            if (!text::is_valid_utf8(out)) fail("invalid unicode code point");
            return out;
        }
        // JSON forbids raw control characters in a string, so a line feed or tab must come as an
        // escape. DEL (0x7F) is not in this range and passes.
        if (c < 0x20) {
            ++pos_;
            fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c != '\\') {
            ++pos_;
            continue;
        }
        flush(pos_);
        ++pos_;
        if (pos_ >= s_.size()) fail("EOF while parsing a string");
        char e = s_[pos_++];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned n = read_hex4();
                char32_t cp = n;
                // A low surrogate means something only after a high one, so meeting it first is an
                // error. The message is the same as for a high surrogate followed by an escape
                // that is not a low one.
                if (n >= 0xDC00 && n <= 0xDFFF) fail("lone leading surrogate in hex escape");
                if (n >= 0xD800 && n <= 0xDBFF) {
                    // The byte that should continue the pair is consumed before failing.
                    if (pos_ >= s_.size()) fail("EOF while parsing a string");
                    if (s_[pos_++] != '\\') fail("unexpected end of hex escape");
                    if (pos_ >= s_.size()) fail("EOF while parsing a string");
                    if (s_[pos_++] != 'u') fail("unexpected end of hex escape");
                    unsigned n2 = read_hex4();
                    if (n2 < 0xDC00 || n2 > 0xDFFF) fail("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00);
                }
                text::append_utf8(out, cp);
                break;
            }
            default:
                fail("invalid escape");
        }
        // The next plain stretch starts after the escape; without this the next flush would copy
        // the escape's source bytes as well.
        run = pos_;
    }
}

// Checks the JSON number grammar and gathers just enough for parse_number to choose a type. sig is
// the integer part without its sign, and it is the number's magnitude only when both is_float and
// overflow are false.
Reader::NumberToken Reader::scan_number() {
    NumberToken t;
    t.start = pos_;
    if (peek() == '-') {
        t.negative = true;
        ++pos_;
    }
    if (pos_ >= s_.size()) fail("EOF while parsing a value");
    int c = static_cast<unsigned char>(s_[pos_++]);
    if (c == '0') {
        // JSON allows no leading zeros, so "01" fails here, while "0", "0.5" and "0e1" go on.
        if (is_digit(peek())) fail_peek("invalid number");
    } else if (c >= '1' && c <= '9') {
        t.sig = static_cast<std::uint64_t>(c - '0');
        while (is_digit(peek())) {
            auto d = static_cast<std::uint64_t>(peek() - '0');
            // Tests before multiplying, since unsigned arithmetic would wrap silently. With sig
            // 1844674407370955161, a next digit of 5 still fits and gives UINT64_MAX, while 6 sets
            // overflow. From then on sig is frozen but the digits are still consumed, so that the
            // cursor ends after the number.
            if (!t.overflow && (t.sig > (UINT64_MAX - d) / 10)) t.overflow = true;
            if (!t.overflow) t.sig = t.sig * 10 + d;
            ++pos_;
        }
    } else {
        fail("invalid number");
    }
    if (peek() == '.') {
        t.is_float = true;
        ++pos_;
        // At least one digit must follow the point, so "1." and "1.e5" are refused.
        if (!is_digit(peek())) {
            if (peek() < 0) fail_peek("EOF while parsing a value");
            fail_peek("invalid number");
        }
        while (is_digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
        t.is_float = true;
        ++pos_;
        if (peek() == '+' || peek() == '-') ++pos_;
        if (pos_ >= s_.size()) fail("EOF while parsing a value");
        if (!is_digit(static_cast<unsigned char>(s_[pos_++]))) fail("invalid number");
        while (is_digit(peek())) ++pos_;
    }
    return t;
}

// Picks the narrowest exact form: Unsigned for integers from 0 to UINT64_MAX, Signed for negative
// ones down to INT64_MIN, and Float for the rest. An integer too large for these, such as
// 18446744073709551616, is therefore not an error but a rounded double.
Number Reader::parse_number() {
    const NumberToken t = scan_number();
    const bool negative = t.negative, is_float = t.is_float, overflow = t.overflow;
    const std::uint64_t sig = t.sig;
    const std::size_t start = t.start;
    Number n;
    if (!is_float && !overflow) {
        if (!negative) {
            n.kind = Number::Unsigned;
            n.u = sig;
            return n;
        }
        // -0 and magnitudes beyond i64 become floating point, as in the reference reader.
        if (sig != 0 && sig <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            n.kind = Number::Signed;
            // The magnitude of INT64_MIN, 9223372036854775808, does not fit in int64_t, so it
            // cannot be cast and negated like the others and gets its own case.
            n.i = sig == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(sig);
            return n;
        }
    }
    // strtod needs a terminating zero, which a view into the middle of the text does not have,
    // hence the copy.
    std::string lexeme(s_.substr(start, pos_ - start));
    double f = std::strtod(lexeme.c_str(), nullptr);
    // A value too large for a double, such as 1e400, is refused; one too small, such as 1e-400, is
    // accepted as whatever strtod rounds it to.
    if (std::isinf(f)) fail("number out of range");
    n.kind = Number::Float;
    n.f = f;
    return n;
}

// The first byte of an object's or a list's next member, past the `,` that
// must come before every member but the first; -1 at `close` (not consumed).
int Reader::member_start(bool& first, char close, std::string_view container) {
    int c = peek_non_ws();
    if (c == close) return -1;
    if (c == ',' && !first) {
        ++pos_;
        c = peek_non_ws();
    } else if (c < 0) {
        fail_peek("EOF while parsing " + std::string(container));
    } else if (first) {
        first = false;
    } else {
        fail_peek(std::string("expected `,` or `") + close + "`");
    }
    if (c == close) fail_peek("trailing comma");
    if (c < 0) fail_peek("EOF while parsing a value");
    return c;
}

bool Reader::next_key(bool& first, std::string& key) {
    const int c = member_start(first, '}', "an object");
    // A negative result can only mean the closing brace here, because member_start throws at the
    // end of the input.
    if (c < 0) return false;
    if (c != '"') fail_peek("key must be a string");
    ++pos_;
    // Leaves the cursor after the key's closing quote; the caller must call object_colon before it
    // reads or skips the value.
    key = parse_string();
    return true;
}

void Reader::object_colon() {
    int c = peek_non_ws();
    if (c == ':') {
        ++pos_;
        return;
    }
    if (c < 0) fail_peek("EOF while parsing an object");
    fail_peek("expected `:`");
}

bool Reader::next_element(bool& first) { return member_start(first, ']', "a list") >= 0; }

// After next_key has returned false the brace is certain to be next. The other branches serve
// callers that stop earlier, such as a record reader closing the object after an error of its own.
void Reader::end_object() {
    int c = peek_non_ws();
    if (c == '}') {
        ++pos_;
        return;
    }
    if (c == ',') fail_peek("trailing comma");
    if (c < 0) fail_peek("EOF while parsing an object");
    fail_peek("trailing characters");
}

// A record read from a list stops after its last field, so more elements may remain: "[1,2]" read
// for one field arrives here at the comma and fails with "trailing characters".
void Reader::end_array() {
    int c = peek_non_ws();
    if (c == ']') {
        ++pos_;
        return;
    }
    if (c == ',') {
        ++pos_;
        if (peek_non_ws() == ']') fail_peek("trailing comma");
        fail_peek("trailing characters");
    }
    if (c < 0) fail_peek("EOF while parsing a list");
    fail_peek("trailing characters");
}

void Reader::finish() {
    if (peek_non_ws() >= 0) fail_peek("trailing characters");
}

// Recurses once per container level, with enter bounding the depth. The fail calls never return,
// so the cases that end in one do not fall through.
Value Reader::parse_dynamic() {
    int c = peek_non_ws();
    switch (c) {
        case -1:
            fail_peek("EOF while parsing a value");
        case 'n':
            ++pos_;
            expect_ident("ull");
            return Value(nullptr);
        case 't':
            ++pos_;
            expect_ident("rue");
            return Value(true);
        case 'f':
            ++pos_;
            expect_ident("alse");
            return Value(false);
        case '"':
            ++pos_;
            return Value(parse_string());
        case '[': {
            ++pos_;
            enter();
            Value a = Value::array();
            bool first = true;
            while (next_element(first)) a.push_back(parse_dynamic());
            end_array();
            leave();
            return a;
        }
        case '{': {
            ++pos_;
            enter();
            Value o = Value::object();
            bool first = true;
            std::string key;
            while (next_key(first, key)) {
                object_colon();
                // Assigning through the key makes a repeated key keep its last value; unlike a
                // record's fields, duplicates are not refused in dynamic values.
                o[key] = parse_dynamic();
            }
            end_object();
            leave();
            return o;
        }
        default:
            if (c == '-' || is_digit(c)) {
                Number n = parse_number();
                if (n.kind == Number::Unsigned) return Value(n.u);
                if (n.kind == Number::Signed) return Value(n.i);
                return Value(n.f);
            }
            fail_peek("expected value");
    }
}

// A skipped string only has to be well formed: escapes are checked for their
// shape, not decoded, and its bytes are not checked as UTF-8.
void Reader::skip_string() {
    for (;;) {
        if (pos_ >= s_.size()) fail("EOF while parsing a string");
        auto c = static_cast<unsigned char>(s_[pos_++]);
        if (c == '"') return;
        if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (c != '\\') continue;
        if (pos_ >= s_.size()) fail("EOF while parsing a string");
        char e = s_[pos_++];
        if (e == 'u') {
            if (pos_ + 4 > s_.size()) {
                pos_ = s_.size();
                fail("EOF while parsing a string");
            }
            bool bad = false;
            for (int k = 0; k < 4; ++k) bad |= text::hex_digit_value(s_[pos_++]) < 0;
            if (bad) fail("invalid escape");
        } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == 0) {
            fail("invalid escape");
        }
    }
}

// A skipped number only has to be well formed; its size does not matter.
void Reader::skip_number() { (void)scan_number(); }

// Skipping keeps a stack of open brackets instead of recursing, and reports
// malformed input with the skipping rules' own texts.
void Reader::skip_value() {
    std::string stack;
    for (;;) {
        int c = peek_non_ws();
        bool opened = false;
        switch (c) {
            case -1:
                fail_peek("EOF while parsing a value");
            case 'n':
                ++pos_;
                expect_ident("ull");
                break;
            case 't':
                ++pos_;
                expect_ident("rue");
                break;
            case 'f':
                ++pos_;
                expect_ident("alse");
                break;
            case '"':
                ++pos_;
                skip_string();
                break;
            case '[':
            case '{':
                ++pos_;
                stack += static_cast<char>(c);
                opened = true;
                break;
            default:
                if (c == '-' || is_digit(c)) {
                    skip_number();
                    break;
                }
                fail_peek("expected value");
        }
        // Right after an opening bracket only a first member or the closing bracket may come. A
        // comma there is left unconsumed and fails in the next round or in the key check.
        bool accept_comma = !opened;
        if (!opened && stack.empty()) return;
        // Close every frame that ends here; stop after a comma.
        for (;;) {
            char frame = stack.back();
            int p = peek_non_ws();
            if (p == ',' && accept_comma) {
                ++pos_;
                break;
            }
            if ((p == ']' && frame == '[') || (p == '}' && frame == '{')) {
                ++pos_;
                stack.pop_back();
                if (stack.empty()) return;
                // A closed container is itself a finished member of the one around it, so a comma
                // may follow it there.
                accept_comma = true;
                continue;
            }
            if (p < 0) fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
            if (accept_comma) fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            // Reached only just after an opening bracket, with the cursor on what should be the
            // first member.
            break;
        }
        // Inside an object the key and colon are consumed here, so that the next round always
        // starts at a value. A comma before a closing brace also ends here, as "key must be a
        // string".
        if (stack.back() == '{') {
            int p = peek_non_ws();
            if (p < 0) fail_peek("EOF while parsing an object");
            if (p != '"') fail_peek("key must be a string");
            ++pos_;
            skip_string();
            p = peek_non_ws();
            if (p < 0) fail_peek("EOF while parsing an object");
            if (p != ':') fail_peek("expected `:`");
            ++pos_;
        }
    }
}

// A malformed scalar is reported as the syntax error it is, because it is parsed before the type
// error is raised. For the text "a" where a u8 is wanted, the message reads: invalid type: string
// "a", expected u8.
void Reader::invalid_type_here(std::string_view expected) {
    int c = peek_non_ws();
    std::string found;
    switch (c) {
        case -1:
            fail_peek("EOF while parsing a value");
        case 'n':
            ++pos_;
            expect_ident("ull");
            found = "null";
            break;
        case 't':
            ++pos_;
            expect_ident("rue");
            found = "boolean `true`";
            break;
        case 'f':
            ++pos_;
            expect_ident("alse");
            found = "boolean `false`";
            break;
        case '"':
            ++pos_;
            found = "string " + quote_debug(parse_string());
            break;
        case '[':
            // The bracket stays unconsumed, so the error's column counts only the bytes before it.
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default:
            if (c == '-' || is_digit(c)) {
                found = describe_number(parse_number());
                break;
            }
            fail_peek("expected value");
    }
    fail("invalid type: " + found + ", expected " + std::string(expected));
}

namespace {

// Shortest round-trip digits, laid out the way the reference reader prints floats.
std::string format_float(double v) {
    if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string sign;
    if (sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    int exp = std::stoi(sci.substr(epos + 1));
    std::string digits;
    for (char ch : mant) {
        if (ch != '.') digits += ch;
    }
    int length = static_cast<int>(digits.size());
    int kk = exp + 1;  // position of the decimal point relative to the digits
    std::string out;
    // Whole numbers below 1e16: 100 arrives as "1e+02", so digits is "1", kk is 3, and two zeros
    // and ".0" are added to give "100.0".
    if (0 <= exp && kk <= 16 && length <= kk) {
        out = digits + std::string(static_cast<std::size_t>(kk - length), '0') + ".0";
    } else if (0 < kk && kk <= 16) {
        out = digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else if (length == 1) {
        out = digits + "e" + std::to_string(kk - 1);
    } else {
        out = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
    }
    return sign + out;
}

}  // namespace

std::string describe_number(const Number& n) {
    switch (n.kind) {
        case Number::Unsigned:
            return "integer `" + std::to_string(n.u) + "`";
        case Number::Signed:
            return "integer `" + std::to_string(n.i) + "`";
        case Number::Float:
            break;
    }
    return "floating point `" + format_float(n.f) + "`";
}

// Makes text from the input printable inside an error message: quotes, backslashes and control
// characters are escaped, and other characters keep their original bytes.
std::string quote_debug(std::string_view s) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t before = pos;
        auto cp = text::decode_utf8(s, pos);
        if (!cp) {
            // Going on exactly one byte after the start of the bad sequence, wherever decoding
            // stopped, ensures progress and gives one replacement mark per undecodable byte.
            pos = before + 1;
            out += "\\u{fffd}";
            continue;
        }
        char32_t c = *cp;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out.append(s.substr(before, pos - before));
                }
        }
    }
    out += "\"";
    return out;
}

// Thrown without a position, since no reader is at hand here; the caller has to catch it and pass
// it to rethrow_positioned, as read_integer does.
void throw_invalid_type(std::string found, std::string_view expected) {
    throw ReadError{"invalid type: " + found + ", expected " + std::string(expected)};
}

void throw_invalid_value(std::string found, std::string_view expected) {
    throw ReadError{"invalid value: " + found + ", expected " + std::string(expected)};
}

Error make_error(ReadError e) { return Error(std::move(e.message)); }

}  // namespace detail

// finish must run after the value is read, otherwise "1 2" would be accepted as 1. Only ReadError
// becomes an Error; other exceptions, such as a failed allocation, pass through.
Result<Value> parse(std::string_view text) {
    detail::Reader r(text);
    try {
        Value v = r.parse_dynamic();
        r.finish();
        return v;
    } catch (detail::ReadError& e) {
        return detail::make_error(std::move(e));
    }
}

std::string write_pretty(const Value& v) { return v.dump(2, ' ', false, Value::error_handler_t::replace); }
std::string write_compact(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }

void append_quoted(std::string& out, std::string_view s, RawDelete del) {
    // Bad bytes are rare: the value writer decides how they are replaced.
    if (!text::is_valid_utf8(s)) {
        // This branch does not look at del, which is why RawDelete::Escaped requires valid UTF-8
        // from the caller.
        out += write_compact(Value(std::string(s)));
        return;
    }
    out += '"';
    for (const char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // The cast matters where char is signed: the bytes of multi-byte characters would
                // be negative, compare below 0x20 and be escaped one by one.
                if (static_cast<unsigned char>(c) < 0x20 || (c == 0x7F && del == RawDelete::Escaped)) {
                    const auto byte = static_cast<std::uint8_t>(c);
                    char hex[2];
                    text::hex_lower_into({&byte, 1}, hex);
                    out += "\\u00";
                    out.append(hex, 2);
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace vesnor::base::json
