// The signed catalog and the mod manifest fetched from a real local server:
// signature over the served bytes, validation, the kept copy and its use
// when the catalog cannot be fetched, and the manifest's BLAKE3 check.

#include <gtest/gtest.h>

#include "mods_fixture.hpp"
#include "support/system_facts.hpp"
#include "mods/rules.hpp"

namespace vesnor::mods::testing {
namespace {

using testsupport::HttpReply;

// Cases put a catalog on the server in two ways: publish lays out a whole consistent set, and
// serve_signed then overrides the catalog and signature routes with a body of the test's choice.
// Since that body is signed with the fixture's own key, a refusal after serve_signed comes from a
// check of the content and not from the signature.
class ModsCatalogTest : public ModsFixture {
protected:
    std::string catalog_route() const { return "/game/interlude/mods/catalog.json"; }
    std::string sig_route() const { return "/game/interlude/mods/catalog.sig"; }

    // Serves `body` as the catalog with a valid signature of it.
    void serve_signed(const std::string& body) {
        // The signature covers the body exactly as passed, and the line end is added to the
        // signature text after signing. A fetch that succeeds through here therefore also shows
        // that a line end after the signature is accepted.
        server_.serve(catalog_route(), testsupport::body_reply(body));
        server_.serve(sig_route(), testsupport::body_reply(key_.sign_base64(body) + "\r\n"));
    }

    // An empty string means the fetch succeeded; otherwise the whole error chain comes back, so a
    // failed comparison prints the cause. The base address deliberately ends in two slashes, which
    // the fetch has to fold into one to reach the routes above.
    std::string fetch_error() {
        auto fetched = fetch_mods_catalog(server_.base_url() + "//", config_, settings::ClientKind::Interlude);
        return fetched ? "" : fetched.error().chain();
    }

