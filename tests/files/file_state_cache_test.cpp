#include "files/file_state_cache.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "base/json.hpp"
#include "base/text.hpp"
#include "support/faulty_file_ops.hpp"
#include "support/test_files.hpp"
#include "files/client_folder.hpp"

namespace vesnor::files {
namespace {

using vesnor::testing::read_file_text;
using vesnor::testing::ScopedEnv;
using vesnor::testing::TempDir;
using vesnor::testing::write_file_text;
namespace fs = std::filesystem;

constexpr std::uint64_t kNow = 1'700'000'000;

FileStateMap sample_map() {
    FileStateMap map;
    map.insert_or_assign("system/qx.exe", CachedFileState{10, 1'600'000'000, std::string(64, 'a'), kNow});
    return map;
}

TEST(FileStateCacheTest, PathFollowsLocalThenRoamingFolder) {
    ScopedEnv env;
    env.set("LOCALAPPDATA", "/tmp/local-x");
    env.set("APPDATA", "/tmp/roaming-x");
    EXPECT_EQ(file_state_cache_path(settings::ClientKind::Interlude),
              fs::path("/tmp/local-x/VesnorLauncher/file_state_cache_interlude.json"));
    env.set("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(file_state_cache_path(settings::ClientKind::Classic),
              fs::path("/tmp/roaming-x/VesnorLauncher/file_state_cache_classic.json"));
}

TEST(FileStateCacheTest, WritesPrettyJsonInFieldOrder) {
    EXPECT_EQ(write_file_state_cache({}), "{\n  \"entries\": {}\n}");
    EXPECT_EQ(write_file_state_cache(sample_map()),
              "{\n"
              "  \"entries\": {\n"
              "    \"system/qx.exe\": {\n"
              "      \"size\": 10,\n"
              "      \"modified_unix_sec\": 1600000000,\n"
              "      \"sha256\": \"" +
                  std::string(64, 'a') +
                  "\",\n"
                  "      \"last_seen_unix_sec\": 1700000000\n"
                  "    }\n"
                  "  }\n"
                  "}");
    EXPECT_EQ(parse_file_state_cache(write_file_state_cache(sample_map())), sample_map());
}

// The cache as the general pretty JSON writer lays it out, keys in byte order.
std::string written_as_json_value(const FileStateMap& map) {
    std::map<std::string, CachedFileState> sorted;
    for (const FileStateEntry& entry : map) sorted.emplace(entry.path, entry.state());
    base::json::OrderedValue entries = base::json::OrderedValue::object();
    for (const auto& [path, state] : sorted) entries[path] = base::json::detail::to_ordered(state);
    base::json::OrderedValue root = base::json::OrderedValue::object();
    root["entries"] = std::move(entries);
    return root.dump(2, ' ', false, base::json::OrderedValue::error_handler_t::replace);
}

TEST(FileStateCacheTest, WrittenTextMatchesTheGeneralJsonWriter) {
    FileStateMap map;
    const std::string paths[] = {
        "system/qx.exe", "Система/файл.ini", "a\\b\"c", "tab\tnl\ncr\rbell\x07" "del\x7f" "\x1f",
        "bad\xff\xfe-bytes", "cut\xd0", "z", "",
    };
    std::uint64_t n = 0;
    for (const auto& path : paths) {
        ++n;
        map.insert_or_assign(path,
                             CachedFileState{n * 1000, 1'600'000'000 + n, n % 2 ? std::string(64, 'f') : "bad\xc3", kNow + n});
    }
    EXPECT_EQ(write_file_state_cache(map), written_as_json_value(map));
    EXPECT_EQ(write_file_state_cache({}), written_as_json_value({}));
}

TEST(FileStateCacheTest, ReadingRules) {
    const std::string good = R"({"entries": {"a": {"size": 1, "modified_unix_sec": 2, "sha256": "x", "last_seen_unix_sec": 3}}})";
    const FileStateMap one{{"a", CachedFileState{1, 2, "x", 3}}};
    EXPECT_EQ(parse_file_state_cache(good), one);
    // Array forms, unknown keys, a repeated path (the later wins), trailing white space.
    EXPECT_EQ(parse_file_state_cache(R"([{"a": [1, 2, "x", 3]}])"), one);
    EXPECT_EQ(parse_file_state_cache(R"({"v": [1], "entries": {"a": {"size": 1, "modified_unix_sec": 2, "sha256": "x",
              "last_seen_unix_sec": 3, "more": {"n": null}}}}  )"
                                     "\n"),
              one);
    EXPECT_EQ(parse_file_state_cache(R"({"entries": {"a": [9, 9, "y", 9], "a": [1, 2, "x", 3]}})"), one);
    EXPECT_EQ(parse_file_state_cache(R"({"entries": {"b": [0, 0, "", 18446744073709551615]}})").at("b").last_seen_unix_sec,
              18446744073709551615ULL);

    // Anything malformed gives an empty cache.
    const char* bad[] = {
        "",
        "{}",
        R"({"entries": {"a": [-1, 2, "x", 3]}})",
        R"({"entries": {"a": [1.5, 2, "x", 3]}})",
        R"({"entries": {"a": ["1", 2, "x", 3]}})",
        R"({"entries": {"a": [1, 2, "x", 18446744073709551616]}})",
        R"({"entries": {"a": {"size": 1, "modified_unix_sec": 2, "sha256": "x"}}})",
        R"({"entries": {"a": {"size": 1, "size": 1, "modified_unix_sec": 2, "sha256": "x", "last_seen_unix_sec": 3}}})",
        R"({"entries": {}} x)",
        "{\"entries\": {\"\xff\": [1, 2, \"x\", 3]}}",
    };
    for (const char* text : bad) EXPECT_TRUE(parse_file_state_cache(text).empty()) << text;
}

// What the general JSON reader makes of a cache text: the map, or empty when it refuses it.
FileStateMap read_as_general_json(std::string_view text) {
    if (!base::text::is_valid_utf8(text)) return {};
    auto cache = base::json::read<FileStateCache>(text);
    return cache ? FileStateMap(cache->entries) : FileStateMap{};
}

// A text the written-layout reader takes whole but for one edit: text that is
// not UTF-8, in a path, a digest or between them, refuses the cache as the
// general reader does; text that is UTF-8 is kept.
TEST(FileStateCacheTest, WrittenLayoutRefusesTextThatIsNotUtf8) {
    const FileStateMap map{{"system/qx.exe", CachedFileState{1, 2, std::string(64, 'f'), kNow}},
                           {"Система/файл.ini", CachedFileState{3, 4, "", kNow}}};
    const std::string written = write_file_state_cache(map);
    ASSERT_EQ(parse_file_state_cache(written), map);
    const std::pair<std::string, std::string> edits[] = {
        {"qx.exe\"", "qx.exe\xd0\""},
        {"файл", "\xd1\x84\xd0"},
        {"\"sha256\": \"ffff", "\"sha256\": \"\xe2\x82" "ffff"},
        {"\"sha256\": \"\"", "\"sha256\": \"\xed\xa0\x80\""},
        {"\n    },\n", "\n    }\xff,\n"},
        {"\"size\": 1,", "\"size\": 1\xc3\xa9,"},
    };
    for (const auto& [from, to] : edits) {
        std::string text = written;
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        EXPECT_TRUE(parse_file_state_cache(text).empty()) << to;
    }
    std::string text = written;
    text.replace(text.find("\"sha256\": \"\""), 12, "\"sha256\": \"ж\"");
    FileStateMap expected = map;
    expected.insert_or_assign("Система/файл.ini", CachedFileState{3, 4, "ж", kNow});
    EXPECT_EQ(parse_file_state_cache(text), expected);
}

// The cache is read by a reader of the written layout first; whatever it is
// given, written or edited, the map must be the one the general reader gives.
TEST(FileStateCacheTest, WrittenLayoutReadsAsTheGeneralReaderReadsIt) {
    FileStateMap map;
    const std::string paths[] = {"system/qx.exe", "Система/файл.ini", "a\\b\"c", "tab\tnl", "del\x7f", "z", ""};
    std::uint64_t n = 0;
    for (const auto& path : paths) {
        ++n;
        map.insert_or_assign(path, CachedFileState{n * 1000, 1'600'000'000 + n, n % 2 ? std::string(64, 'f') : "",
                                                   n == 3 ? 0 : kNow + n});
    }
    const std::string written = write_file_state_cache(map);
    ASSERT_EQ(parse_file_state_cache(written), map);
    ASSERT_EQ(parse_file_state_cache(write_file_state_cache({})), FileStateMap{});

    // Edits of the written text: one changed byte sequence each.
    const std::pair<std::string, std::string> edits[] = {
        {"\"size\": 1000", "\"size\": 01000"},
        {"\"size\": 1000", "\"size\": -1000"},
        {"\"size\": 1000", "\"size\": 1000.0"},
        {"\"size\": 1000", "\"size\": 1e3"},
        {"\"size\": 1000", "\"size\": 18446744073709551615"},
        {"\"size\": 1000", "\"size\": 18446744073709551616"},
        {"\"size\": 1000", "\"size\":1000"},
        {"\"size\": 1000", "\"size\": \"1000\""},
        {"\"size\": 1000,", "\"size\": 1000, \"size\": 1,"},
        {"\"size\": 1000,", "\"more\": 5, \"size\": 1000,"},
        {"\"last_seen_unix_sec\": 0", "\"last_seen_unix_sec\": 00"},
        {"\"system/qx.exe\"", "\"system\\/qx.exe\""},
        {"\"system/qx.exe\"", "\"z\""},
        {"\"system/qx.exe\"", "\"sys\ttem\""},
        {"\"system/qx.exe\"", "\"sys\xfftem\""},
        {"\n  }\n}", "\n  }\n}\n"},
        {"\n  }\n}", "\n  }\n} x"},
        {"\n  }\n}", "\n  },\n}"},
        {"\n    },\n", "\n    }\n"},
        {"{\n  \"entries\"", "{\"entries\""},
    };
    // A file is streamed through the same reader: the same map again (a clock
    // at 1 prunes nothing).
    TempDir dir;
    const fs::path file = dir.path() / "cache.json";
    for (const auto& [from, to] : edits) {
        std::string text = written;
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        EXPECT_EQ(parse_file_state_cache(text), read_as_general_json(text)) << to;
        write_file_text(file, text);
        EXPECT_EQ(load_file_state_cache(file, 1), read_as_general_json(text)) << to;
    }
    // Cut anywhere: never a part of the map.
    for (std::size_t length = 0; length < written.size(); length += 7) {
        const std::string cut = written.substr(0, length);
        EXPECT_EQ(parse_file_state_cache(cut), read_as_general_json(cut)) << length;
    }
}

TEST(FileStateCacheTest, PruneDropsEntriesOlderThanSixtyDays) {
    FileStateMap map{{"old", CachedFileState{1, 1, "x", kNow - kFileStateRetentionSecs - 1}},
                     {"edge", CachedFileState{1, 1, "x", kNow - kFileStateRetentionSecs}},
                     {"new", CachedFileState{1, 1, "x", kNow}}};
    EXPECT_TRUE(prune_file_state_cache(map, kNow));
    EXPECT_EQ(map.count("old"), 0u);
    EXPECT_EQ(map.count("edge"), 1u);
    EXPECT_EQ(map.count("new"), 1u);

    // Early clocks cut off at 0: nothing goes.
    FileStateMap early{{"zero", CachedFileState{1, 1, "x", 0}}};
    EXPECT_FALSE(prune_file_state_cache(early, 1000));
    EXPECT_EQ(early.size(), 1u);
}

TEST(FileStateCacheTest, StoreTakeAndFind) {
    FileStateMap map;
    shared::FileEntry entry;
    entry.path = "Data\\Maps.bin";
    entry.size = 42;
    store_cached_file_state(map, entry, 7, "digest", kNow);
    ASSERT_TRUE(find_cached_file_state(map, "Data\\Maps.bin"));
    EXPECT_EQ(find_cached_file_state(map, "Data\\Maps.bin")->state(), (CachedFileState{42, 7, "digest", kNow}));
    // Keys are the manifest text byte for byte.
    EXPECT_FALSE(find_cached_file_state(map, "data\\maps.bin"));
    EXPECT_FALSE(find_cached_file_state(map, "Data/Maps.bin"));
    EXPECT_TRUE(take_cached_file_state(map, "Data\\Maps.bin"));
    EXPECT_FALSE(take_cached_file_state(map, "never stored"));
    EXPECT_TRUE(map.empty());
}

// Digests of 64 lower-case hex digits are kept as their bytes; every other
// text as it is, so each reads back and compares as the text stored.
TEST(FileStateCacheTest, TableKeepsLowerCaseHexDigestsAsBytes) {
    const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string digest;
        bool packed;
    } cases[] = {
        {hex, true},
        {std::string(64, 'f'), true},
        {std::string(64, '0'), true},
        {upper, false},
        {hex.substr(1), false},
        {hex + "0", false},
        {hex.substr(0, 63) + "g", false},
        {std::string(32, 'a'), false},
        {"", false},
        {"not hex: \"quoted\"", false},
    };
    for (const auto& c : cases) {
        FileStateMap map;
        map.insert_or_assign("f", CachedFileState{1, 2, c.digest, 3});
        const auto entry = map.find("f");
        ASSERT_TRUE(entry) << c.digest;
        EXPECT_EQ(entry->sha256.packed(), c.packed) << c.digest;
        EXPECT_EQ(entry->sha256.stored().size(), c.packed ? c.digest.size() / 2 : c.digest.size()) << c.digest;
        EXPECT_EQ(entry->sha256.text(), c.digest);
        for (const auto& other : cases) EXPECT_EQ(entry->sha256 == other.digest, other.digest == c.digest) << c.digest;
        EXPECT_EQ(parse_file_state_cache(write_file_state_cache(map)), map) << c.digest;
    }
}

// The table against a node map, through stores, replaced digests of another
// length or form, drops, stores again after a drop and growth past what was reserved.
TEST(FileStateCacheTest, TableHoldsWhatANodeMapHolds) {
    FileStateMap table;
    table.reserve(4, 16);
    std::unordered_map<std::string, CachedFileState> model;
    std::uint64_t seed = 12345;
    const auto next = [&](std::uint64_t below) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % below;
    };
    for (std::uint64_t step = 0; step < 5'000; ++step) {
        const std::string path = fmt::format("d{}/f{}.dat", next(7), next(300));
        if (next(4) == 0) {
            EXPECT_EQ(table.erase(path), model.erase(path) > 0) << step;
        } else {
            // Empty, 32 or 64 of one letter: 64 of a to f are kept packed, and
            // 32 of a letter take a packed digest's room.
            const CachedFileState state{step, step * 3, std::string(next(3) * 32, 'a' + static_cast<char>(next(8))),
                                        kNow + step};
            table.insert_or_assign(path, state);
            model.insert_or_assign(path, state);
        }
        if (step % 500 == 0) {
            table.erase_if([&](const FileStateEntry& e) { return e.size % 5 == 0 && model.erase(std::string(e.path)); });
        }
        ASSERT_EQ(table.size(), model.size()) << step;
    }
    EXPECT_EQ(table, FileStateMap(model));
    std::size_t seen = 0;
    for (const FileStateEntry& entry : table) {
        ++seen;
        ASSERT_EQ(model.count(std::string(entry.path)), 1u) << entry.path;
        EXPECT_EQ(entry.state(), model.at(std::string(entry.path))) << entry.path;
    }
    EXPECT_EQ(seen, model.size());
    EXPECT_THROW((void)table.at("never stored"), std::out_of_range);
    // Equal whatever the order; a differing value or a missing entry is not.
    const FileStateMap ab{{"a", CachedFileState{1, 2, "x", 3}}, {"b", CachedFileState{4, 5, "", 6}}};
    EXPECT_EQ(ab, (FileStateMap{{"b", CachedFileState{4, 5, "", 6}}, {"a", CachedFileState{1, 2, "x", 3}}}));
    EXPECT_NE(ab, (FileStateMap{{"b", CachedFileState{4, 5, "y", 6}}, {"a", CachedFileState{1, 2, "x", 3}}}));
    EXPECT_NE(ab, (FileStateMap{{"a", CachedFileState{1, 2, "x", 3}}}));
}

