#pragma once
// Declarative record descriptions shared by the JSON and TOML readers and the
// JSON writer. A record type T describes itself with a function found by
// argument-dependent lookup:
//
//   struct FileEntry { std::string path; std::uint64_t size = 0; bool force = false; };
//   constexpr auto describe(rec::Tag<FileEntry>) {
//       return rec::record<FileEntry>("FileEntry",
//           rec::req("path", &FileEntry::path),
//           rec::req("size", &FileEntry::size),
//           rec::opt("force", &FileEntry::force));   // missing -> the member's initialiser
//   }
//
// Field order is the declaration order: the order of the array form and of
// written output. A field declared with rec::keyed is read only from the
// table form; the array form neither fills it nor counts it. A field declared
// with rec::loose that holds a value of another type reads as absent.
// Enumerations kept as texts describe their variants:
//
//   constexpr auto describe_enum(rec::Tag<ClientKind>) {
//       return std::array{rec::Variant<ClientKind>{"interlude", ClientKind::Interlude}, ...};
//   }

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vesnor::base::rec {

template <class T>
struct Tag {};

template <class T, class M>
struct Field {
    using record_type = T;
    using member_type = M;
    std::string_view key;
    M T::*member;
    bool required;
    bool positional = true;
    bool loose = false;
};

template <class T, class M>
constexpr Field<T, M> req(std::string_view key, M T::*member) {
    return {key, member, true};
}
template <class T, class M>
constexpr Field<T, M> opt(std::string_view key, M T::*member) {
    return {key, member, false};
}

// Optional, and given only by its key (never by position in the array form).
template <class T, class M>
constexpr Field<T, M> keyed(std::string_view key, M T::*member) {
    return {key, member, false, false};
}

// Optional, and a value that does not fit the member reads as absent: the
// member keeps its initialiser (its syntax is still checked). For messages
// whose senders may put anything in a field the reader has a default for.
template <class T, class M>
constexpr Field<T, M> loose(std::string_view key, M T::*member) {
    return {key, member, false, true, true};
}

// A list member that keeps the elements that fit E and leaves out the others
// (their syntax still checked), for answers mixing records of several kinds.
template <class E>
struct FittingList : std::vector<E> {
    using std::vector<E>::vector;
};

template <class T, class... Fs>
struct Record {
    std::string_view name;  // errors say "struct {name}"
    std::tuple<Fs...> fields;
    static constexpr std::size_t size = sizeof...(Fs);
};

template <class T, class... Fs>
constexpr Record<T, Fs...> record(std::string_view name, Fs... fields) {
    return {name, std::tuple<Fs...>{fields...}};
}

template <class E>
struct Variant {
    std::string_view text;
    E value;
};

template <class T>
concept IsRecord = requires { describe(Tag<T>{}); };

template <class T>
concept IsTextEnum = requires { describe_enum(Tag<T>{}); };

// Calls fn(field, index) for every field, in order.
template <class R, class Fn>
constexpr void for_each_field(const R& record, Fn&& fn) {
    std::apply(
        [&](const auto&... f) {
            std::size_t i = 0;
            (fn(f, i++), ...);
        },
        record.fields);
}

// How many values the array form of the record holds.
template <class R>
constexpr std::size_t positional_size(const R& record) {
    std::size_t n = 0;
    for_each_field(record, [&](const auto& f, std::size_t) { n += f.positional ? 1 : 0; });
    return n;
}

// The member types every reader takes apart the same way.
template <class T>
constexpr bool is_optional = false;
template <class T>
constexpr bool is_optional<std::optional<T>> = true;
template <class T>
constexpr bool is_vector = false;
template <class T>
constexpr bool is_vector<std::vector<T>> = true;
template <class T>
constexpr bool is_fitting_list = false;
template <class T>
constexpr bool is_fitting_list<FittingList<T>> = true;
template <class T>
constexpr bool is_string_map = false;
template <class T>
constexpr bool is_string_map<std::map<std::string, T>> = true;
// Read straight into the table a caller looks keys up in; written in table order.
template <class T>
constexpr bool is_string_map<std::unordered_map<std::string, T>> = true;

// A field that must be given: required, and not an optional member (which a
// missing key leaves empty).
template <class F>
constexpr bool must_be_given(const F& field) {
    return field.required && !is_optional<typename F::member_type>;
}

// The reader errors that name a record's fields, in every format's words.
inline std::string missing_field_text(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

template <class R>
std::string short_array_text(std::size_t found, const R& record) {
    return "invalid length " + std::to_string(found) + ", expected struct " + std::string(record.name) + " with " +
           std::to_string(positional_size(record)) + " elements";
}

// The variant whose text is `text`, or nullopt.
template <class E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
    for (const auto& v : describe_enum(Tag<E>{})) {
        if (v.text == text) return v.value;
    }
    return std::nullopt;
}

// "unknown variant `x`, expected `a` or `b`".
template <class E>
std::string unknown_variant_text(std::string_view text) {
    std::string expected;
    for (const auto& v : describe_enum(Tag<E>{})) {
        if (!expected.empty()) expected += " or ";
        // Appended piece by piece: "`" + std::string(...) trips a false
        // -Wrestrict in gcc 12's inlined string copy.
        expected.append("`").append(v.text).append("`");
    }
    std::string out = "unknown variant `";
    out.append(text).append("`, expected ").append(expected);
    return out;
}

template <class E>
constexpr std::string_view enum_text(E value) {
    for (const auto& v : describe_enum(Tag<E>{})) {
        if (v.value == value) return v.text;
    }
    return {};
}

}  // namespace vesnor::base::rec