    // The two mods share no path, so the set is valid as it stands and each refusal below comes
    // from the one thing a case changes.
    ModsSpec two_mods() {
        ModsSpec spec;
        spec.mods = {sample_mod("hd", "1", "system/a.dat", "vanilla a", "system/hd.new"),
                     sample_mod("fonts", "3", "system/b.dat", "vanilla b", "fonts/x.ttf")};
        return spec;
    }
};

TEST_F(ModsCatalogTest, AServedCatalogIsVerifiedKeptAndRead) {
    const BuiltMods built = publish(two_mods());
    auto fetched = fetch_mods_catalog(server_.base_url() + "//", config_, settings::ClientKind::Interlude);
    ASSERT_TRUE(fetched) << fetched.error().chain();
    EXPECT_EQ(*fetched, built.catalog);
    // One "/" between the base and "game".
    EXPECT_EQ(server_.request_count(catalog_route()), 1u);
    // The copy on disk is compared as text with the published body, so writing out the parsed
    // catalog again in another layout would fail here.
    EXPECT_EQ(vesnor::testing::read_file_text(local_mods() / "catalog_interlude.json"), built.catalog_body);
    EXPECT_EQ(vesnor::testing::read_file_text(local_mods() / "catalog_interlude.sig"), built.signature);
}

TEST_F(ModsCatalogTest, ALineFeedAfterTheDocumentStillVerifiesAndIsNotKept) {
    const BuiltMods built = publish(two_mods());
    // The line feed is inside the signed bytes here, so the signature covers one byte more than
    // the copy that ends up on disk.
    serve_signed(built.catalog_body + "\n");
    ASSERT_EQ(fetch_error(), "");
    EXPECT_EQ(vesnor::testing::read_file_text(local_mods() / "catalog_interlude.json"), built.catalog_body);
}

TEST_F(ModsCatalogTest, RefusedCatalogsKeepNothing) {
    const BuiltMods built = publish(two_mods());
    const std::string body = built.catalog_body;
    // Changes only the first occurrence, in a fresh copy of the body. The text must be present:
    // otherwise find gives npos and std::string::replace throws out_of_range. The cases thus
    // depend on the catalog's exact spacing, such as the blank after the colon in "schema": 1.
    auto replace = [&](std::string from, std::string to) {
        std::string out = body;
        out.replace(out.find(from), from.size(), to);
        return out;
    };
    struct Case {
        const char* name;
        // Run inside the loop rather than while the table is built, because every case overwrites
        // the same two routes.
        std::function<void()> arrange;
        std::string error;  // the start of the text
    };
    // The first three cases fail on the signature or on HTTP; the later ones are correctly signed
    // and fail on their content. The edition case includes the following generated_at line in its
    // search text, to pick the client field that stands right before it. In the repeated path case
    // the JSON escape yields SYSTEM\A.dat, which counts as the same path as system/a.dat: neither
    // letter case nor slash direction makes a path different.
    const std::vector<Case> cases = {
        {"a changed byte", [&] {
             server_.serve(catalog_route(), testsupport::body_reply(replace("\"hd\"", "\"hx\"")));
             server_.serve(sig_route(), testsupport::body_reply(built.signature));
         },
         "Подпись"},
        {"signature missing", [&] {
             server_.serve(catalog_route(), testsupport::body_reply(body));
             server_.serve(sig_route(), testsupport::body_reply("", 404));
         },
         "подпись каталога модов: HTTP status 404 Not Found"},
        {"catalog missing", [&] { server_.serve(catalog_route(), testsupport::body_reply("", 500)); },
         "каталог модов: HTTP status 500"},
        {"another edition", [&] { serve_signed(replace("\"client\": \"interlude\",\n  \"generated_at\"",
                                                       "\"client\": \"classic\",\n  \"generated_at\"")); },
         "каталог предназначен для classic, выбран interlude"},
        {"schema 2", [&] { serve_signed(replace("\"schema\": 1", "\"schema\": 2")); },
         "неподдерживаемая схема каталога модов: 2"},
        {"upper-case id", [&] { serve_signed(replace("\"id\": \"hd\"", "\"id\": \"Hd\"")); },
         "id мода: только a-z, 0-9, '-' и '_'"},
        {"repeated id", [&] { serve_signed(replace("\"id\": \"fonts\"", "\"id\": \"hd\"")); },
         "повторяющийся id мода: hd"},
        {"short manifest hash", [&] {
             // Dropping the first digit leaves 63 hex digits where 64 are expected.
             const std::string hash = built.catalog.mods[0].manifest_blake3;
             serve_signed(replace(hash, hash.substr(1)));
         },
         "manifest_blake3: ожидался BLAKE3 hex"},
        {"ftp manifest address", [&] { serve_signed(replace("\"manifest_url\": \"http", "\"manifest_url\": \"ftp")); },
         "manifest_url: разрешены только HTTP(S) URL"},
        {"path out of the client", [&] { serve_signed(replace("\"system/a.dat\"", "\"../x.dat\"")); },
         "путь выходит за корень клиента: ../x.dat"},
        {"same path twice in one mod", [&] { serve_signed(replace("\"system/hd.new\"", "\"SYSTEM\\\\A.dat\"")); },
         "повторяющийся путь в моде hd: SYSTEM\\A.dat"},
        {"not JSON", [&] { serve_signed("{\"schema\":1,"); }, "каталог модов: "},
    };
    for (const Case& c : cases) {
        // Cleared before each case, so a catalog found afterwards could only have been kept by
        // that case.
        std::filesystem::remove_all(local_mods());
        c.arrange();
        const std::string error = fetch_error();
        EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
        EXPECT_FALSE(std::filesystem::exists(local_mods() / "catalog_interlude.json")) << c.name;
        // Puts both routes back in order for the next case. The missing catalog case needs this,
        // since it sets only the catalog route and would otherwise inherit the 404 signature of
        // the case before it.
        serve_signed(body);
    }
}

TEST_F(ModsCatalogTest, WithoutAKeyTheSignatureIsNotAskedFor) {
    publish(two_mods());
    // A key made of blanks counts as not configured. The counts below fix the order: the catalog
    // is requested first, then the key is found missing, and no signature request follows.
    config_.server.manifest_public_key = "  ";
    EXPECT_EQ(fetch_error(), "для каталога модов не настроен публичный ключ Ed25519");
    EXPECT_EQ(server_.request_count(catalog_route()), 1u);
    EXPECT_EQ(server_.request_count(sig_route()), 0u);
}

TEST_F(ModsCatalogTest, AStalledServerEndsTheFetchAtTheReadTimeOut) {
    publish(two_mods());
    HttpReply stalled = testsupport::body_reply(std::string(100, ' '));
    // The reply stops after 10 of its 100 bytes, so the time-out has to work in the middle of a
    // body and not just while waiting for a reply to begin. One second keeps the test short.
    stalled.stall_after = 10;
    server_.serve(catalog_route(), stalled);
    config_.network.read_timeout_sec = 1;
    const std::string error = fetch_error();
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;
}

TEST_F(ModsCatalogTest, TheManifestIsFetchedAndChecked) {
    const BuiltMods built = publish(two_mods());
    auto fetched = fetch_mod_manifest(server_.base_url(), config_, settings::ClientKind::Interlude, "fonts");
    ASSERT_TRUE(fetched) << fetched.error().chain();
    EXPECT_EQ(fetched->manifest, built.manifests.at("fonts"));
    EXPECT_EQ(fetched->catalog, built.catalog.mods);

    // Ids are matched with their letter case: the catalog has "hd", so "HD" is not found.
    auto missing = fetch_mod_manifest(server_.base_url(), config_, settings::ClientKind::Interlude, "HD");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "мод 'HD' отсутствует в каталоге");

