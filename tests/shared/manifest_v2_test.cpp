/*
 * Pins down how the JSON text of two manifest formats and of the release pointer is read: which
 * documents are accepted, what values they give, and the exact message, line and column for those
 * refused. Most tests are tables whose rows go through a parser one at a time, with file objects
 * wrapped in a fixed header so that columns can be worked out by hand. Other tests fill records
 * directly and check what is derived from them: the digest that counts, the bytes to download, the
 * address of a blob. The last ones convert the second format into the first one's model, where
 * those same rules then apply.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json.hpp"
#include "shared/manifest_v2.hpp"
#include "shared/manifest_v2_read.hpp"

namespace vesnor::shared {
namespace {

// Wraps file objects into a manifest whose header is 38 bytes long, so a
// position inside the first file is 38 plus its offset in the file object.
std::string with_files(const std::string& files) {
    // The header's length is part of the expected columns: for {"path":"a"}, 12 bytes long, the
    // closing brace is at column 38 + 12 = 50. Adding or dropping a byte here shifts the positions
    // expected of the rows built with it. The closing "]}" makes an empty list's document 40 bytes
    // long.
    return R"({"version":"1","base_url":"","files":[)" + files + "]}";
}

// A document that must be refused and the whole message expected for it. The message is compared
// for equality, so a change of wording breaks a row just as a change of position does.
struct ErrorCase {
    std::string doc;
    std::string error;
};

// Runs each row through the first format's parser only; the release pointer and the second format
// have loops of their own below.
void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        auto r = parse_manifest_json(c.doc);
        // A document that is accepted by mistake has no error to compare, so the check has to stop
        // here. ASSERT leaves this helper, not the calling test, and the rows after the failing
        // one are then not run.
        ASSERT_FALSE(r.ok()) << c.doc;
        EXPECT_EQ(r.error().message(), c.error) << c.doc;
    }
}

// Gives each key a value other than its default, so a key that is dropped or stored in the wrong
// field shows up. The size is 2^64 - 1, the largest an unsigned 64-bit field holds, which would be
// rounded if it passed through a double.
TEST(ManifestJson, ReadsEveryKey) {
    const std::string doc = R"({
  "version": "2.4.1",
  "base_url": "https://cdn.example.org/game/",
  "mandatory_update": true,
  "prune_extra_client_files": true,
  "files": [
    {
      "path": "system\\qx.exe",
      "size": 18446744073709551615,
      "sha256": "ab01",
      "compressed": true,
      "compressed_size": 0,
      "url_override": "file:///C:/mirror/qx.exe",
      "blake3": "cd02",
      "cas_chunks": [
        {"hash": "ee", "url": "https://cas.example.org/ee/ee.zst", "zsize": 77},
        {"url": "u2", "hash": "ff"}
      ],
      "force": true,
      "lastUpdateFile": 1700000000
    },
    {"size": 0, "path": "Привет/файл.txt"}
  ]
}
)";
    auto r = parse_manifest_json(doc);
    // The streamed error is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(r.ok()) << r.error().message();
    const Manifest& m = *r;
    EXPECT_EQ(m.version, "2.4.1");
    EXPECT_EQ(m.base_url, "https://cdn.example.org/game/");
    EXPECT_TRUE(m.mandatory_update);
    EXPECT_TRUE(m.prune_extra_client_files);
    ASSERT_EQ(m.files.size(), 2u);

    const FileEntry& f = m.files[0];
    EXPECT_EQ(f.path, "system\\qx.exe");
    EXPECT_EQ(f.size, 18446744073709551615ull);
    EXPECT_EQ(f.sha256, "ab01");
    EXPECT_TRUE(f.compressed);
    // A size of 0 that is written in the document must stay distinct from a missing one, hence the
    // comparison with an optional holding 0 rather than with a plain number.
    EXPECT_EQ(f.compressed_size, std::optional<std::uint64_t>(0));
    EXPECT_EQ(f.url_override, std::optional<std::string>("file:///C:/mirror/qx.exe"));
    EXPECT_EQ(f.blake3, std::optional<std::string>("cd02"));
    ASSERT_EQ(f.cas_chunks.size(), 2u);
    EXPECT_EQ(f.cas_chunks[0], (CasChunk{"ee", "https://cas.example.org/ee/ee.zst", 77}));
    // This chunk lists "url" before "hash" and leaves out "zsize": values go by key, not by
    // position, and the missing size is absent rather than 0.
    EXPECT_EQ(f.cas_chunks[1], (CasChunk{"ff", "u2", std::nullopt}));
    EXPECT_TRUE(f.force);
    EXPECT_EQ(f.lastUpdateFile, std::optional<std::uint64_t>(1700000000));

    // Only the two required keys: everything else takes its default.
    FileEntry bare;
    // The document gives this entry a size of 0, which equals the field's default, so the path is
    // the only field to set. Comparing whole records then checks the defaults of the remaining
    // fields in one go.
    bare.path = "Привет/файл.txt";
    EXPECT_EQ(m.files[1], bare);
    EXPECT_EQ(expected_digest(m.files[1]), "");
    EXPECT_FALSE(uses_blake3(m.files[1]));
}

// Writes a manifest and parses the text again; whole-record equality makes the test cover fields
// that have no check of their own.
TEST(ManifestJson, WrittenManifestReadsBackEqual) {
    Manifest m;
    m.version = "7";
    m.base_url = " https://x/ ";
    m.prune_extra_client_files = true;
    FileEntry a;
    a.path = "a/b.dat";
    a.size = 10;
    a.sha256 = "00ff";
    a.compressed = true;
    a.compressed_size = 4;
    a.url_override = "game/a/b.dat";
    // An empty string here, and the 0 for lastUpdateFile below, are present values. They must not
    // come back as absent, though an empty digest counts for nothing when the digest is chosen.
    a.blake3 = "";
    a.cas_chunks = {CasChunk{"h1", "u1", 3}, CasChunk{"h2", "u2", std::nullopt}};
    a.lastUpdateFile = 0;
    FileEntry b;
    // The quotes and the backslash have to be escaped on writing, or the text would end the string
    // early or not parse.
    b.path = "c \"quoted\"\\d";
    b.force = true;
    m.files = {a, b};

    // The text is kept in a variable because the check for null below looks into it and the
    // failure messages print it.
    std::string text = base::json::write_pretty(m);
    auto back = parse_manifest_json(text);
    ASSERT_TRUE(back.ok()) << back.error().message() << "\n" << text;
    EXPECT_EQ(*back, m);
    // Absent optional values are written as null, which reads back as absent.
    EXPECT_NE(text.find("\"url_override\": null"), std::string::npos) << text;
}

// Documents that look odd but must be read. The file count is checked besides success, so that a
// reader which skipped the list by mistake would not pass on the rows that have entries.
TEST(ManifestJson, AcceptedEdgeDocuments) {
    struct Case {
        std::string doc;
        std::size_t files;
    } cases[] = {
        {R"({"version":"","base_url":"","files":[]})", 0},
        // Optional values given as null are absent.
        {with_files(R"({"path":"a","size":1,"compressed_size":null,"url_override":null,"blake3":null,)"
                    R"("lastUpdateFile":null,"cas_chunks":[{"hash":"h","url":"u","zsize":null}]})"),
         1},
        // Unknown keys are skipped whatever their value, at every level; keys match case-sensitively.
        {R"({"Version":5,"x":{"a":[1,{"b":null}],"c":-1.5e300},"version":"1","base_url":"",)"
         R"("files":[{"path":"a","Path":null,"size":1,"y":[[[]]],"cas_chunks":[{"hash":"h","url":"u","z":{}}]}]})",
         1},
        // Surrounding white space.
        {" \r\n\t" + with_files("") + "\n\r\t ", 0},
        // Records as arrays of their values in declaration order; trailing defaulted values may be left out.
        {R"(["1","",false,true,[["a",1],["b",2,"",true,5,null,"x",[["h","u",1]],true,9]]])", 2},
        // Escaped keys are the same keys.
        {R"({"ver\u0073ion":"1","base_url":"","files":[]})", 0},
    };
    for (const auto& c : cases) {
        auto r = parse_manifest_json(c.doc);
        ASSERT_TRUE(r.ok()) << c.doc << "\n" << r.error().message();
        EXPECT_EQ(r->files.size(), c.files) << c.doc;
    }

    // Reads the array row once more to check where each value lands. For the second file, index 3
    // is compressed (true), 4 the compressed size (5), 5 the address override (null, so absent), 6
    // blake3 ("x"), 8 force and 9 lastUpdateFile. Reordering the fields of the record would change
    // the meaning of such arrays.
    auto arr = parse_manifest_json(R"(["1","",false,true,[["a",1],["b",2,"",true,5,null,"x",[["h","u",1]],true,9]]])");
    ASSERT_TRUE(arr.ok());
    EXPECT_TRUE(arr->prune_extra_client_files);
    EXPECT_EQ(arr->files[0].path, "a");
    EXPECT_FALSE(arr->files[0].compressed);
    const FileEntry& b = arr->files[1];
    EXPECT_EQ(b.compressed_size, std::optional<std::uint64_t>(5));
    EXPECT_FALSE(b.url_override.has_value());
    EXPECT_EQ(b.blake3, std::optional<std::string>("x"));
    EXPECT_EQ(b.cas_chunks, (std::vector<CasChunk>{{"h", "u", 1}}));
    EXPECT_TRUE(b.force);
    EXPECT_EQ(b.lastUpdateFile, std::optional<std::uint64_t>(9));
}

// The column is that of the second key's closing quote. In {"path":"a","size":1,"size":2} that
// quote is byte 27 of the file object, so the error is at 38 + 27 = 65. A null value still counts
// as seen: "blake3" given as null and then as a string is a duplicate.
TEST(ManifestJson, DuplicateKeys) {
    expect_errors({
        {R"({"version":"1","base_url":"","files":[],"version":"2"})", "duplicate field `version` at line 1 column 49"},
        // The error comes with the second key, before its value is read.
        {R"({"files":[],"files":5})", "duplicate field `files` at line 1 column 19"},
        {with_files(R"({"path":"a","size":1,"size":2})"), "duplicate field `size` at line 1 column 65"},
        {with_files(R"({"path":"a","size":1,"blake3":null,"blake3":"x"})"),
         "duplicate field `blake3` at line 1 column 81"},
        {with_files(R"({"path":"a","size":1,"cas_chunks":[{"hash":"h","url":"u","hash":"h"}]})"),
         "duplicate field `hash` at line 1 column 101"},
    });
}

// A missing key is known only once the object ends, so the column is that of its closing brace:
// {"size":1} is 10 bytes long, which gives 38 + 10 = 48. Inner objects end first, so a chunk
// without its hash is reported before the file or the manifest is complete.
TEST(ManifestJson, MissingKeys) {
    expect_errors({
        {"{}", "missing field `version` at line 1 column 2"},
        // Required keys are named in the order version, base_url, files.
        {R"({"files":[]})", "missing field `version` at line 1 column 12"},
        {R"({"version":"1","files":[]})", "missing field `base_url` at line 1 column 26"},
        {R"({"version":"1","base_url":""})", "missing field `files` at line 1 column 29"},
        {R"({"version":"1","base_url":"","mandatory_update":true})", "missing field `files` at line 1 column 53"},
        {with_files("{}"), "missing field `path` at line 1 column 40"},
        {with_files(R"({"size":1})"), "missing field `path` at line 1 column 48"},
        {with_files(R"({"path":"a"})"), "missing field `size` at line 1 column 50"},
        {with_files(R"({"path":"a","size":1,"cas_chunks":[{"url":"u"}]})"),
         "missing field `hash` at line 1 column 84"},
        {with_files(R"({"path":"a","size":1,"cas_chunks":[{"hash":"h"}]})"),
         "missing field `url` at line 1 column 85"},
        // Positions count lines from 1 and bytes within the line.
        {"{\n  \"version\": \"1\",\n  \"base_url\": \"\",\n  \"files\": [\n    {\"path\": \"a\", \"size\": 1},\n"
         "    {\"path\": \"b\"}\n  ]\n}",
         "missing field `size` at line 6 column 17"},
    });
}

// Reading stops at the first bad value, so a wrong type is reported even where required keys are
// still missing, as in {"version":1}. For a scalar the column is its last byte; for a list or a
// map it is the byte before the opening bracket. In {"path":"a","size":null} the value follows 57
// bytes, so null ends at 61, whereas [1] in its place is reported at 57. Keys that merely have a
// default, such as "force" or "cas_chunks", refuse null; only the optional ones take it.
TEST(ManifestJson, WrongTypes) {
    expect_errors({
        {R"({"version":1})", "invalid type: integer `1`, expected a string at line 1 column 12"},
        {R"({"version":"1","base_url":null})", "invalid type: null, expected a string at line 1 column 30"},
        {R"({"version":"1","base_url":"","mandatory_update":null})",
         "invalid type: null, expected a boolean at line 1 column 52"},
        {R"({"version":"1","base_url":"","prune_extra_client_files":"true"})",
         "invalid type: string \"true\", expected a boolean at line 1 column 62"},
        {R"({"version":"1","base_url":"","files":null})", "invalid type: null, expected a sequence at line 1 column 41"},
        // A map is reported where it starts; it is not consumed.
        {R"({"version":"1","base_url":"","files":{}})", "invalid type: map, expected a sequence at line 1 column 37"},
        // Records in other forms than an object or an array.
        {"null", "invalid type: null, expected struct Manifest at line 1 column 4"},
        {"\"m\"", "invalid type: string \"m\", expected struct Manifest at line 1 column 3"},
        {"12", "invalid type: integer `12`, expected struct Manifest at line 1 column 2"},
        {with_files(R"("a.txt")"), "invalid type: string \"a.txt\", expected struct FileEntry at line 1 column 45"},
        {with_files(R"({"path":"a","size":1,"cas_chunks":[7]})"),
         "invalid type: integer `7`, expected struct CasChunk at line 1 column 74"},
        {with_files(R"({"path":"a","size":1,"cas_chunks":[true]})"),
         "invalid type: boolean `true`, expected struct CasChunk at line 1 column 77"},
        // Every value of a file object.
        {with_files(R"({"path":null,"size":1})"), "invalid type: null, expected a string at line 1 column 50"},
        {with_files(R"({"path":"a","size":"12"})"), "invalid type: string \"12\", expected u64 at line 1 column 61"},
        {with_files(R"({"path":"a","size":null})"), "invalid type: null, expected u64 at line 1 column 61"},
        {with_files(R"({"path":"a","size":true})"), "invalid type: boolean `true`, expected u64 at line 1 column 61"},
        {with_files(R"({"path":"a","size":[1]})"), "invalid type: sequence, expected u64 at line 1 column 57"},
        {with_files(R"({"path":"a","size":1,"sha256":null})"),
         "invalid type: null, expected a string at line 1 column 72"},
        {with_files(R"({"path":"a","size":1,"compressed":1})"),
         "invalid type: integer `1`, expected a boolean at line 1 column 73"},
        {with_files(R"({"path":"a","size":1,"compressed_size":"5"})"),
         "invalid type: string \"5\", expected u64 at line 1 column 80"},
        {with_files(R"({"path":"a","size":1,"url_override":5})"),
         "invalid type: integer `5`, expected a string at line 1 column 75"},
        {with_files(R"({"path":"a","size":1,"blake3":false})"),
         "invalid type: boolean `false`, expected a string at line 1 column 73"},
        {with_files(R"({"path":"a","size":1,"cas_chunks":null})"),
         "invalid type: null, expected a sequence at line 1 column 76"},
        {with_files(R"({"path":"a","size":1,"cas_chunks":{}})"),
         "invalid type: map, expected a sequence at line 1 column 72"},
        {with_files(R"({"path":"a","size":1,"force":null})"),
         "invalid type: null, expected a boolean at line 1 column 71"},
        {with_files(R"({"path":"a","size":1,"lastUpdateFile":"1"})"),
         "invalid type: string \"1\", expected u64 at line 1 column 79"},
        {with_files(R"({"path":"a","size":1,"cas_chunks":[{"hash":1}]})"),
         "invalid type: integer `1`, expected a string at line 1 column 82"},
        {with_files(R"({"path":"a","size":1,"cas_chunks":[{"hash":"h","url":"u","zsize":"9"}]})"),
         "invalid type: string \"9\", expected u64 at line 1 column 106"},
    });
}

// The spelling decides before the value does: 12.0 and 1e3 are whole numbers but are read as
// floating point, and so is -0. A negative integer that fits in a signed 64-bit number, down to
// -2^63, stays an integer and is refused as a wrong value instead of a wrong type.
TEST(ManifestJson, IntegersAreWholeAndNonNegative) {
    expect_errors({
        {with_files(R"({"path":"a","size":-1})"), "invalid value: integer `-1`, expected u64 at line 1 column 59"},
        {with_files(R"({"path":"a","size":12.0})"),
         "invalid type: floating point `12.0`, expected u64 at line 1 column 61"},
        {with_files(R"({"path":"a","size":1e3})"),
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 60"},
        {with_files(R"({"path":"a","size":-0})"),
         "invalid type: floating point `-0.0`, expected u64 at line 1 column 59"},
        // One past the largest unsigned 64-bit value.
        {with_files(R"({"path":"a","size":18446744073709551616})"),
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 77"},
        {with_files(R"({"path":"a","size":1,"compressed_size":-5})"),
         "invalid value: integer `-5`, expected u64 at line 1 column 79"},
        {with_files(R"({"path":"a","size":1,"lastUpdateFile":-9223372036854775808})"),
         "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 96"},
        {with_files(R"({"path":"a","size":1,"cas_chunks":[{"hash":"h","url":"u","zsize":1.5}]})"),
         "invalid type: floating point `1.5`, expected u64 at line 1 column 106"},
    });
}

// The length in the message is the index of the first required element that is missing, not the
// number of elements given. ["1","",true] has three, but index 3 takes its default and the
// required file list at index 4 is missing, so the message says 4. An element too many is reported
// at its own first byte, here column 24.
TEST(ManifestJson, ArrayForm) {
    expect_errors({
        {"[]", "invalid length 0, expected struct Manifest with 5 elements at line 1 column 2"},
        {R"(["1"])", "invalid length 1, expected struct Manifest with 5 elements at line 1 column 5"},
        {R"(["1","",true])", "invalid length 4, expected struct Manifest with 5 elements at line 1 column 13"},
        {R"(["1","",false,false,[],1])", "trailing characters at line 1 column 24"},
        {R"(["1","",false,false,[["a"]]])",
         "invalid length 1, expected struct FileEntry with 10 elements at line 1 column 26"},
        {R"(["1","",false,false,[["a",1,"",false,null,null,null,[["h"]]]]])",
         "invalid length 1, expected struct CasChunk with 3 elements at line 1 column 58"},
        {R"(["1","",null,false,[]])", "invalid type: null, expected a boolean at line 1 column 12"},
    });
}

// What may stand before and after the one value of a document, and how broken text is located.
// Columns count the bytes already taken on the line, so an empty document ends at column 0, and
// the count starts again after each line feed.
TEST(ManifestJson, DocumentBoundaries) {
    // This text is 40 bytes long, so a stray byte directly behind it is at column 41, and after
    // one space at column 42. A zero byte is treated as trailing text too, not as the end of the
    // document. With the final brace cut off, the end is met at column 39.
    const std::string good = with_files("");
    expect_errors({
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n ", "EOF while parsing a value at line 2 column 1"},
        {"\xEF\xBB\xBF" + good, "expected value at line 1 column 1"},
        {good + "x", "trailing characters at line 1 column 41"},
        {good + " {}", "trailing characters at line 1 column 42"},
        {good + "\n\n ,", "trailing characters at line 3 column 2"},
        {good + std::string(1, '\0'), "trailing characters at line 1 column 41"},
        {good.substr(0, good.size() - 1), "EOF while parsing an object at line 1 column 39"},
        {R"({"version":"1","base_url":"","files":[],})", "trailing comma at line 1 column 41"},
        {R"({"version":"1","base_url":"","files":[{"path":"a","size":01}]})", "invalid number at line 1 column 59"},
        {R"({"version":"1","base_url":"","files":[{"path":"a\q","size":1}]})", "invalid escape at line 1 column 50"},
        {"{\"version\":\"1\xFF\",\"base_url\":\"\",\"files\":[]}", "invalid unicode code point at line 1 column 15"},
    });
}

// Skipping a value does not mean ignoring its syntax. In the first row the comma promises another
// element, but the closing bracket, byte 29 of the file object, comes instead: 38 + 29 = 67.
TEST(ManifestJson, ErrorsInUnknownValuesStillEndReading) {
    expect_errors({
        {with_files(R"({"path":"a","size":1,"x":[1,]})"), "expected value at line 1 column 67"},
        {with_files(R"({"path":"a","size":1,"x":tru})"), "expected ident at line 1 column 67"},
        {with_files(R"({"path":"a","size":1,"x":{"k" 1}})"), "expected `:` at line 1 column 69"},
    });
}

// Any valid JSON value under a key the format does not list is skipped.
TEST(ManifestJson, UnknownKeysSkipAnyValidValue) {
    // These are valid as text but could not all be stored: 1e999 overflows a double, and a lone
    // surrogate has no UTF-8 form. Skipping must therefore check the syntax without converting the
    // value. The brackets nest 200 levels deep.
    const std::string values[] = {
        std::string(200, '[') + std::string(200, ']'),
        "1e999",          // out of the double range, yet valid JSON
        R"("\ud800")",    // a lone surrogate escape, valid JSON text
        R"(["\udc00x"])",
    };
    // The value is put last in the file object, so the closing brace behind it is read correctly
    // only if the skip ends exactly at the value's end.
    for (const auto& v : values) {
        auto r = parse_manifest_json(with_files(R"({"path":"a","size":1,"x":)" + v + "}"));
        EXPECT_TRUE(r.ok()) << v << "\n" << r.error().message();
    }
}

// A blake3 digest wins over sha256 whenever it is present and not empty. Both functions must
// follow the same rule: if they disagreed, a file would be hashed with one algorithm and compared
// with the digest of the other.
TEST(ManifestModel, ExpectedDigestAndAlgorithm) {
    struct Case {
        const char* sha256;
        std::optional<std::string> blake3;
        const char* digest;
        bool blake;
    } cases[] = {
        {"aa", std::nullopt, "aa", false},
        {"aa", "", "aa", false},
        {"aa", "bb", "bb", true},
        {"", "bb", "bb", true},
        {"", std::nullopt, "", false},
        {"", "", "", false},
        {"aa", " ", " ", true},  // taken as it stands, not trimmed
    };
    // The test below for "(absent)" in the output tells a missing digest from an empty one when a
    // row fails.
    for (const auto& c : cases) {
        FileEntry e;
        e.sha256 = c.sha256;
        e.blake3 = c.blake3;
        EXPECT_EQ(expected_digest(e), c.digest) << c.sha256 << " / " << c.blake3.value_or("(absent)");
        EXPECT_EQ(uses_blake3(e), c.blake) << c.sha256 << " / " << c.blake3.value_or("(absent)");
    }

    // The rule as read from a document: "blake3" empty or null falls back to "sha256".
    auto r = parse_manifest_json(with_files(R"({"path":"a","size":1,"sha256":"s","blake3":""},)"
                                            R"({"path":"b","size":1,"sha256":"s","blake3":null},)"
                                            R"({"path":"c","size":1,"sha256":"s","blake3":"b"})"));
    // Stops here on failure, since the lines below index into the list of files.
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(expected_digest(r->files[0]), "s");
    EXPECT_EQ(expected_digest(r->files[1]), "s");
    EXPECT_EQ(expected_digest(r->files[2]), "b");
}

// The compressed size counts only when the file is marked compressed and the size is given;
// otherwise the file's own size of 1000 is the answer. A given size of 0 is used as it is, so the
// choice must test for presence and not for a value above zero.
TEST(ManifestModel, DownloadSize) {
    struct Case {
        bool compressed;
        std::optional<std::uint64_t> compressed_size;
        std::uint64_t expected;
    } cases[] = {
        {false, std::nullopt, 1000},
        {false, 300, 1000},  // a compressed size alone does not count
        {true, std::nullopt, 1000},
        {true, 300, 300},
        {true, 0, 0},
        {true, 5000, 5000},  // larger than the file: still the download
    };
    for (const auto& c : cases) {
        FileEntry e;
        e.size = 1000;
        e.compressed = c.compressed;
        e.compressed_size = c.compressed_size;
        // In a failure message an absent size is printed as 18446744073709551615, which is -1
        // converted to the unsigned type.
        EXPECT_EQ(download_size(e), c.expected) << c.compressed << " " << c.compressed_size.value_or(-1);
    }
}

// The copy is first compared with its source and then changed in its string, its optional and its
// list, the members that hold storage of their own. The source must keep its values after that.
TEST(ManifestModel, CloneIsIndependent) {
    FileEntry e;
    e.path = "p";
    e.blake3 = "b";
    e.cas_chunks = {CasChunk{"h", "u", 1}};
    FileEntry copy = clone_file_entry(e);
    EXPECT_EQ(copy, e);
    copy.path += "x";
    copy.blake3->append("y");
    // Changes an element in place before the list grows: shared elements would show up in the
    // source's "url", a shared list in its length.
    copy.cas_chunks[0].url = "v";
    copy.cas_chunks.push_back(CasChunk{});
    EXPECT_EQ(e.path, "p");
    EXPECT_EQ(e.blake3, std::optional<std::string>("b"));
    ASSERT_EQ(e.cas_chunks.size(), 1u);
    EXPECT_EQ(e.cas_chunks[0].url, "u");
}


// ---------------------------------------------------------------- current format

constexpr const char* kHashA = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

// The keys come in another order than the record's fields, and an unknown key stands among them.
// The space and the line feed in " AB\n" must survive reading, because the signed text is built
// from these fields and a trimmed value would no longer match what was signed.
TEST(ReleasePointer, ReadsAllKeysAndSignedText) {
    auto r = parse_release_pointer(R"({"sig":"c2ln","manifest_url":"/game/manifests/x.json","extra":[1,{}],)"
                                   R"("manifest_blake3":" AB\n","manifest_version":"1.2","schema":2})");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, (ReleasePointer{2, "1.2", " AB\n", "/game/manifests/x.json", "c2ln"}));
    // Both fields exactly as written, joined by one line feed.
    EXPECT_EQ(release_pointer_signed_text(*r), "1.2\n AB\n");

    // In array form the order is schema, version, digest, address, signature, so "u" at index 3 is
    // the manifest's address.
    auto arr = parse_release_pointer(R"([2,"v","h","u","s"])");
    ASSERT_TRUE(arr.ok()) << arr.error().message();
    EXPECT_EQ(arr->manifest_url, "u");
}

// No field of the pointer has a default here: four elements out of five are refused, and so is an
// object without "sig". The schema is a 32-bit number. 4294967296, which is 2^32, still fits in 64
// bits, so it is refused as an integer value out of range and not as floating point.
TEST(ReleasePointer, ReaderErrors) {
    const ErrorCase cases[] = {
        {R"({"schema":2,"manifest_version":"v","manifest_blake3":"h","manifest_url":"u"})",
         "missing field `sig` at line 1 column 76"},
        {R"({"schema":2,"schema":2})", "duplicate field `schema` at line 1 column 20"},
        {R"({"schema":-2})", "invalid value: integer `-2`, expected u32 at line 1 column 12"},
        {R"({"schema":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        {R"({"schema":"2"})", "invalid type: string \"2\", expected u32 at line 1 column 13"},
        {"[2,\"v\",\"h\",\"u\"]", "invalid length 4, expected struct ReleasePointer with 5 elements at line 1 column 15"},
        {"null", "invalid type: null, expected struct ReleasePointer at line 1 column 4"},
        {R"([2,"v","h","u","s"] x)", "trailing characters at line 1 column 21"},
    };
    // A loop of its own is needed because expect_errors calls the manifest parser. The ASSERT is
    // in the test body here, so a failure ends the test itself.
    for (const auto& c : cases) {
        auto r = parse_release_pointer(c.doc);
        ASSERT_FALSE(r.ok()) << c.doc;
        EXPECT_EQ(r.error().message(), c.error) << c.doc;
    }
}

// In this format the hash, both sizes and "lastUpdateFile" are required for each file. Only
// "force" and the manifest's two flags may be left out, and they are then false. White space
// around the document is accepted.
TEST(ManifestV2, DefaultsAndReaderErrors) {
    auto r = parse_manifest_v2(R"( {"schema":3,"version":"9","data_base_url":"https://cdn/x/","files":[)"
                               R"({"relativePath":"a/b","hash":"ff","size":3,"archiveSize":2,"lastUpdateFile":7}]} )");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_FALSE(r->mandatory_update);
    EXPECT_FALSE(r->prune_extra_client_files);
    ASSERT_EQ(r->files.size(), 1u);
    // The values follow the field order: path, hash, size, archive size, last update, force. Size
    // and archive size differ on purpose, so that swapping them would fail.
    EXPECT_EQ(r->files[0], (FileEntryV2{"a/b", "ff", 3, 2, 7, false}));

    // A file array may leave out "force", and only "force".
    auto arr = parse_manifest_v2(R"([3,"9","d",true,true,[["p","h",1,2,3]]])");
    ASSERT_TRUE(arr.ok()) << arr.error().message();
    EXPECT_TRUE(arr->prune_extra_client_files);
    EXPECT_FALSE(arr->files[0].force);

    // The array lengths are again the index of the first missing required element. [3,"9","d"] has
    // three elements, the two flags at 3 and 4 take their defaults, and the list at index 5 is
    // missing, so the message says 5. A file array of four lacks "lastUpdateFile" at index 4.
    const ErrorCase cases[] = {
        {R"({"schema":3,"version":"9","data_base_url":"d","files":[{"relativePath":"a","hash":"h","size":1,)"
         R"("archiveSize":1}]})",
         "missing field `lastUpdateFile` at line 1 column 111"},
        {R"({"schema":3,"version":"9","files":[]})", "missing field `data_base_url` at line 1 column 37"},
        {R"([3,"9","d",false,false,[["p","h",1,2]]])",
         "invalid length 4, expected struct FileEntryV2 with 6 elements at line 1 column 37"},
        {R"([3,"9","d"])", "invalid length 5, expected struct ManifestV2 with 6 elements at line 1 column 11"},
        {R"({"schema":3,"version":"9","data_base_url":"d","files":[7]})",
         "invalid type: integer `7`, expected struct FileEntryV2 at line 1 column 56"},
        {R"({"schema":3,"version":"9","data_base_url":"d","files":[{"relativePath":"a","hash":"h","size":1,)"
         R"("archiveSize":1,"lastUpdateFile":1,"force":1}]})",
         "invalid type: integer `1`, expected a boolean at line 1 column 139"},
    };
    for (const auto& c : cases) {
        auto e = parse_manifest_v2(c.doc);
        ASSERT_FALSE(e.ok()) << c.doc;
        EXPECT_EQ(e.error().message(), c.error) << c.doc;
    }
}

TEST(ManifestV2, EntriesReadWhateverTheTextSaysOfTheirKey) {
    // The key spelt with an escape, and its name inside values: the entries read are the same.
    auto r = parse_manifest_v2(R"({"schema":3,"version":"\"relativePath\"","data_base_url":"d","files":[)"
                               R"({"relative\u0050ath":"a","hash":"\"relativePath\"","size":1,"archiveSize":1,"lastUpdateFile":1},)"
                               R"({"relativePath":"b","hash":"h","size":2,"archiveSize":2,"lastUpdateFile":2}]})");
    ASSERT_TRUE(r.ok()) << r.error().message();
    // The count is checked first, so a name inside a value that was taken for an entry fails here,
    // before the entries are indexed.
    ASSERT_EQ(r->files.size(), 2u);
    EXPECT_EQ(r->files[0], (FileEntryV2{"a", "\"relativePath\"", 1, 1, 1, false}));
    EXPECT_EQ(r->files[1], (FileEntryV2{"b", "h", 2, 2, 2, false}));
    EXPECT_EQ(r->version, "\"relativePath\"");
}

// The address is the base without its trailing slashes, then a folder named after the first two
// bytes of the hash, then the hash with ".zst". For "ABcd" that gives /AB/ABcd.zst. A hash shorter
// than two bytes goes to folder "00", and so does one whose second byte is the start of a longer
// UTF-8 character, since cutting there would leave half a character in the path.
TEST(CasBlobUrl, PrefixAndBase) {
    struct Case {
        const char* base;
        const char* hash;
        const char* url;
    } cases[] = {
        {"https://cdn/cas", kHashA, "https://cdn/cas/af/af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262.zst"},
        {"https://cdn/cas///", "ABcd", "https://cdn/cas/AB/ABcd.zst"},  // case kept, one "/"
        {"https://cdn/cas", "a", "https://cdn/cas/00/a.zst"},
        {"https://cdn/cas", "", "https://cdn/cas/00/.zst"},
        {"https://cdn/cas", "ab", "https://cdn/cas/ab/ab.zst"},
        {"b", "a\xC3\xA9x", "b/00/a\xC3\xA9x.zst"},         // the second byte starts "é"
        {"b", "\xC3\xA9x", "b/\xC3\xA9/\xC3\xA9x.zst"},     // "é" is exactly two bytes
        {"", "abc", "/ab/abc.zst"},
    };
    // EXPECT and not ASSERT, so the remaining rows are still checked after one fails.
    for (const auto& c : cases) EXPECT_EQ(cas_blob_url(c.base, c.hash), c.url) << c.base << " " << c.hash;
}

// Turns the second format into the model of the first. The hash becomes the blake3 digest, the
// archive size becomes the compressed size, and the blob address is worked out from the base and
// the hash.
TEST(ManifestV2, ConversionToManifest) {
    ManifestV2 v2;
    v2.schema = 3;
    v2.version = "5.1";
    v2.data_base_url = "https://cdn.example/cas/";
    v2.mandatory_update = true;
    // The second entry is the edge case: an archive larger than its empty file, a hash too short
    // for a folder name, and a last update of 0.
    v2.files = {{"system\\Qx.exe", "AbC123", 10, 4, 1700000001, true}, {"b.txt", "e", 0, 9, 0, false}};

    const Manifest m = manifest_from_v2(v2);
    EXPECT_EQ(m.version, "5.1");
    // The base is handed over with its trailing slash; the slash is dropped only in the addresses
    // built from it.
    EXPECT_EQ(m.base_url, "https://cdn.example/cas/");
    EXPECT_TRUE(m.mandatory_update);
    EXPECT_FALSE(m.prune_extra_client_files);
    ASSERT_EQ(m.files.size(), 2u);

    // Fields not set here, sha256 among them, are expected to keep their defaults. The whole blob
    // is also listed as the file's single chunk, with the same hash, address and size as the entry
    // itself.
    FileEntry first;
    first.path = "system\\Qx.exe";
    first.size = 10;
    first.blake3 = "AbC123";
    first.compressed = true;
    first.compressed_size = 4;
    first.url_override = "https://cdn.example/cas/Ab/AbC123.zst";
    first.cas_chunks = {CasChunk{"AbC123", "https://cdn.example/cas/Ab/AbC123.zst", 4}};
    first.force = true;
    first.lastUpdateFile = 1700000001;
    EXPECT_EQ(m.files[0], first);
    EXPECT_EQ(m.files[1].url_override, std::optional<std::string>("https://cdn.example/cas/00/e.zst"));
    // 0 is carried over as a present value and must not turn into an absent one.
    EXPECT_EQ(m.files[1].lastUpdateFile, std::optional<std::uint64_t>(0));
    // The file's size is 0 and its archive's 9, so getting 9 shows that the entry is marked
    // compressed and its compressed size is set.
    EXPECT_EQ(download_size(m.files[1]), 9u);
    EXPECT_TRUE(uses_blake3(m.files[1]));
}

// Converts the same data once from a named object and once from a temporary. The hash is needed in
// three places, the digest, the address and the chunk, so a conversion that moved it out too early
// would leave one of them empty.
TEST(ManifestV2, ConversionTakingTheEntriesGivesTheSameManifest) {
    ManifestV2 v2;
    v2.schema = 3;
    v2.version = "5.2";
    v2.data_base_url = "https://cdn.example/cas";
    v2.prune_extra_client_files = true;
    // One entry has long strings and the other short ones. Library strings commonly keep short
    // text inside the object and long text on the heap, and moving from the two leaves different
    // traces when the order of steps is wrong.
    v2.files = {{"data/a-long-enough-path-for-the-heap.bin", std::string(64, 'f'), 7, 3, 12, false},
                {"x", "a\xC3\xA9x", 1, 1, 0, true}};
    const Manifest copied = manifest_from_v2(v2);
    // The temporary is a copy made for this call, so v2 is not given away and both conversions
    // start from equal input.
    const Manifest taken = manifest_from_v2(ManifestV2(v2));
    EXPECT_EQ(taken, copied);
    // Equality alone would also hold if both conversions went wrong in the same way, so the values
    // built from the hash are compared with written-out text as well.
    EXPECT_EQ(taken.files[0].url_override, std::optional<std::string>("https://cdn.example/cas/ff/" + std::string(64, 'f') + ".zst"));
    EXPECT_EQ(taken.files[1].url_override, std::optional<std::string>("https://cdn.example/cas/00/a\xC3\xA9x.zst"));
    ASSERT_EQ(taken.files[0].cas_chunks.size(), 1u);
    EXPECT_EQ(taken.files[0].cas_chunks[0].hash, std::string(64, 'f'));
}

}  // namespace
}  // namespace vesnor::shared
