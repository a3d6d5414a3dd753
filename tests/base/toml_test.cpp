/*
 * Reads TOML text into plain structs through base::toml_record::read and checks the values, the
 * defaults and the error texts. A describe overload for each struct, picked by its Tag argument,
 * lists the fields as required (req), optional (opt), loose or keyed. The order of that list
 * matters, because a record may also be written as an array whose elements fill the fields by
 * position. The tests check ok() before they take a value or an error from a result.
 */
#include <gtest/gtest.h>

#include "base/toml.hpp"

namespace vesnor::tomltest {

enum class Kind { Interlude, Classic };
// Gives the spelling of each value in the text. The match is case-sensitive, so "Classic" is
// refused, and the error text names the variants in this order.
constexpr auto describe_enum(base::rec::Tag<Kind>) {
    return std::array{base::rec::Variant<Kind>{"interlude", Kind::Interlude}, base::rec::Variant<Kind>{"classic", Kind::Classic}};
}

struct Entry {
    std::string name;
    std::string url;
};
// name stands before url, so ["n1", "u1"] puts n1 in name and u1 in url. Swapping the two would
// change the meaning of the array form.
constexpr auto describe(base::rec::Tag<Entry>) {
    return base::rec::record<Entry>("Entry", base::rec::opt("name", &Entry::name), base::rec::opt("url", &Entry::url));
}

// The initial values are the defaults: a key absent from the text leaves its field as set here, so
// width stays 1100. The integer types set the accepted range: 65536 is refused for port but would
// fit width.
struct Doc {
    std::string title = "none";
    std::uint32_t width = 1100;
    std::uint16_t port = 22;
    std::uint64_t big = 0;
    bool flag = false;
    std::vector<std::string> mirrors;
    std::vector<Entry> entries;
    Kind kind = Kind::Interlude;
};
constexpr auto describe(base::rec::Tag<Doc>) {
    return base::rec::record<Doc>("Doc", base::rec::opt("title", &Doc::title), base::rec::opt("width", &Doc::width),
                            base::rec::opt("port", &Doc::port), base::rec::opt("big", &Doc::big), base::rec::opt("flag", &Doc::flag),
                            base::rec::opt("mirrors", &Doc::mirrors), base::rec::opt("entries", &Doc::entries),
                            base::rec::opt("kind", &Doc::kind));
}

// With two required fields before an optional one, the array form needs at least two elements:
// ["x", 3] fills a and b and leaves c false, while ["x"] is refused.
struct Strict {
    std::string a;
    std::uint64_t b = 0;
    bool c = false;
};
constexpr auto describe(base::rec::Tag<Strict>) {
    return base::rec::record<Strict>("Strict", base::rec::req("a", &Strict::a), base::rec::req("b", &Strict::b),
                               base::rec::opt("c", &Strict::c));
}
struct Outer {
    Strict section;
};
constexpr auto describe(base::rec::Tag<Outer>) { return base::rec::record<Outer>("Outer", base::rec::req("section", &Outer::section)); }

struct Target {
    std::string name;
    std::string key;  // only by key
    std::uint16_t port = 22;
};
// The keyed field takes no place in the array form: the positions are name, then port, although
// key stands between them in this list.
constexpr auto describe(base::rec::Tag<Target>) {
    return base::rec::record<Target>("Target", base::rec::opt("name", &Target::name), base::rec::keyed("key", &Target::key),
                               base::rec::opt("port", &Target::port));
}
struct Targets {
    std::vector<Target> t;
};
constexpr auto describe(base::rec::Tag<Targets>) { return base::rec::record<Targets>("Targets", base::rec::opt("t", &Targets::t)); }

struct Lenient {
    std::uint32_t port = 80;
    std::string name = "none";
    // Elements that do not fit an Entry are dropped one by one, and the others keep their order.
    base::rec::FittingList<Entry> entries;
};
// A loose field whose value does not fit keeps its default and the read goes on. name is required,
// so its initial value does not serve as a default.
constexpr auto describe(base::rec::Tag<Lenient>) {
    return base::rec::record<Lenient>("Lenient", base::rec::loose("port", &Lenient::port), base::rec::req("name", &Lenient::name),
                                base::rec::loose("entries", &Lenient::entries));
}

TEST(TomlReader, ValuesDefaultsAndUnknownKeys) {
    // No field describes the date, the extra key inside an entry or [unknown_table], and they are
    // skipped without an error. 65535 is the largest u16, and the number for big is the largest
    // signed 64-bit integer.
    auto r = base::toml_record::read<Doc>(R"(
title = "T"
port = 65535
big = 9223372036854775807
flag = true
mirrors = ["a", "b"]
kind = "classic"
when = 1979-05-27T07:32:00Z
[[entries]]
url = "u"
extra = { deep = [1, 2] }
[[entries]]
name = "n"
[unknown_table]
x = 1
)");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->title, "T");
    EXPECT_EQ(r->width, 1100u);
    EXPECT_EQ(r->port, 65535);
    EXPECT_TRUE(r->flag);
    EXPECT_EQ(r->mirrors, (std::vector<std::string>{"a", "b"}));
    // An ASSERT, since the lines below index the list and would read past its end if it were
    // shorter.
    ASSERT_EQ(r->entries.size(), 2u);
    EXPECT_EQ(r->entries[0].name, "");
    EXPECT_EQ(r->entries[0].url, "u");
    EXPECT_EQ(r->kind, Kind::Classic);
}

TEST(TomlReader, ArrayFormFillsInOrderAndIgnoresExtras) {
    // The third element of the first entry has no field left to fill and is ignored. The second
    // entry stops after one, so its url keeps the empty default.
    auto r = base::toml_record::read<Doc>(R"(entries = [["n1", "u1", "ignored"], ["n2"]])");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->entries[0].name, "n1");
    EXPECT_EQ(r->entries[0].url, "u1");
    EXPECT_EQ(r->entries[1].name, "n2");
    EXPECT_EQ(r->entries[1].url, "");
    auto s = base::toml_record::read<Outer>("section = [\"x\", 3]");
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(s->section.b, 3u);
    // An enum value may also be written as a table with the variant as its one key and an empty
    // table as its content.
    auto one_key = base::toml_record::read<Doc>("kind = { classic = {} }");
    ASSERT_TRUE(one_key.ok()) << one_key.error().message();
    EXPECT_EQ(one_key->kind, Kind::Classic);
}

