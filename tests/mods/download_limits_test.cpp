// Every mods download is bounded while it arrives: a server that sends far
// more than a catalog, its signature, a mod manifest or a blob can be is cut
// off near the limit, and the error names the file.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "transaction_harness.hpp"
#include "mods/bounded_get.hpp"

namespace vesnor::mods::testing {
namespace {

// Far more than any limit; a client without one would read it all.
constexpr std::uint64_t kFlood = 256ull << 20;
// The server counts what it has sent, not what the client has read. Bytes already in the socket
// buffers when the client stops are counted too, so the bound needs this margin above the limit.
constexpr std::uint64_t kSocketSlack = testsupport::kLoopbackSocketSlack;

// With an announced length the client can tell from the headers that the body is too large; a
// chunked reply gives no total, so the excess shows only while reading.
testsupport::HttpReply flood(bool announced) {
    testsupport::HttpReply reply;
    reply.generated_bytes = kFlood;
    reply.chunked = !announced;
    return reply;
}

// The client folder holds the release files before any case runs, so the blob case can go through
// a full install and the end of the test can check that nothing was changed.
class ModsDownloadLimitsTest : public TransactionFixture {
protected:
    ModsDownloadLimitsTest() {
        install_release(kVanillaRelease);
        ModsSpec spec;
        spec.mods = {sample_mod("hd", "1", "system/a.dat", "vanilla a", "system/hd.new")};
        built_ = publish(spec);
    }

    std::string area_url(const std::string& file) const {
        return server_.url("/" + release::mods_area("interlude") + "/" + file);
    }

    BuiltMods built_;
};

TEST_F(ModsDownloadLimitsTest, EachFileIsCutOffAtItsLimitAndNamed) {
    const ModFileOverride& blob_file = built_.manifests.at("hd").files[0];
    const std::string catalog_url = area_url("catalog.json");
    const std::string signature_url = area_url("catalog.sig");
    const std::string manifest_url = server_.url("/" + built_.manifest_paths.at("hd"));
    const std::string blob_route = "/" + built_.blob_paths.at(blob_file.relative_path);
    // Spells out the complete error, limit included. Catalog, signature and manifest are named by
    // their full address, the blob by its path in the client.
    auto refused = [](const std::string& file, std::uint64_t limit) {
        return fmt::format("{}: ответ сервера больше {} байт, загрузка прервана", file, limit);
    };
    auto fetch_catalog = [&] {
        auto fetched = fetch_mods_catalog(server_.base_url(), config_, settings::ClientKind::Interlude);
        return fetched ? std::string("fetched") : fetched.error().chain();
    };
    auto fetch_manifest = [&] {
        auto fetched = fetch_mod_manifest(server_.base_url(), config_, settings::ClientKind::Interlude, "hd");
        return fetched ? std::string("fetched") : fetched.error().chain();
    };
    auto install_hd = [&] { return install("hd"); };

    struct Case {
        const char* name;
        // The server knows a file by its path alone, so the base address is cut off where the full
        // address is used for the error text.
        std::string route;
        std::function<std::string()> run;
        std::string error;
        std::uint64_t limit;
    };
    // The catalog and signature cases run the same fetch and differ only in the flooded route. The
    // blob's limit follows from the size in the manifest, while the other three are constants.
    const std::vector<Case> cases = {
        {"catalog", catalog_url.substr(server_.base_url().size()), fetch_catalog,
         refused(catalog_url, kCatalogBodyLimit), kCatalogBodyLimit},
        {"signature", signature_url.substr(server_.base_url().size()), fetch_catalog,
         refused(signature_url, kSignatureBodyLimit), kSignatureBodyLimit},
        {"mod manifest", "/" + built_.manifest_paths.at("hd"), fetch_manifest,
         refused(manifest_url, kManifestBodyLimit), kManifestBodyLimit},
        {"blob", blob_route, install_hd, refused(blob_file.relative_path, blob_body_limit(blob_file.size)),
         blob_body_limit(blob_file.size)},
    };
    for (const bool announced : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (announced ? ", length announced" : ", chunked"));
            // Brings back the good files first, then one route is flooded. Without this the
            // catalog flood would still be in place and end the signature case before its
            // signature was read.
            testsupport::serve_folder(server_, root_);
            // The count for a route runs on across both passes of the outer loop, so only the
            // difference belongs to this case.
            const std::uint64_t sent_before = server_.generated_bytes_sent(c.route);
            server_.serve(c.route, flood(announced));

            EXPECT_EQ(c.run(), c.error);
            EXPECT_LT(server_.generated_bytes_sent(c.route) - sent_before, c.limit + kSocketSlack);
        }
    }
    // The refused blobs left no trace: the client file keeps its release content and no mod was
    // recorded as active.
    EXPECT_EQ(read("system/a.dat"), "vanilla a");
    EXPECT_TRUE(load_mods_state(settings::ClientKind::Interlude).active.empty());
}

TEST_F(ModsDownloadLimitsTest, ABlobOfContentThatDoesNotCompressStillInstalls) {
    // Compressed, such content is larger than the file; written as two frames, larger still.
    std::mt19937 random(7);
    // 204800 pseudo-random bytes from a fixed seed, so each run compresses the same content.
    std::string noise(200 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xFF);
    ModsSpec spec;
    ModSpec mod;
    mod.id = "noise";
    mod.title.en = "noise";
    mod.files.push_back(ModFileSpec{"system/noise.bin", noise, std::nullopt});
    spec.mods = {mod};
    const BuiltMods built = publish(spec);
    const std::string route = "/" + built.blob_paths.at("system/noise.bin");
    // Each half of 102400 bytes becomes a frame of its own. Zstandard frames may follow one
    // another, and decompressing them in order gives the halves joined again.
    const std::string two_frames =
        release::zstd_compress(noise.substr(0, noise.size() / 2)) + release::zstd_compress(noise.substr(noise.size() / 2));
    // Guards the premise: if the body were not larger than the file, the install would say nothing
    // about the room the limit leaves above the file's size.
    ASSERT_GT(two_frames.size(), noise.size());
    server_.serve(route, testsupport::body_reply(two_frames));

    EXPECT_EQ(install("noise"), "");
    EXPECT_EQ(read("system/noise.bin"), noise);
    // A size no frame can hold leaves the body unbounded rather than wrapping round.
    EXPECT_EQ(blob_body_limit(~0ull), ~0ull);
}

}  // namespace
}  // namespace vesnor::mods::testing
