#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "shared/manifest_v2.hpp"
#include "shared/manifest_v2_read.hpp"
#include "shared/manifest_v2_split.hpp"
#include "support/peak_memory.hpp"

namespace vesnor::shared {
namespace {

// Paths whose characters a walk over the brackets could stumble on.
const std::vector<std::string> kOddPaths = {
    R"(plain/file.dat)",   R"(a, {b}.txt)",       R"(q\"uote\\.dat)", R"(back\\\\slash\\)",
    R"(br[ack]et]s,\"[)", R"(\u0041\u00e9\ud83d\ude00)", R"(},{\"relativePath\":\"x\"},{)",
};

std::string entry_text(std::size_t k) {
    const std::string& path = kOddPaths[k % kOddPaths.size()];
    std::string text = R"({"relativePath":")" + path + "/" + std::to_string(k) + R"(","hash":"h)" + std::to_string(k) +
                       R"(","size":)" + std::to_string(k) + R"(,"archiveSize":1,"lastUpdateFile":2)";
    if (k % 5 == 0) text += R"(,"extra":{"nested":[1,[2,{"x":"]"}]],"s":"}{"})";
    if (k % 7 == 0) text += R"(,"force":true)";
    return text + "}";
}

// A document of `count` entries; `separator` goes between them, `files`
// is the list's key and `after` comes after the list.
std::string document(std::size_t count, const std::string& separator = ",\n    ",
                     const std::string& after = R"(,"tail":[{"a":[]}])") {
    std::string text = R"({"schema":3,"version":"1,[2]","data_base_url":"https://cdn/x","files":[)";
    for (std::size_t k = 0; k < count; ++k) {
        if (k > 0) text += separator;
        text += entry_text(k);
    }
    return text + "]" + after + "}";
}

base::Result<ManifestV2> read_whole(const std::string& text) { return base::json::read<ManifestV2>(text); }

// The model read straight from the text is the one made of the whole reader's
// manifest, or carries that reader's error.
void expect_model_as_whole(const std::string& text, const std::string& what) {
    auto model = parse_manifest_v2_model(text);
    auto whole = read_whole(text);
    ASSERT_EQ(model.ok(), whole.ok()) << what << ": " << (whole.ok() ? "" : whole.error().message());
    if (whole.ok()) {
        EXPECT_EQ(model->schema, whole->schema) << what;
        EXPECT_EQ(model->manifest, manifest_from_v2(*whole)) << what;
    } else {
        EXPECT_EQ(model.error().message(), whole.error().message()) << what;
    }
}

TEST(ManifestV2Split, ReadsTheSameManifestAsTheWholeReader) {
    for (const std::string& separator : {std::string(","), std::string(" ,\r\n\t "), std::string("\n,")}) {
        const std::string text = document(5000, separator);
        auto split = read_manifest_v2_split(text, 1);
        auto whole = read_whole(text);
        ASSERT_TRUE(whole.ok()) << whole.error().message();
        ASSERT_TRUE(split.has_value());
        EXPECT_EQ(*split, *whole);
        EXPECT_EQ(split->files.size(), 5000u);
        EXPECT_EQ(split->files[6].relativePath, "},{\"relativePath\":\"x\"},{/6");
        EXPECT_TRUE(split->files[7].force);
    }
}

TEST(ManifestV2Split, ParseFindsTheSameManifestForLargeAndSmallReleases) {
    for (const std::size_t count : {0u, 1u, 2047u, 2048u, 9000u}) {
        const std::string text = document(count);
        auto parsed = parse_manifest_v2(text);
        ASSERT_TRUE(parsed.ok()) << count << ": " << parsed.error().message();
        EXPECT_EQ(*parsed, *read_whole(text)) << count;
        expect_model_as_whole(text, std::to_string(count) + " entries");
    }
}

TEST(ManifestV2Split, TheModelReadInSlicesIsTheOneMadeOfTheWholeReading) {
    const std::string text = document(5000);
    auto model = read_manifest_v2_model_split(text, 1);
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->schema, 3u);
    EXPECT_EQ(model->manifest, manifest_from_v2(*read_whole(text)));
    EXPECT_EQ(model->manifest.files[7].url_override, "https://cdn/x/h7/h7.zst");
    EXPECT_FALSE(read_manifest_v2_model_split(document(10), 11).has_value());
}

TEST(ManifestV2Split, FindsTheListAndWhereEachEntryBegins) {
    const std::string text = R"( {"a":"files","files" : [ {"b":"]"} ,[1,2],3 ], "files2":[4]})";
    auto list = find_file_list(text);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(text[list->open], '[');
    EXPECT_EQ(text.substr(list->close), "], \"files2\":[4]}");
    ASSERT_EQ(list->starts.size(), 3u);
    EXPECT_EQ(text.substr(list->starts[0], 3), " {\"");
    EXPECT_EQ(text.substr(list->starts[1], 3), "[1,");
    EXPECT_EQ(text.substr(list->starts[2], 3), "3 ]");

    for (const char* no_list : {R"({"files":{"a":[1]}})", R"({"a":{"files":[1]}})", R"({"files":[1,2)", R"({"files":"[1]"})",
                                R"({"files":[1}})", ""}) {
        EXPECT_FALSE(find_file_list(no_list).has_value()) << no_list;
    }
}

