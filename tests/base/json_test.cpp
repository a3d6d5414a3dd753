/*
 * Exercises the JSON reader and writer on small records whose `describe` and `describe_enum`
 * functions tie key names to members. A text goes through `read`, `read_fitting` or `parse`, and
 * the tests compare the resulting value or the exact error text, position included. Fields differ
 * in strictness: `req` must be present, `opt` may be missing but must have the right type, and
 * `loose` keeps the member's default on a mismatch. The writer tests go from value to text, and
 * one of them reads that text back. The tests share types but no mutable state, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"

namespace vesnor::jsontest {

enum class Kind { Interlude, Classic };
// The names are matched with their case, so "Classic" is refused. Their order here is also the
// order in which the unknown-variant error lists them.
constexpr auto describe_enum(base::rec::Tag<Kind>) {
    return std::array{base::rec::Variant<Kind>{"interlude", Kind::Interlude}, base::rec::Variant<Kind>{"classic", Kind::Classic}};
}

struct Inner {
    std::string name;
    // The default is not zero, so a test can tell a kept default from a zeroed member.
    std::uint32_t n = 7;
};
constexpr auto describe(base::rec::Tag<Inner>) {
    return base::rec::record<Inner>("Inner", base::rec::req("name", &Inner::name), base::rec::opt("n", &Inner::n));
}

struct Outer {
    std::string a;
    std::uint64_t b = 0;
    bool c = false;
    std::vector<std::string> list;
    std::optional<std::string> o;
    Inner inner;
};
// The order of the fields is part of what the tests check. The array form fills them by position,
// the writer emits them in this order, and the error for a short array counts them ("struct Outer
// with 6 elements"). Adding or moving a field therefore changes expected texts below.
constexpr auto describe(base::rec::Tag<Outer>) {
    return base::rec::record<Outer>("Outer", base::rec::req("a", &Outer::a), base::rec::req("b", &Outer::b), base::rec::opt("c", &Outer::c),
                              base::rec::opt("list", &Outer::list), base::rec::opt("o", &Outer::o),
                              base::rec::opt("inner", &Outer::inner));
}

struct WithKind {
    Kind kind = Kind::Interlude;
    // A 32-bit member, so that a number which is a valid integer can still be out of range for its
    // field.
    std::uint32_t small = 0;
};
constexpr auto describe(base::rec::Tag<WithKind>) {
    return base::rec::record<WithKind>("WithKind", base::rec::req("kind", &WithKind::kind), base::rec::opt("small", &WithKind::small));
}

// A message whose sender may put anything in its optional fields.
struct Lenient {
    std::string id;
    // This default and the one of `label` differ from the values a zeroed or empty member would
    // have, which makes a fallback visible in the tests.
    bool flag = true;
    std::string label = "none";
    std::optional<std::uint32_t> count;
    // Fitting is decided element by element: one that is no `Inner` is left out and its neighbours
    // stay.
    base::rec::FittingList<Inner> items;
};
// Only `id` is strict here. A wrong type in one of the loose fields must not fail the read, while
// a missing or mistyped `id` still does.
constexpr auto describe(base::rec::Tag<Lenient>) {
    return base::rec::record<Lenient>("Lenient", base::rec::req("id", &Lenient::id), base::rec::loose("flag", &Lenient::flag),
                                base::rec::loose("label", &Lenient::label), base::rec::loose("count", &Lenient::count),
                                base::rec::loose("items", &Lenient::items));
}

struct ErrorCase {
    std::string text;
    std::string error;
};

TEST(JsonReader, ErrorTextsAndPositions) {
    // Columns count from 1 over the bytes of the source text, not over decoded characters. In the
    // last case the string "q\"\n" fills columns 6 to 12 with its escapes, so `true` ends at
    // column 21. Scalars are reported at their last character, but a map of the wrong type at the
    // character before its brace: for "list":{} the colon at column 22 is named, not the brace at
    // 23. A missing field is noticed at the closing brace, a duplicate one at the end of its
    // second key.
    const ErrorCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{\"a\":\"x\",\"b\":1}", "expected value at line 1 column 1"},
        {"{}", "missing field `a` at line 1 column 2"},
        {"{\"a\":\"x\"}", "missing field `b` at line 1 column 9"},
        {"{\"a\":\"x\",\"a\":\"y\",\"b\":1}", "duplicate field `a` at line 1 column 12"},
        {"{\"a\":1,\"b\":1}", "invalid type: integer `1`, expected a string at line 1 column 6"},
        {"{\"a\":\"x\",\"b\":-1}", "invalid value: integer `-1`, expected u64 at line 1 column 15"},
        {"{\"a\":\"x\",\"b\":1.5}", "invalid type: floating point `1.5`, expected u64 at line 1 column 16"},
        {"{\"a\":\"x\",\"b\":1e3}", "invalid type: floating point `1000.0`, expected u64 at line 1 column 16"},
        {"{\"a\":\"x\",\"b\":\"1\"}", "invalid type: string \"1\", expected u64 at line 1 column 16"},
        {"{\"a\":\"x\",\"b\":1} x", "trailing characters at line 1 column 17"},
        {"{\"a\":null,\"b\":1}", "invalid type: null, expected a string at line 1 column 9"},
        {"{\"a\":\"x\",\"b\":1,\"c\":null}", "invalid type: null, expected a boolean at line 1 column 23"},
        {"[\"x\"]", "invalid length 1, expected struct Outer with 6 elements at line 1 column 5"},
        {"[\"x\",1,false,[],null,[\"n\",2],5]", "trailing characters at line 1 column 30"},
        {"{\"a\":\"x\",\"b\":1,\"inner\":{\"name\":5}}",
         "invalid type: integer `5`, expected a string at line 1 column 32"},
        {"{\"a\":\"x\",\"b\":1,\"inner\":[]}",
         "invalid length 0, expected struct Inner with 2 elements at line 1 column 25"},
        {"{\"a\":\"x\",\"b\":1,\"inner\":\"s\"}",
         "invalid type: string \"s\", expected struct Inner at line 1 column 26"},
        {"{\"a\":\"x\",\"b\":1,\"list\":{}}", "invalid type: map, expected a sequence at line 1 column 22"},
        {"{\n  \"a\": \"x\",\n  \"b\": true\n}", "invalid type: boolean `true`, expected u64 at line 3 column 11"},
        {"{\"a\":\"x\",\"b\":1,}", "trailing comma at line 1 column 16"},
        {"{\"a\":\"x\" \"b\":1}", "expected `,` or `}` at line 1 column 10"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":\"x\",\"b\":01}", "invalid number at line 1 column 15"},
        {"{\"a\":\"x\",\"b\":1,\"zz\":[1,}", "expected value at line 1 column 24"},
        {"{\"a\":\"x\",\"b\":1", "EOF while parsing an object at line 1 column 14"},
        {"{\"a\":\"x\\q\"}", "invalid escape at line 1 column 9"},
        {"{\"a\":\"\\ud800\"}", "unexpected end of hex escape at line 1 column 13"},
        {"{\"a\":\"x\",\"b\":1,\"zz\":tru}", "expected ident at line 1 column 24"},
        // Skipped values follow the skipping rules: no "trailing comma" there.
        {"{\"a\":\"x\",\"b\":1,\"zz\":[1,]}", "expected value at line 1 column 24"},
        {"{\"a\":\"x\",\"b\":1,\"zz\":{\"k\":1,}}", "key must be a string at line 1 column 28"},
        {"{\"a\":\"x\",\"b\":1,\"zz\":[1 2]}", "expected `,` or `]` at line 1 column 24"},
        {"\"text\"", "invalid type: string \"text\", expected struct Outer at line 1 column 6"},
        {"{\"a\":\"q\\\"\\n\",\"b\":true}", "invalid type: boolean `true`, expected u64 at line 1 column 21"},
    };
    for (const auto& c : cases) {
        auto r = base::json::read<Outer>(c.text);
        // The assertion comes before `error()` is asked for, so a text that unexpectedly reads
        // ends the test here and is printed.
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
}

TEST(JsonReader, AcceptsObjectsArraysUnknownKeysAndNullOptionals) {
    auto r = base::json::read<Outer>(
        " {\"zz\":{\"deep\":[1,-2,3.5,{\"k\":null}]},\"b\":18446744073709551615,\"a\":\"\\u00e9\\ud83d\\ude00\","
        "\"o\":null,\"list\":[\"p\",\"q\"],\"inner\":[\"n\"]}\n\t ");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->a, "é😀");
    EXPECT_EQ(r->b, 18446744073709551615ull);
    EXPECT_EQ(r->list, (std::vector<std::string>{"p", "q"}));
    EXPECT_FALSE(r->o.has_value());
    EXPECT_EQ(r->inner.name, "n");
    EXPECT_EQ(r->inner.n, 7u);  // missing trailing value keeps its default

    // The array form may stop early as long as the required fields are covered: `a` and `b` come
    // first, and the four optional ones keep their defaults.
    auto arr = base::json::read<Outer>("[\"x\", 2]");
    ASSERT_TRUE(arr.ok()) << arr.error().message();
    EXPECT_EQ(arr->a, "x");
    EXPECT_EQ(arr->b, 2u);
}

TEST(JsonReader, ReadsIntoAGivenValueAsIntoAFreshOne) {
    Outer room;
    // The reserved capacity serves as a marker. If the reader replaced the vector instead of
    // refilling it, the room for 64 elements would be lost and the capacity check below would
    // fail, although the contents would look right.
    room.list.reserve(64);
    room.list = {"left over"};
    auto r = base::json::read<Outer>(R"({"a":"x","b":1,"list":["p"]})", std::move(room));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->list, (std::vector<std::string>{"p"}));
    EXPECT_GE(r->list.capacity(), 64u);
    EXPECT_EQ(r->a, "x");
    // The same text read without a given value is the yardstick: nothing of "left over" may show
    // in the first result.
    auto fresh = base::json::read<Outer>(R"({"a":"x","b":1,"list":["p"]})");
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(r->list, fresh->list);
    EXPECT_EQ(r->b, fresh->b);
}

TEST(JsonReader, SkippedValuesOnlyNeedToBeWellFormed) {
    // Huge numbers, lone surrogate escapes and stray bytes are fine in values nobody reads.
    auto r = base::json::read<Outer>("{\"zz\":[1e999,\"\\ud800\",\"\\udc00x\",\"\xff\"],\"a\":\"x\",\"b\":1}");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->a, "x");
    auto bad = base::json::read<Outer>("{\"zz\":\"\\u12\"}");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "invalid escape at line 1 column 13");
}

TEST(JsonReader, LooseFieldOfAnotherTypeReadsAsAbsent) {
    // First the values that do fit, to show that a loose field is really read and not just
    // ignored. The values differ from the defaults for that reason.
    auto given = base::json::read<Lenient>(R"({"id":"a","flag":false,"label":"x","count":3})");
    ASSERT_TRUE(given.ok()) << given.error().message();
    EXPECT_FALSE(given->flag);
    EXPECT_EQ(given->label, "x");
    EXPECT_EQ(given->count, 3u);

    // Wrong types, null for a plain member, an integer out of range, a nested
    // record that does not fit: each keeps the member's initialiser.
    auto wrong = base::json::read<Lenient>(
        R"({"flag":"no","label":{"deep":[1,{"x":null}]},"count":-1,"items":{"name":"n"},"id":"b"})");
    // `id` comes last in the text, so it is reached only if the reader skipped each misfit to its
    // exact end, the nested object in `label` included.
    ASSERT_TRUE(wrong.ok()) << wrong.error().message();
    EXPECT_EQ(wrong->id, "b");
    EXPECT_TRUE(wrong->flag);
    EXPECT_EQ(wrong->label, "none");
    EXPECT_FALSE(wrong->count.has_value());
    EXPECT_TRUE(wrong->items.empty());
    auto null_flag = base::json::read<Lenient>(R"({"id":"c","flag":null,"count":null})");
    ASSERT_TRUE(null_flag.ok()) << null_flag.error().message();
    EXPECT_TRUE(null_flag->flag);
    EXPECT_FALSE(null_flag->count.has_value());

    // The array form reads loose values the same way.
    auto array = base::json::read<Lenient>(R"(["d", 5, "y"])");
    // By position "d" is `id`, 5 is a misfit for `flag`, and "y" is `label`. The misfit uses up
    // its place, so `label` does not slip forward onto the 5.
    ASSERT_TRUE(array.ok()) << array.error().message();
    EXPECT_TRUE(array->flag);
    EXPECT_EQ(array->label, "y");

    // A required field stays required, and a skipped value must still be JSON.
    EXPECT_EQ(base::json::read<Lenient>(R"({"flag":false})").error().message(), "missing field `id` at line 1 column 14");
    EXPECT_FALSE(base::json::read<Lenient>(R"({"id":5})").ok());
    // Being loose covers the type of a value, not its syntax. The comma in [1,} promises another
    // element, and the brace at column 22 is none.
    auto malformed = base::json::read<Lenient>(R"({"id":"e","label":[1,}])");
    ASSERT_FALSE(malformed.ok());
    EXPECT_EQ(malformed.error().message(), "expected value at line 1 column 22");
}

TEST(JsonReader, FittingListLeavesOutTheElementsThatDoNotFit) {
    auto r = base::json::read<Lenient>(
        R"({"id":"a","items":["x",{"name":"p"},{"n":2},{"name":"q","n":"3"},{"name":"r","n":4},null,[]]})");
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Of the seven elements two fit. The string, the null and the empty array are no `Inner`,
    // {"n":2} lacks the required name, and "q" fails because `n` is `opt` there, not `loose`, so
    // its string value counts as an error of that element.
    ASSERT_EQ(r->items.size(), 2u);
    EXPECT_EQ(r->items[0].name, "p");
    EXPECT_EQ(r->items[0].n, 7u);
    EXPECT_EQ(r->items[1].name, "r");
    EXPECT_EQ(r->items[1].n, 4u);
    EXPECT_EQ(base::json::write_pretty(r->items),
              "[\n  {\n    \"name\": \"p\",\n    \"n\": 7\n  },\n  {\n    \"name\": \"r\",\n    \"n\": 4\n  }\n]");
    // An element that is not even JSON cannot be left out, so the bad literal fails the whole
    // document.
    EXPECT_FALSE(base::json::read<Lenient>(R"({"id":"a","items":[{"name":"p"},tru]})").ok());
}

TEST(JsonReader, ReadFittingTellsADocumentOfAnotherShapeFromNoJson) {
    auto fits = base::json::read_fitting<Inner>(R"({"name":"a"})");
    ASSERT_TRUE(fits.ok()) << fits.error().message();
    // There are two layers to look through: the outer result says whether the text was JSON, the
    // optional inside it whether that JSON had the shape of `Inner`.
    ASSERT_TRUE(fits->has_value());
    EXPECT_EQ((*fits)->name, "a");
    // Well-formed texts that are no `Inner`: a first element of the wrong type, a bare number, a
    // missing name and a repeated key. Even the repeated key counts as another shape, not as
    // broken JSON.
    for (const char* other : {R"([1,2])", "42", R"({"n":1})", R"({"name":"a","name":"b"})"}) {
        auto read = base::json::read_fitting<Inner>(other);
        ASSERT_TRUE(read.ok()) << other << ": " << read.error().message();
        EXPECT_FALSE(read->has_value()) << other;
    }
    // These are not complete JSON documents. The second starts with a fitting object, but the
    // characters after it spoil the text as a whole.
    for (const char* broken : {"<html>", R"({"name":"a"} x)", R"({"name":)", ""}) {
        EXPECT_FALSE(base::json::read_fitting<Inner>(broken).ok()) << broken;
    }
}

TEST(JsonReader, TextEnumsAndNarrowIntegers) {
    // 4294967296 is 2^32, one more than a u32 holds, so it is an invalid value and not an invalid
    // type. A "-0" is taken as the floating point number -0.0 and is refused by its type.
    const ErrorCase cases[] = {
        {"{\"kind\":\"Classic\"}", "unknown variant `Classic`, expected `interlude` or `classic` at line 1 column 17"},
        {"{\"kind\":\"classic\",\"small\":4294967296}",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 36"},
        {"{\"kind\":\"classic\",\"small\":-0}", "invalid type: floating point `-0.0`, expected u32 at line 1 column 28"},
    };
    for (const auto& c : cases) {
        auto r = base::json::read<WithKind>(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
    auto ok = base::json::read<WithKind>("{\"kind\":\"classic\",\"small\":4294967295}");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->kind, Kind::Classic);
    EXPECT_EQ(ok->small, 4294967295u);
}

TEST(JsonReader, TextEnumsAlsoReadAsAOneKeyObjectWithNull) {
    struct EnumCase {
        std::string text;
        // This member also selects the branch in the loop below: when it is set, `error` is not
        // looked at.
        std::optional<Kind> kind;  // empty: fails with `error`
        std::string error;
    };
    // The object form needs exactly one key, which names the variant, and null as its value. A
    // second key fails at the comma after the null, reported as column 23, the end of that null.
    const EnumCase cases[] = {
        {R"({"kind":"interlude"})", Kind::Interlude, ""},
        {R"({"kind":"classic"})", Kind::Classic, ""},
        {R"({"kind":{"interlude":null}})", Kind::Interlude, ""},
        {R"({"kind": { "classic" : null } })", Kind::Classic, ""},
        {R"({"kind":{"Classic":null}})", std::nullopt,
         "unknown variant `Classic`, expected `interlude` or `classic` at line 1 column 18"},
        {R"({"kind":"il"})", std::nullopt, "unknown variant `il`, expected `interlude` or `classic` at line 1 column 12"},
        {R"({"kind":{"":null}})", std::nullopt, "unknown variant ``, expected `interlude` or `classic` at line 1 column 11"},
        {R"({"kind":{5:null}})", std::nullopt, "invalid type: integer `5`, expected variant identifier at line 1 column 10"},
        {R"({"kind":{true:null}})", std::nullopt,
         "invalid type: boolean `true`, expected variant identifier at line 1 column 13"},
        {R"({"kind":{null:null}})", std::nullopt, "invalid type: null, expected variant identifier at line 1 column 13"},
        {R"({"kind":{["classic"]:null}})", std::nullopt, "invalid type: sequence, expected variant identifier at line 1 column 9"},
        {R"({"kind":{}})", std::nullopt, "expected value at line 1 column 10"},
        {R"({"kind":{"classic":{}}})", std::nullopt, "invalid type: map, expected unit at line 1 column 19"},
        {R"({"kind":{"classic":1}})", std::nullopt, "invalid type: integer `1`, expected unit at line 1 column 20"},
        {R"({"kind":{"classic"}})", std::nullopt, "expected `:` at line 1 column 19"},
        {R"({"kind":{"classic":null,"interlude":null}})", std::nullopt, "expected value at line 1 column 23"},
        {R"({"kind":{"classic":null)", std::nullopt, "EOF while parsing an object at line 1 column 23"},
        {R"({"kind":5})", std::nullopt, "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"kind":null})", std::nullopt, "invalid type: null, expected a string at line 1 column 12"},
    };
    for (const auto& c : cases) {
        auto r = base::json::read<WithKind>(c.text);
        if (c.kind) {
            ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
            EXPECT_EQ(r->kind, *c.kind) << c.text;
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error().message(), c.error) << c.text;
        }
    }
    // The object form is only read, never written.
    EXPECT_EQ(base::json::write_pretty(WithKind{Kind::Classic, 0}), "{\n  \"kind\": \"classic\",\n  \"small\": 0\n}");
}

TEST(JsonReader, RecursionIsBounded) {
    // Without a limit, nesting this deep could use up the call stack. The test looks only for the
    // phrase, so it does not depend on the depth at which the reader gives up.
    std::string deep(100000, '[');
    auto r = base::json::parse(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonReader, ControlCharactersAndInvalidUtf8InStrings) {
    auto r1 = base::json::parse("\"a\x01\"");
    ASSERT_FALSE(r1.ok());
    EXPECT_EQ(r1.error().message(), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3");
    auto r2 = base::json::parse("\"a\xFF\"");
    ASSERT_FALSE(r2.ok());
    // `rfind` with position 0 can match only at the start, so this is a prefix test that leaves
    // the reported position open.
    EXPECT_EQ(r2.error().message().rfind("invalid unicode code point", 0), 0u);
}

TEST(JsonWriter, QuotedTextIsSpelledAsTheValueWriterSpellsIt) {
    // The NUL text needs its explicit length of 6, since a plain literal would end at the NUL. The
    // others cover a stray byte, a sequence cut short, an encoded surrogate and a character of
    // four bytes.
    const std::string texts[] = {
        "", "plain", "Привет, мир", "\"quoted\" \\ slash /", "\b\f\n\r\t", "\x01\x1f\x7f",
        std::string("nul\0in", 6), "bad\xff", "cut\xe2\x82", "\xed\xa0\x80 surrogate", "emoji \xf0\x9f\x98\x80",
    };
    for (const auto& text : texts) {
        std::string quoted = "prefix:";
        base::json::append_quoted(quoted, text);
        // The prefix shows that `append_quoted` adds to the string and leaves what is already in
        // it alone.
        EXPECT_EQ(quoted, "prefix:" + base::json::write_compact(base::json::Value(text))) << text;
    }
}

// A TOML basic string takes the same escapes, but never a raw DEL.
TEST(JsonWriter, QuotedTextWithDeleteEscapedDiffersInDeleteAlone) {
    // The last literal of the third-from-last kind of text is split before "b", because "b" is a
    // hex digit and would otherwise become part of the \x7f escape.
    const std::string texts[] = {"", "plain é", "\x7f", "a\x01\x1f\x7f\x7f" "b", "\"q\" \\ \b\f\n\r\t"};
    for (const auto& text : texts) {
        std::string kept;
        base::json::append_quoted(kept, text);
        std::string expected;
        // The expected text is built from the default output by replacing raw DEL bytes alone, so
        // a difference in some other escape would show up.
        for (const char c : kept) expected += c == '\x7f' ? std::string("\\u007f") : std::string(1, c);
        std::string escaped;
        base::json::append_quoted(escaped, text, base::json::RawDelete::Escaped);
        EXPECT_EQ(escaped, expected) << text;
    }
    std::string del;
    base::json::append_quoted(del, "\x7f", base::json::RawDelete::Escaped);
    EXPECT_EQ(del, R"("\u007f")");
}

TEST(JsonWriter, PrettyInDeclarationOrder) {
    Outer o;
    // The quote, backslash, newline and control byte must come out escaped, while the slash and
    // the non-ASCII letter stay as they are.
    o.a = "q\"\\\n\x01/é";
    o.b = 5;
    o.list = {};
    o.inner.name = "n";
    EXPECT_EQ(base::json::write_pretty(o),
              "{\n"
              "  \"a\": \"q\\\"\\\\\\n\\u0001/é\",\n"
              "  \"b\": 5,\n"
              "  \"c\": false,\n"
              "  \"list\": [],\n"
              "  \"o\": null,\n"
              "  \"inner\": {\n"
              "    \"name\": \"n\",\n"
              "    \"n\": 7\n"
              "  }\n"
              "}");
    // Reading the output back checks that the escapes mean the same to the reader as to the
    // writer.
    auto back = base::json::read<Outer>(base::json::write_pretty(o));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->a, o.a);
}

}  // namespace vesnor::jsontest
