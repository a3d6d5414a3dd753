#pragma once
// Strict JSON record reader and pretty writer.
//
// Reading follows one set of rules for every JSON format of the program:
// keys match exactly, unknown keys are skipped with their value, a known key
// given twice is "duplicate field `k`", a missing required key is "missing
// field `k`", a wrong type is "invalid type: {found}, expected {wanted}", an
// out-of-range integer is "invalid value: ...", null never stands in for a
// defaulted value, a record may be written as an array of its values in
// declaration order, only white space may follow the document, and every
// error ends with " at line L column C" (L from 1, C the count of bytes of the
// line read so far). A byte-order mark is refused.
//
// Supported member types: std::string, bool, unsigned/signed integers,
// double, std::vector<T>, std::optional<T> (null or missing -> nullopt),
// std::map<std::string, T> and std::unordered_map<std::string, T>, json::Value
// (any JSON), records (rec::IsRecord), text enumerations (rec::IsTextEnum)
// and rec::FittingList<T> (elements that do not fit T left out).

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/record.hpp"

namespace vesnor::base::json {

using Value = nlohmann::json;                // dynamic value, keys in byte order
using OrderedValue = nlohmann::ordered_json;  // typed records, declaration order

namespace detail {

// Thrown inside the reader only; read<T>() turns it into an Error.
struct ReadError {
    std::string message;
    bool positioned = false;
};

// A number as the reader found it.
struct Number {
    enum Kind { Unsigned, Signed, Float } kind = Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
};

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}
    // A reader of one value inside `text`, as met `depth` containers deep.
    Reader(std::string_view text, std::size_t at, int depth) : s_(text), pos_(at), depth_(depth) {}

    std::size_t position() const { return pos_; }

    // Skips white space; returns the next byte without consuming it, or -1 at the end.
    int peek_non_ws();
    int peek() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1; }
    void eat() { ++pos_; }

    [[noreturn]] void fail(std::string message);       // position: bytes consumed so far
    [[noreturn]] void fail_peek(std::string message);  // position: includes the peeked byte
    // Attaches the current position to an error raised without one.
    [[noreturn]] void rethrow_positioned(ReadError e);

    std::string parse_string();  // after the opening quote was eaten
    Number parse_number();       // at '-' or a digit
    void expect_ident(std::string_view rest);  // the rest of true/false/null
    void skip_value();
    void skip_string();  // after the opening quote was eaten
    void skip_number();
    Value parse_dynamic();

    // Builds the "found" half of an invalid-type error for the value at the
    // cursor, consuming scalars (as the reference reader does) but not '[' or '{'.
    [[noreturn]] void invalid_type_here(std::string_view expected);

    // Object and array walking.
    bool next_key(bool& first, std::string& key);  // false at '}' (not consumed)
    void object_colon();
    bool next_element(bool& first);  // false at ']' (not consumed)
    void end_object();  // consumes '}' or fails
    void end_array();   // consumes ']' or fails

    void enter();  // depth guard
    void leave() { --depth_; }

    void finish();  // only white space may follow

    // A place to come back to, to read a value again another way.
    struct Mark {
        std::size_t pos = 0;
        int depth = 0;
    };
    Mark mark() const { return {pos_, depth_}; }
    void rewind(Mark mark) {
        pos_ = mark.pos;
        depth_ = mark.depth;
    }

private:
    int member_start(bool& first, char close, std::string_view container);
    struct NumberToken {
        std::size_t start = 0;
        bool negative = false;
        bool is_float = false;
        bool overflow = false;  // more digits than fit in 64 bits
        std::uint64_t sig = 0;
    };
    NumberToken scan_number();  // checks the form and consumes it

    std::string_view s_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    [[noreturn]] void fail_at(std::size_t index, std::string message);
};

std::string describe_number(const Number& n);
std::string quote_debug(std::string_view s);
[[noreturn]] void throw_invalid_type(std::string found, std::string_view expected);
[[noreturn]] void throw_invalid_value(std::string found, std::string_view expected);

template <class T>
struct Expect;

using rec::is_fitting_list;
using rec::is_optional;
using rec::is_string_map;
using rec::is_vector;

template <class T>
std::string expected_text() {
    if constexpr (std::is_same_v<T, std::string>) return "a string";
    else if constexpr (std::is_same_v<T, bool>) return "a boolean";
    else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
    else if constexpr (std::is_same_v<T, double>) return "f64";
    else if constexpr (rec::is_vector<T> || rec::is_fitting_list<T>) return "a sequence";
    else if constexpr (rec::is_string_map<T>) return "a map";
    else if constexpr (rec::IsRecord<T>) return "struct " + std::string(describe(rec::Tag<T>{}).name);
    else if constexpr (rec::is_optional<T>) return "option";
    else return "a value";
}

