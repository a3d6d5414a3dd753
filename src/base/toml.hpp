#pragma once
// TOML record reader: parses with toml++ and reads records described with
// base/record.hpp. Rules: exact key names; unknown keys skipped whatever their
// value; booleans only true/false; unsigned integers range-checked; a record
// may be written as an array of its values in declaration order (missing
// trailing values take their defaults, extra values are ignored). Errors read
// "{message} at line L column C", the message in the forms
// "invalid type: {found}, expected {wanted}", "invalid value: ...",
// "missing field `k`", "unknown variant `v`, expected `a` or `b`".

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/record.hpp"

namespace vesnor::base::toml_record {

struct Node {
    enum Kind { String, Integer, Float, Boolean, DateTime, Array, Table } kind = Table;
    std::string str;
    std::int64_t integer = 0;
    double floating = 0.0;
    bool boolean = false;
    std::vector<Node> items;        // Array elements, or Table values
    std::vector<std::string> keys;  // Table keys, parallel to items
    std::uint32_t line = 1;
    std::uint32_t column = 1;
};

// Parses a TOML document into its root table, or the syntax error.
Result<Node> parse_document(std::string_view text, std::string_view source_name = {});

namespace detail {

struct ReadError {
    std::string message;
    std::uint32_t line;
    std::uint32_t column;
};

std::string describe(const Node& n);
[[noreturn]] void fail(const Node& at, std::string message);
[[noreturn]] void invalid_type(const Node& at, std::string_view expected);

using rec::is_fitting_list;
using rec::is_optional;
using rec::is_string_map;
using rec::is_vector;

template <class T>
void read_value(const Node& n, T& out);

// Reads `n` into `out` when it fits T; otherwise leaves `out` as it was. True when read.
template <class T>
bool read_if_fits(const Node& n, T& out) {
    T value{};
    try {
        read_value(n, value);
    } catch (ReadError&) {
        return false;
    }
    out = std::move(value);
    return true;
}

// A field's value as its description says: a loose one only when it fits.
template <class F, class T>
void read_field(const Node& n, const F& field, T& out) {
    if (field.loose) {
        (void)read_if_fits(n, out.*(field.member));
    } else {
        read_value(n, out.*(field.member));
    }
}

template <class T, class R>
void read_record(const Node& n, T& out, const R& desc) {
    if (n.kind == Node::Table) {
        rec::for_each_field(desc, [&](const auto& f, std::size_t) {
            for (std::size_t k = 0; k < n.keys.size(); ++k) {
                if (n.keys[k] == f.key) {
                    read_field(n.items[k], f, out);
                    return;
                }
            }
            if (rec::must_be_given(f)) fail(n, rec::missing_field_text(f.key));
        });
    } else if (n.kind == Node::Array) {
        std::size_t i = 0;
        rec::for_each_field(desc, [&](const auto& f, std::size_t) {
            if (!f.positional) return;
            if (i < n.items.size()) {
                read_field(n.items[i], f, out);
            } else if (rec::must_be_given(f)) {
                fail(n, rec::short_array_text(n.items.size(), desc));
            }
            ++i;
        });
    } else {
        invalid_type(n, "struct " + std::string(desc.name));
    }
}

template <class T>
void read_unsigned(const Node& n, T& out, std::string_view name) {
    if (n.kind != Node::Integer) invalid_type(n, name);
    if (n.integer < 0 || static_cast<std::uint64_t>(n.integer) > std::numeric_limits<T>::max()) {
        fail(n, "invalid value: integer `" + std::to_string(n.integer) + "`, expected " + std::string(name));
    }
    out = static_cast<T>(n.integer);
}

template <class T>
void read_value(const Node& n, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (n.kind != Node::String) invalid_type(n, "a string");
        out = n.str;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (n.kind != Node::Boolean) invalid_type(n, "a boolean");
        out = n.boolean;
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        read_unsigned(n, out, "u16");
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        read_unsigned(n, out, "u32");
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        read_unsigned(n, out, "u64");
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (n.kind != Node::Integer) invalid_type(n, "i64");
        out = n.integer;
    } else if constexpr (std::is_same_v<T, double>) {
        if (n.kind == Node::Float) out = n.floating;
        else if (n.kind == Node::Integer) out = static_cast<double>(n.integer);
        else invalid_type(n, "f64");
    } else if constexpr (rec::is_optional<T>) {
        typename T::value_type v{};
        read_value(n, v);
        out = std::move(v);
    } else if constexpr (rec::is_vector<T>) {
        if (n.kind != Node::Array) invalid_type(n, "a sequence");
        out.clear();
        for (const auto& item : n.items) {
            typename T::value_type v{};
            read_value(item, v);
            out.push_back(std::move(v));
        }
    } else if constexpr (rec::is_fitting_list<T>) {
        if (n.kind != Node::Array) invalid_type(n, "a sequence");
        out.clear();
        for (const auto& item : n.items) {
            typename T::value_type v{};
            if (read_if_fits(item, v)) out.push_back(std::move(v));
        }
    } else if constexpr (rec::is_string_map<T>) {
        if (n.kind != Node::Table) invalid_type(n, "a map");
        out.clear();
        for (std::size_t k = 0; k < n.keys.size(); ++k) {
            typename T::mapped_type v{};
            read_value(n.items[k], v);
            out[n.keys[k]] = std::move(v);
        }
    } else if constexpr (rec::IsTextEnum<T>) {
        std::string name;
        if (n.kind == Node::String) {
            name = n.str;
        } else if (n.kind == Node::Table && n.keys.size() == 1 && n.items[0].kind == Node::Table &&
                   n.items[0].keys.empty()) {
            name = n.keys[0];  // the one-key table form { interlude = {} }
        } else {
            invalid_type(n, "a string");
        }
        std::optional<T> value = rec::enum_from_text<T>(name);
        if (!value) fail(n, rec::unknown_variant_text<T>(name));
        out = *value;
    } else if constexpr (rec::IsRecord<T>) {
        read_record(n, out, describe(rec::Tag<T>{}));
    } else {
        static_assert(sizeof(T) == 0, "type not supported by the TOML reader");
    }
}

}  // namespace detail

// Reads a record (or any supported type) from a parsed node.
template <class T>
Result<T> read_node(const Node& n) {
    T out{};
    try {
        detail::read_value(n, out);
    } catch (detail::ReadError& e) {
        return Error(e.message + " at line " + std::to_string(e.line) + " column " + std::to_string(e.column));
    }
    return out;
}

// Parses a TOML text and reads its root table as T.
template <class T>
Result<T> read(std::string_view text) {
    auto doc = parse_document(text);
    if (!doc) return doc.error();
    return read_node<T>(*doc);
}

}  // namespace vesnor::base::toml_record