TEST(TomlReader, KeyedFieldIsNotPartOfTheArrayForm) {
    // The second position goes to port, so "k" in the third has no field left. The table form in
    // the second element does set key, because there the fields are found by name.
    auto r = base::toml_record::read<Targets>(R"(t = [["n", 2200, "k"], { name = "m", key = "k2" }])");
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(r->t.size(), 2u);
    EXPECT_EQ(r->t[0].name, "n");
    EXPECT_EQ(r->t[0].port, 2200);
    EXPECT_EQ(r->t[0].key, "") << "a third element is ignored";
    EXPECT_EQ(r->t[1].key, "k2");
}

TEST(TomlReader, LooseFieldsAndFittingLists) {
    // Of the four elements, 5 is no record and { name = 7 } has a name of the wrong type, so the
    // first and the last remain.
    auto r = base::toml_record::read<Lenient>(R"(port = "eighty"
name = "n"
entries = [{ name = "a" }, 5, { name = 7 }, ["b", "u"]]
)");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->port, 80u);
    ASSERT_EQ(r->entries.size(), 2u);
    EXPECT_EQ(r->entries[0].name, "a");
    EXPECT_EQ(r->entries[1].url, "u");
    // -1 is an integer but outside the range of a u32, and 3 is no list. Both fields fall back, to
    // 80 and to an empty list.
    auto negative = base::toml_record::read<Lenient>("port = -1\nname = \"n\"\nentries = 3");
    ASSERT_TRUE(negative.ok()) << negative.error().message();
    EXPECT_EQ(negative->port, 80u);
    EXPECT_TRUE(negative->entries.empty());
    auto given = base::toml_record::read<Lenient>("port = 8080\nname = \"n\"");
    ASSERT_TRUE(given.ok()) << given.error().message();
    EXPECT_EQ(given->port, 8080u);
    EXPECT_FALSE(base::toml_record::read<Lenient>("name = 5").ok());  // a required field stays strict
}

// The wording tells a value of the wrong kind (invalid type) from an integer outside the range
// (invalid value). Columns count from 1 and point at the value, not at its key: in "width = -1"
// the value starts at column 9. For a list the place is that of the bad element, so the 1 in
// "entries = [1]" is at column 12.
TEST(TomlReader, ErrorTexts) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"width = \"1280\"", "invalid type: string \"1280\", expected u32 at line 1 column 9"},
        {"width = -1", "invalid value: integer `-1`, expected u32 at line 1 column 9"},
        {"width = 4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 9"},
        {"port = 65536", "invalid value: integer `65536`, expected u16 at line 1 column 8"},
        {"big = -5", "invalid value: integer `-5`, expected u64 at line 1 column 7"},
        {"width = 1.5", "invalid type: floating point `1.5`, expected u32 at line 1 column 9"},
        {"flag = 1", "invalid type: integer `1`, expected a boolean at line 1 column 8"},
        {"flag = \"true\"", "invalid type: string \"true\", expected a boolean at line 1 column 8"},
        {"mirrors = \"a\"", "invalid type: string \"a\", expected a sequence at line 1 column 11"},
        {"entries = [1]", "invalid type: integer `1`, expected struct Entry at line 1 column 12"},
        {"kind = \"Classic\"", "unknown variant `Classic`, expected `interlude` or `classic` at line 1 column 8"},
    };
    for (const auto& c : cases) {
        auto r = base::toml_record::read<Doc>(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
}

TEST(TomlReader, RequiredFieldsAndSyntaxErrors) {
    auto missing = base::toml_record::read<Outer>("[section]\na = \"x\"\n");
    ASSERT_FALSE(missing.ok());
    // rfind from position 0 tests for a prefix, so the rest of the message, such as the place, is
    // left open.
    EXPECT_EQ(missing.error().message().rfind("missing field `b`", 0), 0u) << missing.error().message();
    auto no_section = base::toml_record::read<Outer>("");
    ASSERT_FALSE(no_section.ok());
    EXPECT_EQ(no_section.error().message(), "missing field `section` at line 1 column 1");
    // One element does not reach the required b. The message expects 3 elements because it counts
    // the optional c, though two are enough to read.
    auto short_array = base::toml_record::read<Outer>("section = [\"x\"]");
    ASSERT_FALSE(short_array.ok());
    EXPECT_EQ(short_array.error().message().rfind("invalid length 1, expected struct Strict with 3 elements", 0), 0u)
        << short_array.error().message();
    // A repeated key is an error and does not overwrite the first value; the place reported is on
    // the line of the second.
    auto dup = base::toml_record::read<Doc>("title = \"a\"\ntitle = \"b\"\n");
    ASSERT_FALSE(dup.ok());
    EXPECT_NE(dup.error().message().find("at line 2"), std::string::npos) << dup.error().message();
}

}  // namespace vesnor::tomltest