// Whatever the split reading cannot vouch for goes to the whole reader, whose
// answer, error text and position included, is the one given.
TEST(ManifestV2Split, DocumentsItCannotVouchForGetTheWholeReadersAnswer) {
    // Values nested about as deep as the reader allows, and deeper.
    std::string deep = "1";
    for (int k = 0; k < 124; ++k) deep = "[" + deep + "]";
    std::string deeper = deep;
    for (int k = 0; k < 200; ++k) deeper = "[" + deeper + "]";
    const std::string body = document(3000);
    const std::string head = R"({"schema":3,"version":"1,[2]","data_base_url":"https://cdn/x","files":[)";
    const std::vector<std::string> docs = {
        body.substr(0, body.size() - 1) + R"(,"files":[]})",                      // the list twice
        head + entry_text(0) + "," + body.substr(head.size()),                     // fine: one entry more
        body.substr(0, body.rfind(']')) + ",]}",                                     // a trailing comma
        head + entry_text(0) + ",," + body.substr(head.size()),                    // an empty element
        body.substr(0, body.rfind(']')) + "," + R"({"relativePath":"x","hash":"h","size":-1,"archiveSize":1,"lastUpdateFile":2})" + "]}",
        body.substr(0, body.rfind(']')) + "," + R"({"relativePath":"x","hash":"h","size":1,"archiveSize":1,"lastUpdateFile":2,"x":)" + deep + "}]}",
        body.substr(0, body.rfind(']')) + "," + R"({"relativePath":"x","hash":"h","size":1,"archiveSize":1,"lastUpdateFile":2,"x":)" + deeper + "}]}",
        body.substr(0, body.rfind(']')) + R"( {"relativePath":"x"}]})",            // no comma
        body.substr(0, body.size() - 1) + R"(,"schema":3})",                       // a header key twice
        body + " x",                                                                 // text after the document
    };
    for (std::size_t k = 0; k < docs.size(); ++k) {
        auto parsed = parse_manifest_v2(docs[k]);
        auto whole = read_whole(docs[k]);
        ASSERT_EQ(parsed.ok(), whole.ok()) << "document " << k << ": " << (whole.ok() ? "" : whole.error().message());
        if (whole.ok()) {
            EXPECT_EQ(*parsed, *whole) << "document " << k;
        } else {
            EXPECT_EQ(parsed.error().message(), whole.error().message()) << "document " << k;
        }
        expect_model_as_whole(docs[k], "document " + std::to_string(k));
    }
}

}  // namespace
}  // namespace vesnor::shared

namespace vesnor::shared {
namespace {

// A list of nothing but separators: a reader that took an entry's room at
// each would need hundreds of bytes a comma.
std::string comma_list(std::size_t commas) {
    return R"({"schema":3,"version":"1","data_base_url":"u","files":[)" + std::string(commas, ',') + "]}";
}

TEST(ManifestV2Split, AListOfCommasTakesNoRoomAndGetsTheWholeReadersError) {
    const std::string text = comma_list(10'000'000);
    EXPECT_FALSE(find_file_list(text, most_entries(text.size())));
    expect_model_as_whole(text, "commas");
    auto v2 = parse_manifest_v2(text);
    ASSERT_FALSE(v2.ok());
    EXPECT_EQ(v2.error().message(), read_whole(text).error().message());

    // Peak memory of the readers in a process of their own (Linux; the Windows build has no fork).
    constexpr std::uint64_t kGenerous = 64ull << 20;  // against gigabytes
    const auto grew = testing::peak_memory_growth([&] {
        (void)parse_manifest_v2(text);
        (void)parse_manifest_v2_model(text);
    });
    if (grew) {
        EXPECT_LT(*grew, kGenerous);
    }
}

TEST(ManifestV2Split, TheLongestListADocumentCanHoldIsStillSplit) {
    // Entries of the shortest text: as many as the document's size allows.
    std::string text = R"({"schema":3,"version":"1","data_base_url":"u","files":[)";
    const std::size_t count = 3000;
    for (std::size_t k = 0; k < count; ++k) text += std::string(k > 0 ? "," : "") + std::string(kShortestEntry);
    text += "]}";
    auto layout = find_file_list(text, most_entries(text.size()));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->starts.size(), count);
    auto split = read_manifest_v2_split(text, 1);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->files.size(), count);
}

}  // namespace
}  // namespace vesnor::shared
