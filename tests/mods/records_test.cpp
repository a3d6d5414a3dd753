// The mods records: the strict reading rules with their error texts, the
// canonical written form, and the page's edition text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/records.hpp"

namespace vesnor::mods {
namespace {

// Feeds JSON text to the record reader and compares the outcome with an expected error text, then
// writes records in canonical form and reads them back. The reading tests are tables: small
// builders wrap a fragment in an otherwise valid catalog, so the fragment alone decides the
// result. The writing tests compare exact text for layout and escaping, and whole records for the
// round trip. A change to a record's fields, their order or their defaults therefore shows up in
// both halves.
const std::string kHash(64, 'a');

// A valid entry to which `extra` is appended just before the closing brace, so `extra` must be
// empty or begin with a comma. The title and description are empty objects, which the reader
// accepts with their languages left out.
std::string entry_json(const std::string& extra) {
    return R"({"id":"hd","client":"interlude","revision":"1","title":{},"description":{},"image_url":"http://x",)"
           R"("image_blake3":"","manifest_url":"http://x/m.json","manifest_blake3":")" +
           kHash + "\"" + extra + "}";
}

// `mods` is the inside of the array: nothing for an empty list, otherwise one or more values
// separated by commas.
std::string catalog_json(const std::string& mods) {
    return R"({"schema":1,"client":"interlude","generated_at":5,"mods":[)" + mods + "]}";
}

struct ReadCase {
    const char* name;
    std::string text;
    std::string error;  // empty: reads; "*": fails with the reader's own syntax text
};

TEST(ModRecords, CatalogReadingFollowsTheStrictRules) {
    // The number 4294967296 is 2^32, one more than a u32 can hold. A repeated known key is an
    // error while a repeated unknown key is passed over, and a missing list is accepted where an
    // explicit null is not. When several fields are missing, the one declared first is named.
    const std::vector<ReadCase> cases = {
        {"no mods", R"({"schema":1,"client":"interlude","generated_at":5})", ""},
        {"mods null", R"({"schema":1,"client":"interlude","generated_at":5,"mods":null})",
         "invalid type: null, expected a sequence at line 1 column 61"},
        {"title and image_url missing: title first",
         catalog_json(R"({"id":"hd","client":"interlude","revision":"1","description":{}})"),
         "missing field `title` at line 1 column 113"},
        {"unknown nested key", catalog_json(entry_json(R"(,"extra":{"a":[1,{"b":null}]})")), ""},
        {"files_count above u32", catalog_json(entry_json(R"(,"files_count":4294967296)")),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 253"},
        {"published_at negative", catalog_json(entry_json(R"(,"published_at":-1)")),
         "invalid value: integer `-1`, expected u64 at line 1 column 237"},
        {"download_size fraction", catalog_json(entry_json(R"(,"download_size":1.5)")),
         "invalid type: floating point `1.5`, expected u64 at line 1 column 239"},
        {"client with a capital", R"({"schema":1,"client":"Classic","generated_at":5})",
         "unknown variant `Classic`, expected `interlude` or `classic` at line 1 column 31"},
        {"client as a one-key object", R"({"schema":1,"client":{"classic":null},"generated_at":5})", ""},
        {"client object naming no edition", R"({"schema":1,"client":{"hd":null},"generated_at":5})",
         "unknown variant `hd`, expected `interlude` or `classic` at line 1 column 26"},
        {"client object with a number for a key", R"({"schema":1,"client":{7:null},"generated_at":5})",
         "invalid type: integer `7`, expected variant identifier at line 1 column 23"},
        {"exclusive_group null", catalog_json(entry_json(R"(,"exclusive_group":null)")),
         "invalid type: null, expected a string at line 1 column 241"},
        {"byte-order mark", "\xEF\xBB\xBF" + catalog_json(""), "*"},
        {"same key twice", catalog_json(entry_json(R"(,"pinned":true,"pinned":true)")),
         "duplicate field `pinned` at line 1 column 248"},
        {"same unknown key twice", catalog_json(entry_json(R"(,"x":1,"x":2)")), ""},
        {"entry of five values", catalog_json(R"(["hd","interlude","1",{},{}])"),
         "invalid length 7, expected struct ModCatalogEntry with 20 elements at line 1 column 82"},
        {"text after the record", catalog_json("") + " x", "*"},
    };
    for (const ReadCase& c : cases) {
        auto read = base::json::read<ModCatalog>(c.text);
        if (c.error.empty()) {
            // The conditional is needed because the message arguments are evaluated if the check
            // fails, and error() has a meaning only for a failed read.
            EXPECT_TRUE(read) << c.name << ": " << (read ? "" : read.error().message());
        } else {
            ASSERT_FALSE(read) << c.name;
            // The texts are the reader's; the position is checked only for being there.
            const std::string message = read.error().message();
            // Each text in the table is a single line, so the line number must be 1 whichever
            // column is reported. This also holds for the "*" cases, which are checked no further.
            EXPECT_NE(message.find(" at line 1 column "), std::string::npos) << c.name;
            if (c.error == "*") continue;
            EXPECT_EQ(message.substr(0, message.find(" at line ")), c.error.substr(0, c.error.find(" at line ")))
                << c.name;
        }
    }
}

TEST(ModRecords, OtherRecordsNameTheirFieldsInDeclarationOrder) {
    // The first word of a name picks the record type below: "manifest", "file", or anything else
    // for a transaction. A new case must be named accordingly or it is read as the wrong type.
    const std::vector<ReadCase> cases = {
        {"manifest without files", R"({"schema":1,"id":"hd","client":"interlude","revision":"1"})", ""},
        {"file lacking size and blob_url", R"({"relative_path":"a","mod_hash":"b","archive_size":1})",
         "missing field `size`"},
        {"journal without mod_id",
         R"({"schema":1,"client":"interlude","operation":"install","started_at":1})", "missing field `mod_id`"},
        {"journal without started_at",
         R"({"schema":1,"client":"interlude","operation":"install","mod_id":"hd"})", "missing field `started_at`"},
        {"operation with a capital",
         R"({"schema":1,"client":"interlude","operation":"Install","mod_id":"hd","started_at":1})",
         "unknown variant `Install`, expected `install` or `remove`"},
        {"operation and client as one-key objects",
         R"({"schema":1,"client":{"interlude":null},"operation":{"install":null},"mod_id":"hd","started_at":1})", ""},
    };
    for (const ReadCase& c : cases) {
        // The three record types give three result types, so each is reduced to a plain status
        // that the shared checks at the end can use.
        base::Status outcome;
        if (std::string(c.name).starts_with("manifest")) {
            auto read = base::json::read<ModManifest>(c.text);
            if (read) {
                EXPECT_TRUE(read->files.empty());
            }
            outcome = read ? base::Status{} : base::Status(read.error());
        } else if (std::string(c.name).starts_with("file")) {
            auto read = base::json::read<ModFileOverride>(c.text);
            outcome = read ? base::Status{} : base::Status(read.error());
        } else {
            auto read = base::json::read<ModsTransaction>(c.text);
            if (read) {
                // This runs for any transaction that reads, so a successful case with the remove
                // operation would need its own expectation.
                EXPECT_EQ(read->operation, ModOperation::Install) << c.name;
                EXPECT_TRUE(read->touched_paths.empty()) << c.name;
            }
            outcome = read ? base::Status{} : base::Status(read.error());
        }
        if (c.error.empty()) {
            EXPECT_TRUE(outcome) << c.name << ": " << (outcome ? "" : outcome.error().message());
        } else {
            ASSERT_FALSE(outcome) << c.name;
            // The expected texts here carry no position, so only the start of the message is
            // compared.
            EXPECT_TRUE(outcome.error().message().starts_with(c.error)) << c.name << ": " << outcome.error().message();
        }
    }
}

TEST(ModRecords, TheCanonicalFormWritesEveryFieldAndReadsBackToTheSameBytes) {
    // An empty list is written as [] on the same line, with no line break inside it.
    ModCatalog catalog{1, settings::ClientKind::Classic, 7, {}};
    EXPECT_EQ(canonical_json(catalog),
              "{\n  \"schema\": 1,\n  \"client\": \"classic\",\n  \"generated_at\": 7,\n  \"mods\": []\n}");

    ModCatalogEntry entry;
    entry.id = "hd";
    // The title mixes the characters that need care: a quote and control characters are escaped,
    // while the slash, 0x7f and letters outside ASCII are written as they are.
    entry.title.ru = "Шрифт \"HD\"/\t\x01\x7f é";
    catalog.mods.push_back(entry);
    const std::string text = canonical_json(catalog);
    // A raw string cannot hold the escape for 0x7f, so an ordinary literal is joined in between
    // two raw ones.
    EXPECT_NE(text.find(R"("ru": "Шрифт \"HD\"/\t\u0001)" "\x7f" R"( é")"), std::string::npos) << text;
    // Fields that were never set are written too, with each language as an empty string, so the
    // written form does not depend on what was filled in.
    EXPECT_NE(text.find("\"details\": {\n        \"ru\": \"\",\n        \"en\": \"\",\n        \"uk\": \"\"\n      }"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"exclusive_group\": \"\""), std::string::npos);
    // The entry ends with `pinned`, and the closing brackets follow at two spaces per level; a
    // field added after it would break this check.
    EXPECT_NE(text.find("\"pinned\": false\n    }\n  ]\n}"), std::string::npos);
    EXPECT_NE(text.back(), '\n');

    auto read = base::json::read<ModCatalog>(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, catalog);
    // Equal records are not enough here: the text must come out the same byte for byte after a
    // round trip.
    EXPECT_EQ(canonical_json(*read), text);
}

TEST(ModRecords, StateWrittenAndReadBackKeepsEveryManifestFileInOrder) {
    ModManifest manifest{1, "hd", settings::ClientKind::Interlude, "r2", {}};
    // The paths are deliberately out of alphabetical order, so sorting them on writing or reading
    // would fail the comparison.
    for (const char* path : {"b.dll", "a.dll", "c/d.ini"}) {
        manifest.files.push_back(ModFileOverride{path, std::string(64, 'f'), false, std::string(64, 'e'), 3, 2,
                                                 "https://x/" + std::string(path)});
    }
    const ModsState state{1, settings::ClientKind::Interlude, {InstalledMod{"hd", "r2", 9, manifest}}};
    auto read = base::json::read<ModsState>(canonical_json(state));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, state);
}

}  // namespace
}  // namespace vesnor::mods
