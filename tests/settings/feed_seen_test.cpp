/*
 * Checks the store of seen feed entries: how markers are filtered, what bytes a save leaves on
 * disk, and what a load makes of a damaged or absent file. Payloads on their way out and stored
 * files on their way in meet the same marker rule, so the cases of MarkerFilter explain the
 * sections the later tests expect. The tests that reach the disk work below a TempDir of their
 * own, and the last one points APPDATA there because it calls the functions that take no path.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/json.hpp"
#include "support/test_files.hpp"
#include "settings/feed_seen.hpp"

using namespace vesnor;
namespace fs = std::filesystem;

namespace {

using vesnor::testing::read_file_text;
using vesnor::testing::ScopedEnv;
using vesnor::testing::TempDir;
using vesnor::testing::write_file_text;

// A text that fails to parse marks the running test as failed but lets it go on with a default
// Value, so the remaining cases still run.
base::json::Value parse(const std::string& text) {
    auto v = base::json::parse(text);
    EXPECT_TRUE(v) << v.error().chain();
    return v ? *v : base::json::Value();
}

// The bytes of a store without markers: three sections in ascending order, two-space indents and
// no newline after the last brace.
const std::string kEmptyFile =
    "{\n"
    "  \"changelog\": {},\n"
    "  \"mods\": {},\n"
    "  \"news\": {}\n"
    "}";

}  // namespace

TEST(FeedSeen, MarkerFilter) {
    struct Case {
        const char* value;
        bool kept;
    } cases[] = {
        {"true", true},  {"\"x\"", true},  {"\" \"", true}, {"2", true},     {"-7", true},
        {"1", true},     {"18446744073709551615", true},     {"false", false}, {"null", false},
        {"0", false},    {"-0", false},     {"\"\"", false}, {"1.5", false},  {"1.0", false},
        {"1e2", false},  {"[1]", false},    {"{}", false},   {"{\"a\": 1}", false},
    };
    for (const auto& c : cases) {
        base::json::Value section = parse(std::string("{\"k\": ") + c.value + "}");
        base::json::Value out = settings::next_seen_marker(section);
        if (c.kept) EXPECT_EQ(out, parse("{\"k\": 1}")) << c.value;
        else EXPECT_EQ(out, base::json::Value::object()) << c.value;
    }
    EXPECT_EQ(settings::next_seen_marker(parse("[1, 2]")), base::json::Value::object());
    EXPECT_EQ(settings::next_seen_marker(parse("\"news\"")), base::json::Value::object());
}

TEST(FeedSeen, SavedFileHasTheExactForm) {
    TempDir tmp;
    fs::path file = settings::feed_seen_path_under(tmp.path());
    EXPECT_EQ(file, tmp.path() / "VesnorLauncher" / "feed_seen.json");

    // Of the news keys, a, c and e survive the filter. The section "extra" is dropped, and the two
    // sections the payload lacks are still written, as empty objects.
    base::json::Value payload = parse(R"({
        "news": {"a": true, "b": false, "c": "x", "d": "", "e": 2, "f": 0, "g": 1.5, "h": null},
        "extra": {"z": 1}
    })");
    ASSERT_TRUE(settings::save_feed_seen_to(payload, file));
    EXPECT_EQ(read_file_text(file),
              "{\n"
              "  \"changelog\": {},\n"
              "  \"mods\": {},\n"
              "  \"news\": {\n"
              "    \"a\": 1,\n"
              "    \"c\": 1,\n"
              "    \"e\": 1\n"
              "  }\n"
              "}");

    // Keys in ascending byte order, whatever order the page sent.
    payload = parse(R"({"mods": {"é": 1, "b": 1, "B": 1, "a10": 1, "a2": 1}, "changelog": {"v1.2": "seen"}})");
    // This save replaces the file instead of merging into it: the news markers of the first save
    // are gone. Byte order puts B (0x42) before a (0x61), a10 before a2 because 1 sorts before 2,
    // and é last because its UTF-8 form starts with 0xC3.
    ASSERT_TRUE(settings::save_feed_seen_to(payload, file));
    EXPECT_EQ(read_file_text(file),
              "{\n"
              "  \"changelog\": {\n"
              "    \"v1.2\": 1\n"
              "  },\n"
              "  \"mods\": {\n"
              "    \"B\": 1,\n"
              "    \"a10\": 1,\n"
              "    \"a2\": 1,\n"
              "    \"b\": 1,\n"
              "    \"é\": 1\n"
              "  },\n"
              "  \"news\": {}\n"
              "}");
    const std::string first = read_file_text(file);
    ASSERT_TRUE(settings::save_feed_seen_to(payload, file));
    EXPECT_EQ(read_file_text(file), first);  // the same markers give the same bytes
}

TEST(FeedSeen, PayloadsThatAreNotObjectsStoreEmptySections) {
    const char* payloads[] = {"[]", "null", "\"news\"", "{}", "{\"news\": [1], \"mods\": 5, \"changelog\": null}"};
    for (const char* p : payloads) {
        TempDir tmp;
        fs::path file = settings::feed_seen_path_under(tmp.path());
        ASSERT_TRUE(settings::save_feed_seen_to(parse(p), file)) << p;
        EXPECT_EQ(read_file_text(file), kEmptyFile) << p;
    }
}

TEST(FeedSeen, LoadCleansTheStoredFile) {
    // Sections are cleaned one by one, but a text that does not parse loses everything: in "cut
    // off" the marker n1 stands complete before the break and is still not recovered.
    struct Case {
        const char* name;
        std::string stored;
        std::string expected;
    } cases[] = {
        {"mods not an object", R"({"news": {"n1": 1}, "changelog": {"c1": 1}, "mods": [1, 2]})",
         R"({"news": {"n1": 1}, "changelog": {"c1": 1}, "mods": {}})"},
        {"string marker", R"({"news": {"n1": "yes", "n2": 0}, "extra": {"x": 1}})",
         R"({"news": {"n1": 1}, "changelog": {}, "mods": {}})"},
        {"cut off", R"({"news": {"n1": 1}, "changelog": {"c)", R"({"news": {}, "changelog": {}, "mods": {}})"},
        {"not an object", "[1, 2, 3]", R"({"news": {}, "changelog": {}, "mods": {}})"},
        {"empty file", "", R"({"news": {}, "changelog": {}, "mods": {}})"},
        {"not UTF-8", "{\"news\": {\"\xFF\": 1}}", R"({"news": {}, "changelog": {}, "mods": {}})"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        fs::path file = settings::feed_seen_path_under(tmp.path());
        write_file_text(file, c.stored);
        EXPECT_EQ(settings::load_feed_seen_from(file), parse(c.expected)) << c.name;
        EXPECT_EQ(read_file_text(file), c.stored) << c.name;  // loading never rewrites
    }

    const base::json::Value empty = parse(R"({"news": {}, "changelog": {}, "mods": {}})");
    TempDir tmp;
    EXPECT_EQ(settings::load_feed_seen_from(settings::feed_seen_path_under(tmp.path())), empty);  // no file
    EXPECT_EQ(settings::load_feed_seen_from(std::nullopt), empty);
    fs::create_directories(settings::feed_seen_path_under(tmp.path()));  // a folder in place of the file
    EXPECT_EQ(settings::load_feed_seen_from(settings::feed_seen_path_under(tmp.path())), empty);
}

TEST(FeedSeen, SaveFailures) {
    auto st = settings::save_feed_seen_to(parse("{}"), std::nullopt);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "Не удалось определить путь для feed_seen.json");

    TempDir tmp;
    // A plain file already holds the name of the parent folder, so the save cannot get as far as
    // feed_seen.json.
    write_file_text(tmp.path() / "VesnorLauncher", "a file, not a folder");
    st = settings::save_feed_seen_to(parse("{}"), settings::feed_seen_path_under(tmp.path()));
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("(os error "), std::string::npos) << st.error().message();

    TempDir tmp2;
    // Here the parent folder exists and the target itself is the obstacle. Just the "(os error "
    // part is checked, because the code and the wording depend on the platform.
    fs::create_directories(settings::feed_seen_path_under(tmp2.path()));  // a folder in place of the file
    st = settings::save_feed_seen_to(parse("{}"), settings::feed_seen_path_under(tmp2.path()));
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("(os error "), std::string::npos) << st.error().message();
}

TEST(FeedSeen, DefaultLocationFollowsAppData) {
    TempDir tmp;
    ScopedEnv appdata("APPDATA", tmp.path().string());
    ASSERT_TRUE(settings::feed_seen_path());
    EXPECT_EQ(*settings::feed_seen_path(), tmp.path() / "VesnorLauncher" / "feed_seen.json");

    ASSERT_TRUE(settings::save_feed_seen(parse(R"({"news": {"n": true}})")));
    EXPECT_EQ(settings::load_feed_seen(), parse(R"({"news": {"n": 1}, "changelog": {}, "mods": {}})"));
    // A cut-off file loads empty and the next save rewrites it whole.
    write_file_text(*settings::feed_seen_path(), "{\"news\": {\"n\"");
    EXPECT_EQ(settings::load_feed_seen(), parse(R"({"news": {}, "changelog": {}, "mods": {}})"));
    ASSERT_TRUE(settings::save_feed_seen(parse(R"({"mods": {"m": 1}})")));
    EXPECT_EQ(settings::load_feed_seen(), parse(R"({"news": {}, "changelog": {}, "mods": {"m": 1}})"));
}