template <class T>
void read_value(Reader& r, T& out);

// Reads the value at the cursor into `out` when it fits T; otherwise skips
// it, syntax errors still thrown, and leaves `out` as it was. True when read.
template <class T>
bool read_if_fits(Reader& r, T& out) {
    const Reader::Mark start = r.mark();
    T value{};
    try {
        read_value(r, value);
    } catch (ReadError&) {
        r.rewind(start);
        r.skip_value();
        return false;
    }
    out = std::move(value);
    return true;
}

// A field's value as its description says: a loose one only when it fits.
template <class F, class T>
void read_field(Reader& r, const F& field, T& out) {
    if (field.loose) {
        (void)read_if_fits(r, out.*(field.member));
    } else {
        read_value(r, out.*(field.member));
    }
}

template <class T>
void read_integer(Reader& r, T& out) {
    int c = r.peek_non_ws();
    if (c != '-' && !(c >= '0' && c <= '9')) r.invalid_type_here(expected_text<T>());
    Number n = r.parse_number();
    try {
        if (n.kind == Number::Float) throw_invalid_type(describe_number(n), expected_text<T>());
        if constexpr (std::is_unsigned_v<T>) {
            if (n.kind == Number::Signed || n.u > std::numeric_limits<T>::max())
                throw_invalid_value(describe_number(n), expected_text<T>());
            out = static_cast<T>(n.u);
        } else {
            if (n.kind == Number::Unsigned) {
                if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    throw_invalid_value(describe_number(n), expected_text<T>());
                out = static_cast<T>(n.u);
            } else {
                if (n.i < std::numeric_limits<T>::min()) throw_invalid_value(describe_number(n), expected_text<T>());
                out = static_cast<T>(n.i);
            }
        }
    } catch (ReadError& e) {
        r.rethrow_positioned(std::move(e));
    }
}

// Called in a handler of `e`: an error raised without a position is placed
// after the record's container is closed, as the reference reader places it;
// a placed one goes on as it is.
template <class Close>
[[noreturn]] void rethrow_closed(Reader& r, ReadError& e, Close close) {
    if (!e.positioned) {
        try {
            close();
        } catch (ReadError&) {
        }
        r.rethrow_positioned(std::move(e));
    }
    throw;
}

// A record written as an object: fields by their keys, others skipped.
template <class T, class R>
void read_record_object(Reader& r, T& out, const R& desc) {
    r.eat();
    r.enter();
    bool seen[R::size > 0 ? R::size : 1] = {};
    try {
        bool first = true;
        std::string key;
        while (r.next_key(first, key)) {
            bool matched = false;
            rec::for_each_field(desc, [&](const auto& f, std::size_t i) {
                if (matched || f.key != key) return;
                matched = true;
                if (seen[i]) throw ReadError{"duplicate field `" + key + "`"};
                seen[i] = true;
                r.object_colon();
                read_field(r, f, out);
            });
            if (!matched) {
                r.object_colon();
                r.skip_value();
            }
        }
        rec::for_each_field(desc, [&](const auto& f, std::size_t i) {
            if (!seen[i] && rec::must_be_given(f)) throw ReadError{rec::missing_field_text(f.key)};
        });
    } catch (ReadError& e) {
        rethrow_closed(r, e, [&] { r.end_object(); });
    }
    r.end_object();
    r.leave();
}

// A record written as a list of its positional fields' values, in order.
template <class T, class R>
void read_record_array(Reader& r, T& out, const R& desc) {
    r.eat();
    r.enter();
    try {
        bool first = true;
        bool ended = false;
        std::size_t position = 0;
        rec::for_each_field(desc, [&](const auto& f, std::size_t) {
            if (!f.positional) return;
            const std::size_t i = position++;
            if (!ended && r.next_element(first)) {
                read_field(r, f, out);
                return;
            }
            ended = true;
            if (rec::must_be_given(f)) throw ReadError{rec::short_array_text(i, desc)};
        });
    } catch (ReadError& e) {
        rethrow_closed(r, e, [&] { r.end_array(); });
    }
    r.end_array();
    r.leave();
}

