/*
 * Reads folders and accounts out of parsed JSON, writes them back as JSON and tidies a folder
 * list. The read_field overloads call one another: a record goes to read_object or read_array,
 * which walk the record's description and read its members, down to strings and integers. A wrong
 * value at any depth throws ReadFailure, which parse_autologin_payload turns into an error result.
 * Reading from text takes another path, through the JSON reader, and assign_missing_ids works on
 * folders alone, with no JSON.
 */
#include "autologin/records.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "base/text.hpp"
#include "webview/webview_install.hpp"

namespace vesnor::autologin {

namespace {

// Reading a parsed page value. Errors name the kind of a wrong value, never
// the value itself.
struct ReadFailure {
    std::string text;
};

std::string kind_of(const base::json::Value& v) {
    switch (v.type()) {
        case base::json::Value::value_t::null: return "null";
        case base::json::Value::value_t::boolean: return "boolean";
        case base::json::Value::value_t::number_integer:
        case base::json::Value::value_t::number_unsigned: return "integer";
        case base::json::Value::value_t::number_float: return "floating point";
        case base::json::Value::value_t::string: return "string";
        case base::json::Value::value_t::array: return "sequence";
        case base::json::Value::value_t::object: return "map";
        default: return "value";
    }
}

[[noreturn]] void invalid_type(const base::json::Value& v, std::string_view expected) {
    throw ReadFailure{"invalid type: " + kind_of(v) + ", expected " + std::string(expected)};
}

void read_field(const base::json::Value& v, std::string& out) {
    if (!v.is_string()) invalid_type(v, "a string");
    out = v.get<std::string>();
}

void read_field(const base::json::Value& v, std::int32_t& out) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    bool in_range = false;
    if (v.is_number_unsigned()) {
        // Unsigned values are compared as unsigned: 18446744073709551615 read as a signed 64-bit
        // number would be -1 and would pass the range check.
        in_range = v.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax);
    } else if (v.is_number_integer()) {
        const std::int64_t i = v.get<std::int64_t>();
        in_range = i >= kMin && i <= kMax;
    } else {
        invalid_type(v, "i32");
    }
    if (!in_range) throw ReadFailure{"invalid value: integer, expected i32"};
    out = static_cast<std::int32_t>(v.get<std::int64_t>());
}

void read_field(const base::json::Value& v, std::optional<std::string>& out) {
    // Null means no value, the same as a missing key; any other kind but a string is refused.
    if (v.is_null()) {
        out.reset();
        return;
    }
    std::string s;
    read_field(v, s);
    out = std::move(s);
}

// Declared ahead of the bodies because a store holds vectors of records, and reading a record's
// members leads back to these overloads.
template <class T>
void read_field(const base::json::Value& v, std::vector<T>& out);

template <class T>
    requires base::rec::IsRecord<T>
void read_field(const base::json::Value& v, T& out);

template <class T>
void read_field(const base::json::Value& v, std::vector<T>& out) {
    if (!v.is_array()) invalid_type(v, "a sequence");
    out.clear();
    for (const base::json::Value& element : v) {
        // Each element starts from the record's defaults, so an account sent without "order" gets
        // 0.
        T item{};
        read_field(element, item);
        out.push_back(std::move(item));
    }
}

template <class M>
constexpr bool is_optional_member = false;
template <class M>
constexpr bool is_optional_member<std::optional<M>> = true;

template <class T, class R>
void read_object(const base::json::Value& v, T& out, const R& desc) {
    // Present values are read first and missing keys looked for afterwards, so a wrong type is
    // reported ahead of a missing key: a folder {"id": 7} fails with "invalid type: integer,
    // expected a string", not with the missing name. A key that is present with null is not
    // missing, so "order": null is refused as a wrong type.
    base::rec::for_each_field(desc, [&](const auto& f, std::size_t) {
        auto found = v.find(std::string(f.key));
        if (found != v.end()) read_field(*found, out.*(f.member));
    });
    base::rec::for_each_field(desc, [&](const auto& f, std::size_t) {
        using M = typename std::decay_t<decltype(f)>::member_type;
        if (f.required && !is_optional_member<M> && !v.contains(std::string(f.key))) {
            throw ReadFailure{"missing field `" + std::string(f.key) + "`"};
        }
    });
}