TEST(FileStateCacheTest, SaveAndLoad) {
    TempDir dir;
    const fs::path file = dir.path() / "deep" / "VesnorLauncher" / "file_state_cache_interlude.json";
    FileStateMap map = sample_map();
    map.insert_or_assign("stale", CachedFileState{1, 1, "x", kNow - kFileStateRetentionSecs - 1});
    ASSERT_TRUE(save_file_state_cache(file, map, kNow).ok());
    EXPECT_EQ(map, sample_map());  // pruned before writing
    EXPECT_EQ(read_file_text(file), write_file_state_cache(sample_map()));

    bool intact = false;
    EXPECT_EQ(load_file_state_cache(file, kNow, &intact), sample_map());
    EXPECT_TRUE(intact);
    EXPECT_TRUE(load_file_state_cache(file, kNow + kFileStateRetentionSecs + 1, &intact).empty());
    EXPECT_FALSE(intact);  // pruned
    EXPECT_TRUE(load_file_state_cache(dir.path() / "missing.json", kNow, &intact).empty());
    EXPECT_FALSE(intact);
    write_file_text(file, "{\"entries\": ");
    EXPECT_TRUE(load_file_state_cache(file, kNow, &intact).empty());
    EXPECT_FALSE(intact);
    write_file_text(file, "{\"entries\": {}}");
    EXPECT_TRUE(load_file_state_cache(file, kNow, &intact).empty());
    EXPECT_TRUE(intact);
}