template <class T, class R>
void read_record(Reader& r, T& out, const R& desc) {
    const int c = r.peek_non_ws();
    if (c == '{') {
        read_record_object(r, out, desc);
    } else if (c == '[') {
        read_record_array(r, out, desc);
    } else {
        r.invalid_type_here("struct " + std::string(desc.name));
    }
}

// The variant whose text is `text`, else "unknown variant" naming every text.
template <class T>
T enum_from_text(Reader& r, const std::string& text) {
    if (std::optional<T> value = rec::enum_from_text<T>(text)) return *value;
    r.rethrow_positioned(ReadError{rec::unknown_variant_text<T>(text)});
}

// A text enumeration is its text, or an object whose only key is the text and
// whose value is null ({"classic": null}), the form other writers use for a
// variant without data.
template <class T>
void read_text_enum(Reader& r, T& out) {
    const int c = r.peek_non_ws();
    if (c == '"') {
        r.eat();
        out = enum_from_text<T>(r, r.parse_string());
        return;
    }
    if (c != '{') r.invalid_type_here("a string");
    r.eat();
    r.enter();
    if (r.peek_non_ws() != '"') r.invalid_type_here("variant identifier");
    r.eat();
    out = enum_from_text<T>(r, r.parse_string());
    r.object_colon();
    if (r.peek_non_ws() != 'n') r.invalid_type_here("unit");
    r.eat();
    r.expect_ident("ull");
    const int after = r.peek_non_ws();
    if (after < 0) r.fail_peek("EOF while parsing an object");
    if (after != '}') r.fail("expected value");  // a second key
    r.eat();
    r.leave();
}

inline void read_string(Reader& r, std::string& out) {
    if (r.peek_non_ws() != '"') r.invalid_type_here("a string");
    r.eat();
    out = r.parse_string();
}

inline void read_bool(Reader& r, bool& out) {
    const int c = r.peek_non_ws();
    if (c == 't') {
        r.eat();
        r.expect_ident("rue");
        out = true;
    } else if (c == 'f') {
        r.eat();
        r.expect_ident("alse");
        out = false;
    } else {
        r.invalid_type_here("a boolean");
    }
}

inline void read_double(Reader& r, double& out) {
    const int c = r.peek_non_ws();
    if (c != '-' && !(c >= '0' && c <= '9')) r.invalid_type_here("f64");
    const Number n = r.parse_number();
    out = n.kind == Number::Float ? n.f : n.kind == Number::Signed ? static_cast<double>(n.i) : static_cast<double>(n.u);
}

template <class T>
void read_optional(Reader& r, std::optional<T>& out) {
    if (r.peek_non_ws() == 'n') {
        r.eat();
        r.expect_ident("ull");
        out.reset();
        return;
    }
    T v{};
    read_value(r, v);
    out = std::move(v);
}

// A list between '[' and ']': `out` is emptied once the list has begun (so a
// value of another type leaves it as it was), then `each` reads every element.
template <class List, class Each>
void read_list(Reader& r, List& out, Each&& each) {
    if (r.peek_non_ws() != '[') r.invalid_type_here("a sequence");
    r.eat();
    r.enter();
    out.clear();
    bool first = true;
    while (r.next_element(first)) each();
    r.end_array();
    r.leave();
}

template <class Map>
void read_string_map(Reader& r, Map& out) {
    if (r.peek_non_ws() != '{') r.invalid_type_here("a map");
    r.eat();
    r.enter();
    out.clear();
    bool first = true;
    std::string key;
    while (r.next_key(first, key)) {
        r.object_colon();
        typename Map::mapped_type v{};
        read_value(r, v);
        out[key] = std::move(v);  // a repeated key keeps the last value
    }
    r.end_object();
    r.leave();
}

template <class T>
void read_value(Reader& r, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        read_string(r, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        read_bool(r, out);
    } else if constexpr (std::is_integral_v<T>) {
        read_integer(r, out);
    } else if constexpr (std::is_same_v<T, double>) {
        read_double(r, out);
    } else if constexpr (std::is_same_v<T, Value>) {
        out = r.parse_dynamic();
    } else if constexpr (rec::is_optional<T>) {
        read_optional(r, out);
    } else if constexpr (rec::is_vector<T>) {
        // Read in place: a manifest's every entry passes here, and a moved
        // record still costs its members' moves.
        read_list(r, out, [&] { read_value(r, out.emplace_back()); });
    } else if constexpr (rec::is_fitting_list<T>) {
        read_list(r, out, [&] {
            typename T::value_type v{};
            if (read_if_fits(r, v)) out.push_back(std::move(v));
        });
    } else if constexpr (rec::is_string_map<T>) {
        read_string_map(r, out);
    } else if constexpr (rec::IsTextEnum<T>) {
        read_text_enum(r, out);
    } else if constexpr (rec::IsRecord<T>) {
        read_record(r, out, describe(rec::Tag<T>{}));
    } else {
        static_assert(sizeof(T) == 0, "type not supported by the JSON reader");
    }
}