    std::string tampered = vesnor::testing::read_file_text(root_ / built.manifest_paths.at("hd"));
    // Flipping one bit keeps the length, so size cannot give the change away. Whatever the flip
    // does to the JSON, the hash mismatch is the error expected.
    tampered[tampered.size() / 2] ^= 1;
    server_.serve("/" + built.manifest_paths.at("hd"), testsupport::body_reply(tampered));
    auto changed = fetch_mod_manifest(server_.base_url(), config_, settings::ClientKind::Interlude, "hd");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message(), "BLAKE3 манифеста мода не совпал с каталогом");
}

TEST_F(ModsCatalogTest, ManifestsThatDoNotFitAreRefused) {
    ModsSpec spec = two_mods();
    // The manifest names another id than its catalog entry. The expected text is not the BLAKE3
    // one, so the mismatch is found in a manifest whose hash agrees with the catalog.
    spec.mods[0].manifest_id = "other";
    spec.mods[1].files[1].vanilla_content = std::nullopt;
    publish(spec);
    auto other = fetch_mod_manifest(server_.base_url(), config_, settings::ClientKind::Interlude, "hd");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), "манифест мода не соответствует каталогу");

    ModFileOverride file{"a.dat", std::string(64, 'a'), false, std::string(64, 'b'), 1, 1, "https://x/a.zst"};
    // Each call changes its own copy of the valid file, so a case breaks one thing only. An empty
    // result means the list was accepted.
    auto with = [&](std::function<void(ModFileOverride&)> change) {
        std::vector<ModFileOverride> files{file};
        change(files[0]);
        base::Status s = validate_mod_manifest_files(files);
        return s ? std::string() : s.error().message();
    };
    EXPECT_EQ(validate_mod_manifest_files({}).error().message(), "мод не содержит файлов");
    // The unchanged file has to pass, or the refusals below would prove nothing about the field
    // they change.
    EXPECT_EQ(with([](ModFileOverride&) {}), "");
    EXPECT_EQ(with([](ModFileOverride& f) { f.base_vanilla_hash.clear(); }), "base_vanilla_hash: ожидался BLAKE3 hex");
    // Together with the case above: a file that replaces a client file needs a base hash, and a
    // new file must not have one.
    EXPECT_EQ(with([](ModFileOverride& f) { f.is_new_file = true; }),
              "у нового файла base_vanilla_hash должен быть пустым: a.dat");
    EXPECT_EQ(with([](ModFileOverride& f) { f.archive_size = 0; }), "нулевой размер файла: a.dat");
    EXPECT_EQ(with([](ModFileOverride& f) { f.blob_url = "  "; }), "не задан blob_url: a.dat");
    EXPECT_EQ(with([](ModFileOverride& f) { f.blob_url = "ftp://x"; }), "blob_url: разрешены только HTTP(S) URL");
    EXPECT_EQ(with([](ModFileOverride& f) { f.mod_hash = "X"; }), "mod_hash: ожидался BLAKE3 hex");
    // The twin differs only in letter case, which still makes it a duplicate; the error quotes the
    // second spelling.
    EXPECT_EQ(validate_mod_manifest_files({file, [&] {
                                               ModFileOverride twin = file;
                                               twin.relative_path = "A.DAT";
                                               return twin;
                                           }()})
                  .error()
                  .message(),
              "дублирующийся путь в моде: A.DAT");
}

TEST_F(ModsCatalogTest, TheKeptCopyServesWhenTheCatalogCannotBeFetched) {
    const BuiltMods built = publish(two_mods());
    // This fetch is what puts the kept copy on disk. Only the catalog route fails afterwards, so
    // the manifest itself still comes from the server.
    ASSERT_EQ(fetch_error(), "");
    server_.serve(catalog_route(), testsupport::body_reply("", 503));
    auto fetched = fetch_mod_manifest(server_.base_url(), config_, settings::ClientKind::Interlude, "hd");
    ASSERT_TRUE(fetched) << fetched.error().chain();
    EXPECT_EQ(fetched->catalog, built.catalog.mods);

    // A kept copy changed on disk no longer verifies.
    std::string kept = vesnor::testing::read_file_text(local_mods() / "catalog_interlude.json");
    // The 7 is the length of "fonts" with its quotes. The kept signature stays as it was, so the
    // whole copy is refused even though the mod asked for, hd, was not touched.
    kept.replace(kept.find("\"fonts\""), 7, "\"fontz\"");
    vesnor::testing::write_file_text(local_mods() / "catalog_interlude.json", kept);
    auto refused = fetch_mod_manifest(server_.base_url(), config_, settings::ClientKind::Interlude, "hd");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("Подпись")) << refused.error().message();

    // Without a kept copy the file system's text is reported, not the fetch's.
    std::filesystem::remove_all(local_mods());
    auto none = fetch_mod_manifest(server_.base_url(), config_, settings::ClientKind::Interlude, "hd");
    ASSERT_FALSE(none);
    // The expected text is built from the system's own error code, because its wording depends on
    // the platform.
    EXPECT_EQ(none.error().message(), base::Error::from_os(vesnor::testing::os::error_codes().folder_not_found).message());
}

}  // namespace
}  // namespace vesnor::mods::testing