// The load tells how old its oldest entry is, in both readers, so that a
// check prunes again only when an entry may have aged past the retention.
TEST(FileStateCacheTest, LoadTellsWhenAPruneCouldDropAnything) {
    TempDir dir;
    const fs::path file = dir.path() / "cache.json";
    FileStateMap map = sample_map();
    map.insert_or_assign("older", CachedFileState{1, 1, "x", kNow - 100});
    ASSERT_TRUE(save_file_state_cache(file, map, kNow).ok());
    const std::string general = "{\"entries\": {\"older\": {\"size\": 1, \"modified_unix_sec\": 1, "
                                "\"sha256\": \"x\", \"last_seen_unix_sec\": " + std::to_string(kNow - 100) + "}}}";
    for (const bool written_layout : {true, false}) {
        if (!written_layout) write_file_text(file, general);
        std::uint64_t oldest = 0;
        EXPECT_EQ(load_file_state_cache(file, kNow, nullptr, &oldest).count("older"), 1u);
        // Nothing can go in the second of the load; then, with the written
        // layout, nothing until the oldest entry passes the retention. The
        // general reader does not tell its oldest entry: any later prune may drop one.
        EXPECT_FALSE(file_state_cache_may_prune(oldest, kNow));
        EXPECT_EQ(file_state_cache_may_prune(oldest, kNow + 1), !written_layout);
        EXPECT_EQ(file_state_cache_may_prune(oldest, kNow - 100 + kFileStateRetentionSecs), !written_layout);
        EXPECT_TRUE(file_state_cache_may_prune(oldest, kNow - 99 + kFileStateRetentionSecs));
    }
    std::uint64_t oldest = 0;
    EXPECT_TRUE(load_file_state_cache(dir.path() / "missing.json", kNow, nullptr, &oldest).empty());
    EXPECT_FALSE(file_state_cache_may_prune(oldest, kNow));
}

