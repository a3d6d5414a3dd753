// A publisher replaces the catalog and its signature one after the other, so
// a launcher may fetch a new catalog beside the old signature: it asks for
// the pair once more before it reports tampering.

#include <gtest/gtest.h>

#include "mods_fixture.hpp"

namespace vesnor::mods::testing {
namespace {

using testsupport::body_reply;

// Publishes two catalogs in order, revision 1 and then revision 2, and keeps both results, so that
// a test can pair the body of one with the signature of the other. The newer pair must be
// published last: AMatchingPairIsFetchedOnce sets up no replies and expects to get it.
class CatalogRefetch : public ModsFixture {
protected:
    CatalogRefetch() {
        ModsSpec spec;
        spec.mods = {sample_mod("hd", "1", "system/a.dat", "vanilla a", "system/hd.new")};
        older_ = publish(spec);
        spec.mods[0].revision = "2";
        newer_ = publish(spec);
    }

    static std::string catalog_route() { return "/game/interlude/mods/catalog.json"; }
    static std::string sig_route() { return "/game/interlude/mods/catalog.sig"; }
    // The served signature ends in a newline, but the saved copy is compared with the bare
    // signature, so the fetch has to drop the newline.
    static std::string sig_file(const BuiltMods& built) { return built.signature + "\n"; }

    base::Result<ModCatalog> fetch() { return fetch_mods_catalog(server_.base_url(), config_, settings::ClientKind::Interlude); }

    BuiltMods older_;
    BuiltMods newer_;
};

TEST_F(CatalogRefetch, ANewCatalogBesideTheOldSignatureIsFetchedAgainOnce) {
    // The catalog is the newer one both times and only the signature catches up: newer with older
    // fails, newer with newer passes, which makes two requests on each route.
    server_.serve_sequence(catalog_route(), {body_reply(newer_.catalog_body), body_reply(newer_.catalog_body)});
    server_.serve_sequence(sig_route(), {body_reply(sig_file(older_)), body_reply(sig_file(newer_))});
    auto fetched = fetch();
    ASSERT_TRUE(fetched) << fetched.error().chain();
    EXPECT_EQ(*fetched, newer_.catalog);
    EXPECT_EQ(server_.request_count(catalog_route()), 2u);
    EXPECT_EQ(server_.request_count(sig_route()), 2u);
    EXPECT_EQ(vesnor::testing::read_file_text(local_mods() / "catalog_interlude.json"), newer_.catalog_body);
    EXPECT_EQ(vesnor::testing::read_file_text(local_mods() / "catalog_interlude.sig"), newer_.signature);
}

TEST_F(CatalogRefetch, AMatchingPairIsFetchedOnce) {
    auto fetched = fetch();
    ASSERT_TRUE(fetched) << fetched.error().chain();
    EXPECT_EQ(*fetched, newer_.catalog);
    EXPECT_EQ(server_.request_count(catalog_route()), 1u);
    EXPECT_EQ(server_.request_count(sig_route()), 1u);
}

TEST_F(CatalogRefetch, AMismatchThatStaysIsTampering) {
    // In the first case the single listed reply has to answer both requests. In the second both
    // files change between the rounds and still disagree: newer body with older signature, then
    // older body with newer signature.
    struct Case {
        const char* name;
        std::vector<testsupport::HttpReply> catalogs;
        std::vector<testsupport::HttpReply> signatures;
    } cases[] = {
        {"the same mismatch again", {body_reply(newer_.catalog_body)}, {body_reply(sig_file(older_))}},
        {"another mismatch the second time",
         {body_reply(newer_.catalog_body), body_reply(older_.catalog_body)},
         {body_reply(sig_file(older_)), body_reply(sig_file(newer_))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server for each case starts the request counts at zero, so the 2 expected below
        // belongs to this case alone.
        testsupport::HttpTestServer server;
        server.serve_sequence(catalog_route(), c.catalogs);
        server.serve_sequence(sig_route(), c.signatures);
        auto fetched = fetch_mods_catalog(server.base_url(), config_, settings::ClientKind::Interlude);
        ASSERT_FALSE(fetched);
        EXPECT_TRUE(fetched.error().chain().starts_with("Подпись")) << fetched.error().chain();
        EXPECT_EQ(server.request_count(catalog_route()), 2u);
        EXPECT_EQ(server.request_count(sig_route()), 2u);
        // A catalog that failed its signature must not reach the disk. The cases share the local
        // folder, so a file left by the first would fail the second as well.
        EXPECT_FALSE(std::filesystem::exists(local_mods() / "catalog_interlude.json"));
    }
}

// A failure of the second fetch is reported as such.
TEST_F(CatalogRefetch, TheSecondFetchFailingIsReportedAsItIs) {
    // The first round is a mismatch, which causes the second; its 503 must then be the error
    // returned, not the mismatch before it.
    server_.serve_sequence(catalog_route(), {body_reply(newer_.catalog_body), body_reply("", 503)});
    server_.serve(sig_route(), body_reply(sig_file(older_)));
    auto fetched = fetch();
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().chain().starts_with("каталог модов: HTTP status 503")) << fetched.error().chain();
}

}  // namespace
}  // namespace vesnor::mods::testing
