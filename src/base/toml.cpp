/*
 * Turns TOML text into a tree of plain Nodes and words the errors met while reading it. The
 * parser's own tables are copied node by node, so the read templates in the header work on Node
 * alone. Those templates report a mismatch by throwing ReadError through the helpers at the end,
 * and read_node turns it into an Error.
 */
#include "base/toml.hpp"

#include <toml++/toml.h>

#include "base/json.hpp"

namespace vesnor::base::toml_record {

namespace {

// A line or column of 0 means toml++ has no position for the node; each then falls back
// separately.
void set_position(Node& n, const toml::source_region& src, std::uint32_t fallback_line, std::uint32_t fallback_col) {
    n.line = src.begin.line ? src.begin.line : fallback_line;
    n.column = src.begin.column ? src.begin.column : fallback_col;
}

// Recurses depth first, handing each child its parent's settled position, so an error in a child
// without one still points at the enclosing value.
Node convert(const toml::node& in, std::uint32_t parent_line, std::uint32_t parent_col) {
    Node n;
    set_position(n, in.source(), parent_line, parent_col);
    switch (in.type()) {
        case toml::node_type::string:
            n.kind = Node::String;
            n.str = std::string(*in.as_string());
            break;
        case toml::node_type::integer:
            n.kind = Node::Integer;
            n.integer = in.as_integer()->get();
            break;
        case toml::node_type::floating_point:
            n.kind = Node::Float;
            n.floating = in.as_floating_point()->get();
            break;
        case toml::node_type::boolean:
            n.kind = Node::Boolean;
            n.boolean = in.as_boolean()->get();
            break;
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time:
            // Only the kind is kept: read_value accepts no DateTime, and describe needs no more.
            n.kind = Node::DateTime;
            break;
        case toml::node_type::array:
            n.kind = Node::Array;
            for (const auto& item : *in.as_array()) n.items.push_back(convert(item, n.line, n.column));
            break;
        case toml::node_type::table:
            n.kind = Node::Table;
            for (const auto& [key, value] : *in.as_table()) {
                // Key and value are pushed together, since readers pair keys[k] with items[k].
                n.keys.emplace_back(key.str());
                n.items.push_back(convert(value, n.line, n.column));
            }
            break;
        default:
            n.kind = Node::DateTime;
            break;
    }
    return n;
}

}  // namespace

Result<Node> parse_document(std::string_view text, std::string_view source_name) {
    try {
        toml::table root = toml::parse(text, source_name);
        Node n = convert(root, 1, 1);
        n.line = 1;
        n.column = 1;
        return n;
    } catch (const toml::parse_error& e) {
        const auto& b = e.source().begin;
        return Error(std::string(e.description()) + " at line " + std::to_string(b.line) + " column " +
                     std::to_string(b.column));
    }
}

namespace detail {

std::string describe(const Node& n) {
    switch (n.kind) {
        case Node::String:
            return "string " + json::detail::quote_debug(n.str);
        case Node::Integer:
            return "integer `" + std::to_string(n.integer) + "`";
        case Node::Float: {
            json::detail::Number num;
            num.kind = json::detail::Number::Float;
            num.f = n.floating;
            return json::detail::describe_number(num);
        }
        case Node::Boolean:
            return n.boolean ? "boolean `true`" : "boolean `false`";
        case Node::DateTime:
            return "datetime";
        case Node::Array:
            return "sequence";
        case Node::Table:
            return "map";
    }
    return "value";
}

// read_node adds the position to the text; read_if_fits swallows the throw and leaves its target
// unchanged.
void fail(const Node& at, std::string message) { throw ReadError{std::move(message), at.line, at.column}; }

// An integer 5 where a string is wanted gives "invalid type: integer `5`, expected a string".
void invalid_type(const Node& at, std::string_view expected) {
    fail(at, "invalid type: " + describe(at) + ", expected " + std::string(expected));
}

}  // namespace detail

}  // namespace vesnor::base::toml_record