TEST(FileStateCacheTest, LargeCacheLoadsWhole) {
    TempDir dir;
    const fs::path file = dir.path() / "file_state_cache_classic.json";
    FileStateMap map;
    for (std::uint64_t i = 0; i < 20'000; ++i) {
        map.insert_or_assign(fmt::format("system/textures/Ру{:05}.utx", i),
                             CachedFileState{i, i * 3, std::string(64, 'a'), kNow - i});
    }
    ASSERT_TRUE(save_file_state_cache(file, map, kNow).ok());
    bool intact = false;
    EXPECT_EQ(load_file_state_cache(file, kNow, &intact), map);
    EXPECT_TRUE(intact);
    // A folder in the file's place reads as no cache.
    EXPECT_TRUE(load_file_state_cache(dir.path(), kNow, &intact).empty());
    EXPECT_FALSE(intact);
}

TEST(FileStateCacheTest, SaveFailureIsReported) {
    TempDir dir;
    write_file_text(dir.path() / "VesnorLauncher", "a file where the folder should be");
    FileStateMap map = sample_map();
    auto saved = save_file_state_cache(dir.path() / "VesnorLauncher" / "file_state_cache_classic.json", map, kNow);
    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.error().message().find("(os error"), std::string::npos) << saved.error().message();
}