template <class T, class R>
void read_array(const base::json::Value& v, T& out, const R& desc) {
    const std::size_t size = v.size();
    base::rec::for_each_field(desc, [&](const auto& f, std::size_t i) {
        using M = typename std::decay_t<decltype(f)>::member_type;
        // Elements match fields by their position in the description. For a folder, ["f1", "Main"]
        // is accepted and order stays 0, while ["f1"] fails with "invalid length 1", the position
        // of the first required field it does not reach.
        if (i < size) {
            read_field(v[i], out.*(f.member));
        } else if (f.required && !is_optional_member<M>) {
            throw ReadFailure{"invalid length " + std::to_string(i) + ", expected struct " + std::string(desc.name) +
                              " with " + std::to_string(R::size) + " elements"};
        }
    });
    if (size > R::size) throw ReadFailure{"invalid length " + std::to_string(size) + ", expected fewer elements in array"};
}

template <class T>
    requires base::rec::IsRecord<T>
void read_field(const base::json::Value& v, T& out) {
    const auto desc = describe(base::rec::Tag<T>{});
    if (v.is_object()) {
        read_object(v, out, desc);
    } else if (v.is_array()) {
        read_array(v, out, desc);
    } else {
        invalid_type(v, "struct " + std::string(desc.name));
    }
}

}  // namespace

base::json::Value build_autologin_json(const AutologinStore& store) {
    base::json::Value folders = base::json::Value::array();
    for (const AutologinFolder& f : store.folders) {
        folders.push_back(base::json::Value{{"id", f.id}, {"name", f.name}, {"order", f.order}});
    }
    base::json::Value accounts = base::json::Value::array();
    for (const AutologinAccount& a : store.accounts) {
        base::json::Value account{{"id", a.id},
                            {"title", a.title},
                            {"login", a.login},
                            {"password", a.password},
                            {"order", a.order}};
        if (a.folder_id) account["folder_id"] = *a.folder_id;
        accounts.push_back(std::move(account));
    }
    return base::json::Value{{"folders", std::move(folders)}, {"accounts", std::move(accounts)}};
}

base::Result<AutologinStore> parse_autologin_payload(const base::json::Value& payload) {
    AutologinStore store;
    try {
        read_field(payload, store);
    } catch (const ReadFailure& failure) {
        return base::Error("Некорректные данные авто-входа: " + failure.text);
    }
    return store;
}

base::Result<AutologinStore> read_autologin_store_text(std::string_view text) { return base::json::read<AutologinStore>(text); }

void assign_missing_ids(std::vector<AutologinFolder>& folders) {
    for (AutologinFolder& f : folders) {
        // Ids are filled in before duplicates are dropped; otherwise several new folders sent with
        // an empty id would count as one.
        if (base::text::is_blank(f.id)) {
            if (auto uuid = webview::new_uuid_v4()) f.id = *uuid;
        }
        std::string_view name = base::text::trim(f.name);
        // name is a view into f.name, so the new text is built as a separate string before the
        // assignment changes what the view points at.
        f.name = name.empty() ? std::string("Folder") : std::string(name);
    }
    std::vector<AutologinFolder> unique;
    unique.reserve(folders.size());
    for (AutologinFolder& f : folders) {
        // The first folder with an id wins by its place in the list, since this runs before the
        // sort: a with order 5, b with order 1 and a with order 0 leave b, then the a with order
        // 5.
        bool seen = std::any_of(unique.begin(), unique.end(), [&](const AutologinFolder& u) { return u.id == f.id; });
        if (!seen) unique.push_back(std::move(f));
    }
    std::stable_sort(unique.begin(), unique.end(), [](const AutologinFolder& a, const AutologinFolder& b) {
        if (a.order != b.order) return a.order < b.order;
        return a.name < b.name;
    });
    folders = std::move(unique);
}

}  // namespace vesnor::autologin
