/*
 * Checks the JSON side of the autologin store without touching files: what the payload parser
 * accepts, how it words a refusal, what the page is sent, and how a folder list is put in order.
 * The payload tests are tables of raw JSON, parsed and handed on, with the result compared as a
 * whole store or as a full error text. The building test feeds its output back to the parser, so
 * the two directions have to agree. The folder test works on a vector that is changed in place.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "autologin/records.hpp"

namespace vesnor::autologin {
namespace {

// The result is dereferenced unchecked, so a literal must be well-formed JSON even where its shape
// is wrong for a store.
base::json::Value parsed(const char* text) { return *base::json::parse(text); }

TEST(AutologinRecords, PayloadsThatRead) {
    struct Case {
        const char* payload;
        AutologinStore expected;
    };
    // An account needs only its login; the rest falls back to empty text, no folder and order 0,
    // and unknown keys are skipped. Records may also come as arrays read by position:
    // ["i","f","t","bob"] is id, folder, title and login, with the password and order left at
    // their defaults.
    const std::vector<Case> cases = {
        {R"({})", {}},
        {R"([])", {}},
        {R"({"folders":[{"id":"f","name":"N"}]})", {{{"f", "N", 0}}, {}}},
        {R"({"accounts":[{"login":"bob"}]})", {{}, {{"", std::nullopt, "", "bob", "", 0}}}},
        {R"({"accounts":[{"login":"bob","folder_id":null},{"login":"amy","folder_id":"f","order":-1}]})",
         {{}, {{"", std::nullopt, "", "bob", "", 0}, {"", "f", "", "amy", "", -1}}}},
        {R"({"x":[1,{"y":null}],"folders":[{"id":"f","name":"N","more":true}],"accounts":[{"login":"a","z":1}]})",
         {{{"f", "N", 0}}, {{"", std::nullopt, "", "a", "", 0}}}},
        {R"([[["f","N"]],[["i",null,"t","a","p",3]]])", {{{"f", "N", 0}}, {{"i", std::nullopt, "t", "a", "p", 3}}}},
        {R"({"accounts":[["i","f","t","bob"]]})", {{}, {{"i", "f", "t", "bob", "", 0}}}},
    };
    for (const Case& c : cases) {
        auto store = parse_autologin_payload(parsed(c.payload));
        ASSERT_TRUE(store) << c.payload << ": " << store.error().message();
        EXPECT_EQ(*store, c.expected) << c.payload;
    }
}

TEST(AutologinRecords, PayloadsThatFailNameNoValue) {
    struct Case {
        const char* payload;
        const char* error;
    };
    // Order has to fit a signed 32-bit integer: 2147483648 is one past the largest, and 1.0 is
    // refused by type although it is whole. A null is fine for folder_id but not for title. An
    // array may stop early only after its required fields, so an account of three elements, which
    // ends before the login, fails.
    const std::vector<Case> cases = {
        {R"({"folders":null})", "invalid type: null, expected a sequence"},
        {R"("x")", "invalid type: string, expected struct AutologinStore"},
        {R"(5)", "invalid type: integer, expected struct AutologinStore"},
        {R"(true)", "invalid type: boolean, expected struct AutologinStore"},
        {R"(null)", "invalid type: null, expected struct AutologinStore"},
        {R"({"accounts":[{"title":"t"}]})", "missing field `login`"},
        {R"({"folders":[{"order":1}]})", "missing field `id`"},
        {R"({"accounts":[{"login":"a","order":2147483648}]})", "invalid value: integer, expected i32"},
        {R"({"accounts":[{"login":"a","order":1.0}]})", "invalid type: floating point, expected i32"},
        {R"({"accounts":[{"login":"a","order":"Pw-Alpha-7"}]})", "invalid type: string, expected i32"},
        {R"({"accounts":[{"login":"a","password":7}]})", "invalid type: integer, expected a string"},
        {R"({"accounts":[{"login":"a","title":null}]})", "invalid type: null, expected a string"},
        {R"({"accounts":[["i",null,"t"]]})", "invalid length 3, expected struct AutologinAccount with 6 elements"},
        {R"({"folders":[["f"]]})", "invalid length 1, expected struct AutologinFolder with 3 elements"},
        {R"({"folders":[["f","n",1,2]]})", "invalid length 4, expected fewer elements in array"},
        {R"([[],[],[]])", "invalid length 3, expected fewer elements in array"},
    };
    for (const Case& c : cases) {
        auto store = parse_autologin_payload(parsed(c.payload));
        ASSERT_FALSE(store) << c.payload;
        // The full text is compared, so the row with a password in the order field passes only if
        // the message names the type and not the value.
        EXPECT_EQ(store.error().message(), std::string("Некорректные данные авто-входа: ") + c.error) << c.payload;
    }
}

TEST(AutologinRecords, PageJsonHasSortedKeysAndNoNullFolder) {
    AutologinStore store{{{"f1", "Main", 2}},
                         {{"ini-1", "f1", "Mine", "Bob", "Pw-Alpha-7", 0}, {"ini-2", std::nullopt, "", "amy", "x", 1}}};
    EXPECT_EQ(base::json::write_compact(build_autologin_json(store)),
              R"({"accounts":[{"folder_id":"f1","id":"ini-1","login":"Bob","order":0,"password":"Pw-Alpha-7","title":"Mine"},)"
              R"({"id":"ini-2","login":"amy","order":1,"password":"x","title":""}],)"
              R"("folders":[{"id":"f1","name":"Main","order":2}]})");
    // What the page gets reads back as the same store.
    EXPECT_EQ(*parse_autologin_payload(build_autologin_json(store)), store);
}

TEST(AutologinRecords, AssignMissingIdsNormalisesFolders) {
    std::vector<AutologinFolder> folders = {{"a", "  word  ", 2}, {"a", "dup", 0}, {" ", "   ", 1},
                                            {"x", "b", 1},       {"y", "B", 1}};
    // Names are trimmed and a blank one becomes "Folder". Of the two folders with id "a" the first
    // stays, although the second has the lower order, so five become four.
    assign_missing_ids(folders);
    ASSERT_EQ(folders.size(), 4u);
    // Order 1 first, by name in byte order ("B" < "Folder" < "b"), then order 2.
    EXPECT_EQ(folders[0], (AutologinFolder{"y", "B", 1}));
    EXPECT_EQ(folders[1].name, "Folder");
    // A new id is random, so only its form can be checked: a version 4 UUID, with 4 opening the
    // third group and 8, 9, a or b the fourth.
    EXPECT_TRUE(std::regex_match(folders[1].id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << folders[1].id;
    EXPECT_EQ(folders[2], (AutologinFolder{"x", "b", 1}));
    EXPECT_EQ(folders[3], (AutologinFolder{"a", "word", 2}));

    // A blank id gets a new one each time.
    std::vector<AutologinFolder> again = {{"", "n", 0}};
    // Copied before either call, because the ids are filled in place.
    std::vector<AutologinFolder> twice = again;
    assign_missing_ids(again);
    assign_missing_ids(twice);
    EXPECT_NE(again[0].id, twice[0].id);
}

}  // namespace
}  // namespace vesnor::autologin