// A save is never seen half done: the old cache stays readable until the new one replaces it whole.
TEST(FileStateCacheTest, AnInterruptedSaveLeavesTheOldCacheReadable) {
    TempDir dir;
    const fs::path file = dir.path() / "file_state_cache_interlude.json";
    FileStateMap old_map = sample_map();
    ASSERT_TRUE(save_file_state_cache(file, old_map, kNow).ok());
    FileStateMap new_map = sample_map();
    for (std::uint64_t i = 0; i < 5'000; ++i) {
        new_map.insert_or_assign(fmt::format("data/{:05}.dat", i), CachedFileState{i, i, std::string(64, 'b'), kNow});
    }

    // Up to its last step the old cache is there as it was; then the new one whole.
    testsupport::FaultyFileOps ops;
    ops.stop_at(1, [&] { EXPECT_EQ(load_file_state_cache(file, kNow), old_map) << "seen mid-save"; });
    FileStateMap saving = new_map;
    EXPECT_TRUE(save_file_state_cache(file, saving, kNow, ops).ok());
    ASSERT_FALSE(ops.log().empty());
    EXPECT_TRUE(ops.log().front().starts_with("rename file_state_cache_interlude.json.")) << ops.log().front();
    EXPECT_EQ(load_file_state_cache(file, kNow), new_map);

    // Interrupted there: the cache stays as it was, and nothing else is left.
    ops.fail_at(2, "Отказано в доступе");
    saving = old_map;
    EXPECT_FALSE(save_file_state_cache(file, saving, kNow, ops).ok());
    EXPECT_EQ(load_file_state_cache(file, kNow), new_map);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A reader that opened the cache keeps reading it whole while the next one is written.
    const fs::path held = dir.path() / "held.json";
    fs::create_hard_link(file, held);
    saving = old_map;
    ASSERT_TRUE(save_file_state_cache(file, saving, kNow).ok());
    EXPECT_EQ(load_file_state_cache(held, kNow), new_map);
    EXPECT_EQ(load_file_state_cache(file, kNow), old_map);
}

TEST(FileStateCacheTest, UnixSecondsOfEarlyClockIsZero) {
    EXPECT_EQ(unix_seconds(base::rt::WallTime(std::chrono::seconds(-5))), 0u);
    EXPECT_EQ(unix_seconds(base::rt::WallTime(std::chrono::milliseconds(1999))), 1u);
}

}  // namespace
}  // namespace vesnor::files