template <class T>
OrderedValue to_ordered(const T& v) {
    if constexpr (rec::is_optional<T>) {
        return v ? to_ordered(*v) : OrderedValue(nullptr);
    } else if constexpr (rec::is_vector<T> || rec::is_fitting_list<T>) {
        OrderedValue a = OrderedValue::array();
        for (const auto& e : v) a.push_back(to_ordered(e));
        return a;
    } else if constexpr (rec::is_string_map<T>) {
        // Keys are already unique: append without the ordered map's linear key search.
        OrderedValue::object_t members;
        members.reserve(v.size());
        for (const auto& [k, e] : v) members.std::vector<OrderedValue::object_t::value_type>::emplace_back(k, to_ordered(e));
        return OrderedValue(std::move(members));
    } else if constexpr (std::is_same_v<T, Value>) {
        return OrderedValue::parse(v.dump());
    } else if constexpr (rec::IsTextEnum<T>) {
        return OrderedValue(std::string(rec::enum_text(v)));
    } else if constexpr (rec::IsRecord<T>) {
        OrderedValue o = OrderedValue::object();
        rec::for_each_field(describe(rec::Tag<T>{}), [&](const auto& f, std::size_t) {
            o[std::string(f.key)] = to_ordered(v.*(f.member));
        });
        return o;
    } else {
        return OrderedValue(v);
    }
}

Error make_error(ReadError e);

}  // namespace detail

// Reads a whole JSON document as T into `out`, which may come with room made
// (a vector reserved: the reader clears a vector, it never shrinks one).
template <class T>
Result<T> read(std::string_view text, T out) {
    detail::Reader r(text);
    try {
        detail::read_value(r, out);
        r.finish();
    } catch (detail::ReadError& e) {
        return detail::make_error(std::move(e));
    }
    return out;
}

// Reads a whole JSON document as T.
template <class T>
Result<T> read(std::string_view text) {
    return read<T>(text, T{});
}

// Reads the one value of T that starts at `at` in `text` (after white space),
// by the same rules as when a document's reader meets it `depth` containers
// deep: a large document's parts can then be read apart. The position of the
// first byte after the value that is not white space (the text's end when
// none is), or the error, placed in the whole text.
template <class T>
Result<std::size_t> read_at(std::string_view text, std::size_t at, int depth, T& out) {
    detail::Reader r(text, at, depth);
    try {
        detail::read_value(r, out);
    } catch (detail::ReadError& e) {
        return detail::make_error(std::move(e));
    }
    r.peek_non_ws();
    return r.position();
}

// Reads a whole JSON document as T when it fits; a document that is JSON but
// does not fit T is nullopt, and only a syntax error is an error.
template <class T>
Result<std::optional<T>> read_fitting(std::string_view text) {
    detail::Reader r(text);
    std::optional<T> out;
    try {
        T value{};
        if (detail::read_if_fits(r, value)) out = std::move(value);
        r.finish();
    } catch (detail::ReadError& e) {
        return detail::make_error(std::move(e));
    }
    return out;
}

// Parses any JSON document with the same strict rules (dynamic value).
Result<Value> parse(std::string_view text);

// Pretty JSON, two-space indentation, records in declaration order, no final
// line feed; invalid UTF-8 in texts is replaced rather than failing.
template <class T>
std::string write_pretty(const T& v) {
    return detail::to_ordered(v).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
std::string write_pretty(const Value& v);
std::string write_compact(const Value& v);

// What append_quoted does with the byte DEL: JSON takes it as it is; a TOML
// basic string, which has the same escapes otherwise, must not hold it raw.
enum class RawDelete { Kept, Escaped };

// Appends `s` as a JSON string exactly as the writers above spell it, for
// formats too large to build as a value first (DEL kept). With
// RawDelete::Escaped, `s` valid UTF-8, it is also a TOML basic string.
void append_quoted(std::string& out, std::string_view s, RawDelete del = RawDelete::Kept);

}  // namespace vesnor::base::json
