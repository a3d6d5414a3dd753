/*
 * Runs the manifest download against a local HTTP server and checks the manifest, the exact error
 * texts, the log lines and how often each address was asked. Tests shape a release with a
 * ReleaseSpec, put it on the server or in a folder, and call the fetch functions with the
 * fixture's context. fetch_client_manifest follows the signed pointer current.json and turns to
 * the older manifest.json only when no pointer is found; fetch_release_manifest covers the pointer
 * format alone. Retry waits are asked of a manual clock. Events arrive through a channel that
 * reading empties, so log checks depend on when it was last drained.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/hash.hpp"
#include "core/http.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"
#include "support/child_process.hpp"
#include "support/http_server.hpp"
#include "support/release_builder.hpp"
#include "support/system_facts.hpp"
#include "support/test_files.hpp"
#include "controller/context.hpp"
#include "controller/file_jobs.hpp"
#include "settings/i18n_launcher.hpp"
#include "files/manifest_fetch.hpp"
#include "settings/http_fetch.hpp"

namespace vesnor::files {
namespace {

namespace fs = std::filesystem;
using shared::Manifest;
using testing::TempDir;
using testsupport::BuiltRelease;
using testsupport::Ed25519TestKey;
using testsupport::HttpReply;
using testsupport::HttpTestServer;
using testsupport::PointerDigest;
using testsupport::ReleasePlace;
using testsupport::ReleaseSpec;

// Expected both for a bad pointer signature and for a bad signature of the older manifest: the two
// checks fail with the same text.
constexpr const char* kInvalidSignature = "Подпись манифеста НЕДЕЙСТВИТЕЛЬНА. Возможно, файлы были изменены.";

// The order counts: the manifest keeps it, so files[1] is the entry with the Cyrillic letter, and
// the blob check pairs entries with these files by index. That path has a UTF-8 letter and a space
// in it, so it also covers names that need care in JSON and on disk. The third value comes back as
// the entry's force flag.
std::vector<testsupport::ReleaseFile> manifest_files() {
    return {{"system/qx.exe", std::string(100000, 'q') + "end", false, 1'700'000'001},
            {"data/\xD1\x84 file.txt", "hello", true, 1'700'000'002}};
}

// A controller context wired to a real HTTP client and a UI-event channel the test reads.
class ManifestFetchTest : public ::testing::Test {
protected:
    // Signature checks are on from the start, because the public half of key_ goes into the
    // config. The sending end of the channel moves into the context and the receiving end stays
    // with the fixture, which is how logs() sees what a fetch reported. The body may use server_
    // and key_ since members are built before it runs.
    ManifestFetchTest() {
        auto [tx, rx] = base::rt::channel<controller::UiEvent>();
        events_ = std::move(rx);
        context_.ui_events = std::move(tx);
        context_.config.server.manifest_public_key = key_.public_key_hex();
        context_.http_client = std::make_shared<core::HttpClient>();
        context_.job_update_source = std::make_shared<settings::SharedText>(server_.base_url());
        context_.settings = std::make_shared<settings::SharedSettings>(settings::LauncherSettings{});
        context_.update_mirrors = std::make_shared<const settings::UpdateMirrorList>();
    }

    // Starts from default settings, so anything else set earlier in the shared settings is reset
    // along with the edition.
    void set_edition(settings::ClientKind edition) {
        settings::LauncherSettings s;
        s.active_client = edition;
        context_.settings->replace(s);
    }
    // Changes the text inside the shared object the context already holds; the next fetch builds
    // its file job from the context and works with the new source.
    void set_source(std::string text) { context_.job_update_source->set(std::move(text)); }
    void set_key(std::string key) { context_.config.server.manifest_public_key = std::move(key); }

    ReleaseSpec spec() const { return testsupport::served_release_spec(server_, manifest_files()); }

    // Writes the release into the test's folder and serves it.
    BuiltRelease publish(const ReleaseSpec& s) { return testsupport::publish_served(server_, dir_.path() / "cdn", s, key_); }

    // Serves a pointer to `body` (put at `manifest_path`), signed with the test key.
    void serve_pointer_to(const std::string& pointer_path, const std::string& manifest_path, const std::string& body,
                          std::uint32_t schema = 2) {
        // The fields are filled in first and signed afterwards, because the signed text is made
        // from them. The digest belongs to `body`, so a test that later serves another body at the
        // same path gets a digest mismatch behind a pointer whose signature is still good.
        shared::ReleasePointer p{schema, "7.0", base::hash::blake3_hex(body), manifest_path, ""};
        p.sig = key_.sign_base64(shared::release_pointer_signed_text(p));
        server_.serve(pointer_path, HttpReply{200, base::json::write_pretty(p)});
        // The slash is added whatever the path looks like: "game/m.json" is served at
        // "/game/m.json", while "/game/m.json" ends up on a route with two leading slashes.
        server_.serve("/" + manifest_path, HttpReply{200, body});
    }

    // Empties the channel and keeps the Log events only; statuses and other events read on the way
    // are dropped. A bare call therefore clears what earlier fetches left behind, and a test
    // interested in statuses must read events_ itself.
    std::vector<std::string> logs() {
        std::vector<std::string> out;
        while (auto e = events_.try_receive()) {
            // A marked line as the log writes it, in Russian.
            if (const auto* log = std::get_if<controller::ui::Log>(&*e.value)) out.push_back(settings::localize_notice("ru", log->text));
        }
        return out;
    }

    std::string url(const std::string& path) const { return server_.url(path); }

    TempDir dir_;
    HttpTestServer server_;
    Ed25519TestKey key_ = Ed25519TestKey::generate();
    // Lists the waits a fetch asked for in sleeps(), from which the tests read both the number of
    // retries and the length of each wait.
    base::rt::ManualClock clock_;
    controller::UiEventReceiver events_;
    controller::ControllerContext context_;
};

// `size` is the capacity of the output as well as the expected length: a frame that unpacks to
// more makes ZSTD_decompress fail, and one that unpacks to less is trimmed by the resize. A
// failure comes back as a short text, which then fails the caller's comparison with the real
// content.
std::string zstd_decompress(const std::string& frame, std::size_t size) {
    std::string out(size, '\0');
    const std::size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(n)) return "zstd error";
    out.resize(n);
    return out;
}

// ---------------------------------------------------------------- current format

TEST_F(ManifestFetchTest, GoodReleaseBecomesTheManifest) {
    ReleaseSpec s = spec();
    s.mandatory_update = true;
    s.prune_extra_client_files = true;
    s.write_legacy = true;  // present too, and never read
    const BuiltRelease built = publish(s);

    auto m = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(*m, built.expected_manifest);
    EXPECT_EQ(m->version, "1.0.0");
    EXPECT_TRUE(m->mandatory_update);
    EXPECT_TRUE(m->prune_extra_client_files);
    ASSERT_EQ(m->files.size(), 2u);
    EXPECT_EQ(m->files[1].path, "data/\xD1\x84 file.txt");
    EXPECT_TRUE(m->files[1].force);
    // The comparison is exact, so an extra log line or another order fails it: first the pointer's
    // signature, then the manifest with its version and file count.
    EXPECT_EQ(logs(), (std::vector<std::string>{"Подпись указателя current.json проверена",
                                                "Манифест v3 (file-level CAS): v1.0.0 (2 файлов)"}));
    // The counts show where the walk ended. The edition's pointer was found at the first address,
    // so neither the wider pointer address nor the older manifest was asked for, and the manifest
    // came from the first of its own addresses.
    EXPECT_EQ(server_.request_count("/game/interlude/current.json"), 1u);
    EXPECT_EQ(server_.request_count("/game/current.json"), 0u);
    EXPECT_EQ(server_.request_count("/game/interlude/manifest.json"), 0u);
    EXPECT_EQ(server_.request_count("/" + built.manifest_path), 1u);

    // Every blob is where the entry says, and unpacks to the file it names.
    for (std::size_t i = 0; i < m->files.size(); ++i) {
        // Entry i is compared with file i of the spec, which relies on the manifest keeping the
        // spec's order. compressed_size is the length on the wire, while size and blake3 describe
        // the unpacked content, so the frame has to be unpacked before hashing.
        const auto& entry = m->files[i];
        auto blob = context_.http_client->get(*entry.url_override);
        ASSERT_TRUE(blob.ok()) << *entry.url_override;
        EXPECT_EQ(blob->head.status, 200) << *entry.url_override;
        EXPECT_EQ(blob->body.size(), *entry.compressed_size);
        const std::string content = zstd_decompress(blob->body, entry.size);
        EXPECT_EQ(content, s.files[i].content);
        EXPECT_EQ(base::hash::blake3_hex(content), *entry.blake3);
    }
}

TEST_F(ManifestFetchTest, PointerAddressesInOrderFirstSuccessWins) {
    ReleaseSpec s = spec();
    // The pointer sits at the second of the three addresses. The third answers with text that is
    // no pointer, and its count of zero below shows that the walk stops at the first success.
    s.pointer_place = ReleasePlace::Game;
    const BuiltRelease built = publish(s);
    server_.serve("/current.json", HttpReply{200, "not even JSON"});

    auto m = fetch_release_manifest(controller::file_job(context_), clock_);
    ASSERT_TRUE(m.ok()) << m.error().message();
    // Two layers to unwrap: ok() says that nothing failed, has_value() that a release pointer was
    // there at all. Callers need both, since an absent pointer is a normal outcome.
    ASSERT_TRUE(m->has_value());
    EXPECT_EQ(**m, built.expected_manifest);
    EXPECT_EQ(server_.request_count("/game/interlude/current.json"), 1u);
    EXPECT_EQ(server_.request_count("/game/current.json"), 1u);
    EXPECT_EQ(server_.request_count("/current.json"), 0u);

    // Interlude goes from its own folder to game/ and then to the root. Classic gets its own
    // folder and nothing else, so it cannot pick up a release published at one of the shared
    // addresses.
    EXPECT_EQ(release_pointer_candidates("https://b", settings::ClientKind::Interlude),
              (std::vector<std::string>{"https://b/game/interlude/current.json", "https://b/game/current.json",
                                        "https://b/current.json"}));
    EXPECT_EQ(release_pointer_candidates("https://b", settings::ClientKind::Classic),
              (std::vector<std::string>{"https://b/game/classic/current.json"}));
}

TEST_F(ManifestFetchTest, ClassicAsksOnlyItsOwnPointer) {
    set_edition(settings::ClientKind::Classic);
    ReleaseSpec s = spec();
    s.edition = "classic";
    // With no pointer written, classic's single pointer address misses and the job moves on to the
    // older manifest, which is the one compared below.
    s.write_pointer = false;
    s.write_legacy = true;
    const BuiltRelease built = publish(s);
    // An interlude pointer elsewhere is none of classic's business.
    server_.serve("/game/current.json", HttpReply{200, "{}"});

    // A body of "{}" lacks the pointer's required fields, so reading it would fail the job;
    // success here agrees with the zero count for that address.
    auto m = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(*m, built.expected_legacy_manifest);
    EXPECT_EQ(server_.request_count("/game/classic/current.json"), 1u);
    EXPECT_EQ(server_.request_count("/game/current.json"), 0u);
    EXPECT_EQ(server_.request_count("/current.json"), 0u);
}

TEST_F(ManifestFetchTest, ManifestCandidatesOrderAndDuplicates) {
    // Three forms in a fixed order: the path without its leading slash, the same with the digest
    // as ?h=, which a cache keyed by the full address treats as a different entry, and last the
    // path with the game/ prefix switched. "game/manifests/x.json" loses the prefix,
    // "manifests/x.json" gains it.
    EXPECT_EQ(release_manifest_candidates("https://b", "/game/manifests/x.json", "HH"),
              (std::vector<std::string>{"https://b/game/manifests/x.json", "https://b/game/manifests/x.json?h=HH",
                                        "https://b/manifests/x.json"}));
    EXPECT_EQ(release_manifest_candidates("https://b", "manifests/x.json", "HH"),
              (std::vector<std::string>{"https://b/manifests/x.json", "https://b/manifests/x.json?h=HH",
                                        "https://b/game/manifests/x.json"}));
    // "Game/" is not the prefix: it is matched in lower case only.
    EXPECT_EQ(release_manifest_candidates("https://b", "//Game/x", "h")[2], "https://b/game/Game/x");

    std::vector<std::string> list;
    push_manifest_candidate("https://b", list, "/x");
    push_manifest_candidate("https://b", list, "x");
    push_manifest_candidate("https://b", list, "///x");
    push_manifest_candidate("https://b", list, "y");
    EXPECT_EQ(list, (std::vector<std::string>{"https://b/x", "https://b/y"}));

    // On the wire: both forms of the address under game/ miss, the third finds the body.
    ReleaseSpec s = spec();
    // The address the pointer will name. publish puts the body there, and the 404 served next
    // replaces it, so the walk has to reach the form without game/.
    s.manifest_url = "/game/manifests/x.json";
    const BuiltRelease built = publish(s);
    server_.serve("/game/manifests/x.json", HttpReply{404, "gone"});
    server_.serve("/manifests/x.json", HttpReply{200, built.manifest_body});
    auto m = fetch_release_manifest(controller::file_job(context_), clock_);
    ASSERT_TRUE(m.ok()) << m.error().message();
    ASSERT_TRUE(m->has_value());
    EXPECT_EQ(**m, built.expected_manifest);
    EXPECT_EQ(server_.request_count("/game/manifests/x.json"), 2u);  // plain, then with ?h=
    EXPECT_EQ(server_.request_count("/manifests/x.json"), 1u);
}

TEST_F(ManifestFetchTest, DigestFromThePointerMatchesInAnyCaseAndWithBlanks) {
    ReleaseSpec s = spec();
    // The pointer's digest is in upper case with blanks around it. Comparing it byte for byte with
    // the computed lower-case digest would refuse a release that is in order.
    s.pointer_digest = PointerDigest::UpperWithBlanks;
    const BuiltRelease built = publish(s);
    auto m = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(*m, built.expected_manifest);
}

TEST_F(ManifestFetchTest, DigestMismatchNamesBothDigests) {
    ReleaseSpec s = spec();
    // The body is served unchanged and the digest in the pointer is what differs, so each address
    // that answers gives the same mismatch.
    s.pointer_digest = PointerDigest::Wrong;
    const BuiltRelease built = publish(s);
    auto m = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(m.ok());
    // The first digest is the one the pointer asks for, the second is computed from the body that
    // was served. The text needs both, because they tell a stale copy from a wrong pointer.
    EXPECT_EQ(m.error().message(),
              "BLAKE3 манифеста не совпал с current.json: ожидался " + built.pointer.manifest_blake3 + ", на CDN — " +
                  built.manifest_blake3 +
                  ". Часто это кэш CDN при повторном выпуске той же версии — увеличьте номер версии или сбросьте кэш.");
    // Every candidate was tried before giving up.
    EXPECT_EQ(server_.request_count("/" + built.manifest_path), 2u);
    // The last candidate, with game/ removed. The two requests counted above are the plain form
    // and the ?h= form, which share one path because the count leaves out the query.
    EXPECT_EQ(server_.request_count("/manifests/interlude-1.0.0.json"), 1u);
}

TEST_F(ManifestFetchTest, StaleBodyBetweenMissesIsNamed) {
    const std::string fresh = R"({"schema":3,"version":"7.0","data_base_url":"d","files":[]})";
    const std::string stale = R"({"schema":3,"version":"6.9","data_base_url":"d","files":[]})";
    serve_pointer_to("/game/interlude/current.json", "game/manifests/m.json", fresh);
    // Replaces the fresh body. The plain address answers 404, the ?h= form of the same path gets
    // the stale body, and /manifests/m.json has nothing to serve. The mismatch in the middle must
    // survive the miss after it, or the error would claim that no manifest was found and hide the
    // stale copy.
    server_.serve_sequence("/game/manifests/m.json", {HttpReply{404, ""}, HttpReply{200, stale}});
    auto m = fetch_release_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(m.ok());
    EXPECT_NE(m.error().message().find("ожидался " + base::hash::blake3_hex(fresh) + ", на CDN — " + base::hash::blake3_hex(stale) +
                                       ". "),
              std::string::npos)
        << m.error().message();
    EXPECT_EQ(server_.request_count("/manifests/m.json"), 1u);
}

TEST_F(ManifestFetchTest, NoManifestBehindThePointer) {
    const std::string body = R"({"schema":3,"version":"7.0","data_base_url":"d","files":[]})";
    // With the leading slash given here, the body lands on a route with two slashes. The client
    // asks with a single slash, gets the 404 set below, and finds nothing at its other addresses
    // either.
    serve_pointer_to("/game/interlude/current.json", "/game/manifests/m.json", body);
    server_.serve("/game/manifests/m.json", HttpReply{404, ""});
    auto m = fetch_release_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(m.ok());
    // The address as the pointer writes it, leading "/" included.
    EXPECT_EQ(m.error().message(),
              "манифест не найден по указателю current.json (/game/manifests/m.json). Проверьте выкладку game/manifests/.");
}

TEST_F(ManifestFetchTest, BrokenReleasesFailWithTheirTexts) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything. Each one
        // changes a single field of a fresh spec, which ties the error to that change.
        void (*change)(ReleaseSpec&);
        std::string error;
    } cases[] = {
        {"bad pointer signature", [](ReleaseSpec& s) { s.bad_pointer_signature = true; }, kInvalidSignature},
        {"pointer schema", [](ReleaseSpec& s) { s.pointer_schema = 3; }, "несовместимая схема указателя: 3 (ожидалось 2)"},
        {"manifest schema 2", [](ReleaseSpec& s) { s.manifest_schema = 2; },
         "несовместимая схема манифеста: 2 (ожидалось 3 — file-level, без чанков)"},
        {"manifest schema 4", [](ReleaseSpec& s) { s.manifest_schema = 4; },
         "несовместимая схема манифеста: 4 (ожидалось 3 — file-level, без чанков)"},
        {"path leaves the folder", [](ReleaseSpec& s) { s.extra_entry_path = "data/../../evil.dll"; },
         "Некорректный путь 'data/../../evil.dll' в манифесте: путь выходит за пределы каталога игры"},
        {"absolute path", [](ReleaseSpec& s) { s.extra_entry_path = "C:\\Windows\\evil.dll"; },
         "Некорректный путь 'C:\\Windows\\evil.dll' в манифесте: абсолютные пути запрещены"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each release under its own folder of one server: a base address with a path.
        const std::string prefix = "/r" + std::to_string(++n);
        // A separate prefix for each case keeps routes, folders and request counts apart; the
        // count checked at the end of the loop then belongs to this case alone.
        set_source(url(prefix));
        ReleaseSpec s = spec();
        s.base_url = url(prefix);
        s.write_legacy = true;  // never a way around a broken release
        c.change(s);
        // substr(1) drops the leading slash: joining an absolute path with operator/ would discard
        // dir_ and point at "/r1" in the file system's root.
        const BuiltRelease built = testsupport::write_release(dir_.path() / prefix.substr(1), s, key_);
        testsupport::serve_folder(server_, built.root, prefix);
        auto m = fetch_client_manifest(controller::file_job(context_), clock_);
        ASSERT_FALSE(m.ok());
        EXPECT_EQ(m.error().message(), c.error);
        // A good older manifest is there, but a pointer that was found and then proved unusable
        // ends the job instead of falling back to it.
        EXPECT_EQ(server_.request_count(prefix + "/game/interlude/manifest.json"), 0u);
    }
}

TEST_F(ManifestFetchTest, UnreadableDocuments) {
    // A missing field is noticed at the closing brace, so the reported column equals the length of
    // the document: 35 here, 37 for the manifest below. This pointer has no signature either, and
    // the parse error is the one reported.
    server_.serve("/game/interlude/current.json", HttpReply{200, R"({"schema":2,"manifest_version":"1"})"});
    auto pointer = fetch_release_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(pointer.ok());
    EXPECT_EQ(pointer.error().message(), "парсинг current.json: missing field `manifest_blake3` at line 1 column 35");

    // The helper hashes and signs whatever body it is given, so this manifest passes the signature
    // and digest checks and fails where it should, in the parser.
    serve_pointer_to("/game/interlude/current.json", "game/m.json", R"({"schema":3,"version":"1","files":[]})");
    auto manifest = fetch_release_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(manifest.ok());
    EXPECT_EQ(manifest.error().message(), "парсинг манифеста v3: missing field `data_base_url` at line 1 column 37");
}

TEST_F(ManifestFetchTest, EmptyKeyChecksNoSignature) {
    // A key made of blanks counts as no key. The spec's pointer signature is bad on purpose: the
    // fetch can succeed only if the signature is not looked at.
    set_key(" \t ");
    ReleaseSpec s = spec();
    s.bad_pointer_signature = true;
    const BuiltRelease built = publish(s);
    auto m = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(*m, built.expected_manifest);
    // The line about the checked pointer signature is absent, so the log does not claim a check
    // that was not made.
    EXPECT_EQ(logs(), (std::vector<std::string>{"Манифест v3 (file-level CAS): v1.0.0 (2 файлов)"}));
}

TEST_F(ManifestFetchTest, BadKeyFailsWithTheKeyText) {
    // A key that is not blank but malformed fails the job even though the release itself is good.
    // It must not be taken for an empty key, which would switch the check off.
    set_key("abc");
    publish(spec());
    auto m = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message(), "Публичный ключ должен быть 64-символьной hex-строкой (32 байта), получено 3 символов");
}

TEST_F(ManifestFetchTest, TransportErrorStopsTheWalk) {
    // A pointer body that breaks off: the error at once, no further address, no older format.
    ReleaseSpec s = spec();
    s.write_legacy = true;
    publish(s);
    // The reply starts as a normal 200 and the connection closes after 100 of its 5000 bytes, so
    // the failure appears while the body is being read, after the status has been accepted.
    HttpReply cut{200, std::string(5000, ' ')};
    cut.cut_after = 100;
    server_.serve("/game/interlude/current.json", cut);
    auto m = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(m.ok());
    // rfind with position 0 tests for a prefix. The text goes on with the underlying cause, which
    // this check leaves open.
    EXPECT_EQ(m.error().message().rfind("error reading response body for url (" + url("/game/interlude/current.json") + ")", 0),
              0u)
        << m.error().message();
    // One request: a body that breaks off is not asked for again here, unlike the refused
    // connection further down. The older manifest exists on the server and is still left alone,
    // because the client cannot tell whether this release has a valid pointer.
    EXPECT_EQ(server_.request_count("/game/interlude/current.json"), 1u);
    EXPECT_EQ(server_.request_count("/game/current.json"), 0u);
    EXPECT_EQ(server_.request_count("/game/interlude/manifest.json"), 0u);
}

TEST_F(ManifestFetchTest, TransportErrorOnAManifestAddressStopsTheWalk) {
    const BuiltRelease built = publish(spec());
    HttpReply cut{200, built.manifest_body};
    cut.cut_after = 10;
    server_.serve("/" + built.manifest_path, cut);
    auto m = fetch_release_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(m.ok());
    EXPECT_NE(m.error().message().find("error reading response body"), std::string::npos) << m.error().message();
    // A single request means that even the ?h= form of the same address was not tried: a transport
    // error ends the walk, where a miss or a digest mismatch would let it go on.
    EXPECT_EQ(server_.request_count("/" + built.manifest_path), 1u);
    EXPECT_EQ(server_.request_count("/manifests/interlude-1.0.0.json"), 0u);
}

TEST_F(ManifestFetchTest, RefusedConnectionRetriesThenFails) {
    // A port with no listener refuses the connection at once. The slash added to the source is
    // removed again before addresses are built, as the single slash in the expected text shows.
    const std::string dead = "http://127.0.0.1:" + std::to_string(HttpTestServer::unused_port());
    set_source(dead + "/");
    auto m = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message().rfind("сеть недоступна: error sending request for url (" + dead +
                                            "/game/interlude/current.json)",
                                        0),
              0u)
        << m.error().message();
    // Five attempts have four waits between them. Had the walk gone on to the other pointer
    // addresses or to the older format, there would be more entries.
    EXPECT_EQ(clock_.sleeps().size(), 4u);  // five attempts on the first address, nothing after
}

// A failing server is not a server without a release pointer: falling back to
// the older format there would install an older release.
TEST_F(ManifestFetchTest, ServerFailureOnThePointerEndsTheJob) {
    // 429 is treated like the 5xx answers: the server exists but cannot serve now. 599 has no
    // standard reason phrase, which gives the placeholder in its text.
    const struct {
        int status;
        const char* text;
    } cases[] = {{500, "500 Internal Server Error"}, {502, "502 Bad Gateway"}, {503, "503 Service Unavailable"},
                 {504, "504 Gateway Timeout"},       {429, "429 Too Many Requests"}, {599, "599 <unknown status code>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string prefix = "/s" + std::to_string(c.status);
        set_source(url(prefix));
        ReleaseSpec s = spec();
        s.base_url = url(prefix);
        s.write_pointer = false;
        // The older manifest is really there, so a wrong fallback would succeed and be caught by
        // the ASSERT_FALSE below.
        s.write_legacy = true;
        testsupport::serve_folder(server_, testsupport::write_release(dir_.path() / prefix.substr(1), s, key_).root,
                                  prefix);
        // The first address misses, the second fails.
        server_.serve(prefix + "/game/current.json", HttpReply{c.status, "busy"});
        auto m = fetch_client_manifest(controller::file_job(context_), clock_);
        ASSERT_FALSE(m.ok());
        EXPECT_EQ(m.error().message(), std::string("Ошибка загрузки манифеста: сервер ответил ") + c.text +
                                           " на запрос " + url(prefix + "/game/current.json"));
        // One request to the address that missed and one to the address that failed. The third
        // pointer address and the older manifest stay unasked, since the failure settles the
        // outcome.
        EXPECT_EQ(server_.request_count(prefix + "/game/interlude/current.json"), 1u);
        EXPECT_EQ(server_.request_count(prefix + "/game/current.json"), 1u);  // no retry
        EXPECT_EQ(server_.request_count(prefix + "/current.json"), 0u);
        EXPECT_EQ(server_.request_count(prefix + "/game/interlude/manifest.json"), 0u);
    }
}

TEST_F(ManifestFetchTest, OtherStatusesMeanNoPointer) {
    ReleaseSpec s = spec();
    s.write_pointer = false;
    s.write_legacy = true;
    const BuiltRelease built = publish(s);
    // The three pointer addresses answer 403, 410 and a redirect that leads nowhere. Each counts
    // as a miss, so the walk passes them all and ends at the older format; 429 and the 5xx answers
    // above are the ones that end the job.
    server_.serve("/game/interlude/current.json", HttpReply{403, ""});
    server_.serve("/game/current.json", HttpReply{410, ""});
    server_.serve("/current.json", HttpReply{301, ""});  // a redirect without a target
    auto m = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(*m, built.expected_legacy_manifest);
}

// ---------------------------------------------------------------- older format, remote

TEST_F(ManifestFetchTest, OlderFormatWithItsSignature) {
    const struct {
        ReleasePlace place;
        const char* log;
    } cases[] = {{ReleasePlace::Edition, "Манифест получен (корень базы данных)"},
                 {ReleasePlace::Game, "Манифест получен (game/manifest.json)"},
                 {ReleasePlace::Root, "Манифест получен (корень базы данных)"}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string prefix = "/o" + std::to_string(++n);
        // The source ends in two slashes while the release is built for the address without them.
        // They have to be trimmed, or the addresses would contain an empty path segment.
        set_source(url(prefix) + "//");
        ReleaseSpec s = spec();
        s.base_url = url(prefix);
        s.write_pointer = false;
        s.write_legacy = true;
        s.legacy_place = c.place;
        const BuiltRelease built = testsupport::write_release(dir_.path() / prefix.substr(1), s, key_);
        testsupport::serve_folder(server_, built.root, prefix);
        // Clears the channel, so the comparison below covers this fetch alone.
        logs();
        auto m = fetch_client_manifest(controller::file_job(context_), clock_);
        ASSERT_TRUE(m.ok()) << m.error().message();
        EXPECT_EQ(*m, built.expected_legacy_manifest);
        EXPECT_EQ(logs(), (std::vector<std::string>{c.log, "Подпись манифеста проверена", "Манифест: v1.0.0 (2 файлов)"}));
        // Cuts the four letters of "json" and keeps the dot: "game/manifest.json" becomes
        // "game/manifest.sig". The signature is looked for next to the manifest that was found,
        // wherever that was.
        const std::string signature = built.legacy_path.substr(0, built.legacy_path.size() - 4) + "sig";
        EXPECT_EQ(server_.request_count(prefix + "/" + signature), 1u);
    }
}

// Four stages on one server: a bad signature, a good one with blanks around it, a missing one, and
// no key at all. Each stage replaces the answers or the key of the stage before, so their order
// matters.
TEST_F(ManifestFetchTest, OlderFormatSignatureProblems) {
    ReleaseSpec s = spec();
    s.write_pointer = false;
    s.write_legacy = true;
    s.bad_legacy_signature = true;
    publish(s);
    auto bad = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), kInvalidSignature);

    // Blanks before and a line end after the Base64 text are fine.
    const std::string body = R"({"version":"3","base_url":"","files":[{"path":"a","size":1}]})";
    // The signature covers the exact bytes of the document, so the same string is served here and
    // signed below; writing the JSON out again with other spacing would break the check.
    server_.serve("/game/interlude/manifest.json", HttpReply{200, body});
    server_.serve("/game/interlude/manifest.sig", HttpReply{200, "  \t" + key_.sign_base64(body) + "\r\n"});
    auto ok = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    EXPECT_EQ(ok->version, "3");

    // Missing signature with a key set: asked once, then the job fails.
    server_.serve("/game/interlude/manifest.sig", HttpReply{404, ""});
    // Counts add up over the whole test, so the stage compares with the count taken just before
    // its fetch.
    const auto before = server_.request_count("/game/interlude/manifest.sig");
    auto missing = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "Подпись манифеста (manifest.sig) не найдена, но проверка включена");
    EXPECT_EQ(server_.request_count("/game/interlude/manifest.sig"), before + 1);

    // No key: the signature is never asked for.
    set_key("");
    const auto asked = server_.request_count("/game/interlude/manifest.sig");
    // Drops the lines of the three fetches above; the comparison below expects the two lines of
    // the unchecked fetch and no line about a signature.
    logs();
    auto unchecked = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_TRUE(unchecked.ok()) << unchecked.error().message();
    EXPECT_EQ(server_.request_count("/game/interlude/manifest.sig"), asked);
    EXPECT_EQ(logs(), (std::vector<std::string>{"Манифест получен (корень базы данных)", "Манифест: v3 (1 файлов)"}));
}

TEST_F(ManifestFetchTest, OlderFormatDocumentAndPathErrors) {
    // The path climbs out of the game folder, and the document is signed correctly, so the
    // signature check passes and the path check is what refuses it.
    const std::string bad_path = R"({"version":"3","base_url":"","files":[{"path":"a/../../b","size":1}]})";
    server_.serve("/game/interlude/manifest.json", HttpReply{200, bad_path});
    server_.serve("/game/interlude/manifest.sig", HttpReply{200, key_.sign_base64(bad_path)});
    auto m = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message(), "Некорректный путь 'a/../../b' в манифесте: путь выходит за пределы каталога игры");
    // The signature was checked first.
    const auto seen = logs();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Подпись манифеста проверена"), seen.end());

    // Signed as well, so that the missing field is reached. The document is 26 characters long,
    // which is the column in the error.
    const std::string broken = R"({"version":"3","files":[]})";
    server_.serve("/game/interlude/manifest.json", HttpReply{200, broken});
    server_.serve("/game/interlude/manifest.sig", HttpReply{200, key_.sign_base64(broken)});
    auto p = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().message(), "Ошибка парсинга манифеста: missing field `base_url` at line 1 column 26");
}

// Nothing is served, so the pointer addresses and the older ones all answer 404. That is a
// definite answer, and repeating the pass would not change it: each older address is asked once,
// no wait is requested and nothing is logged.
TEST_F(ManifestFetchTest, OlderFormatNotFoundIsOnePass) {
    auto m = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message(), "Манифест не найден: 404 Not Found (пробовали …/game/manifest.json и …/manifest.json)");
    for (const char* path : {"/game/interlude/manifest.json", "/game/manifest.json", "/manifest.json"}) {
        EXPECT_EQ(server_.request_count(path), 1u) << path;
    }
    EXPECT_TRUE(clock_.sleeps().empty());
    EXPECT_TRUE(logs().empty());
}

// An address that fails does not stop its pass: the walk goes on to the next one, and the error of
// the last address, /manifest.json, is the one reported. Five passes that all fail give five
// requests to it. The pointer addresses are not served and simply miss.
TEST_F(ManifestFetchTest, OlderFormatPassesAfterNetworkFailures) {
    HttpReply cut{200, std::string(4000, 'x')};
    cut.cut_after = 10;
    for (const char* path : {"/game/interlude/manifest.json", "/game/manifest.json", "/manifest.json"}) {
        server_.serve(path, cut);
    }
    set_source(server_.base_url() + "///");
    auto m = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(m.ok());
    const std::string last = "error reading response body for url (" + url("/manifest.json") + ")";
    EXPECT_EQ(m.error().message().rfind("Ошибка загрузки манифеста: " + last, 0), 0u) << m.error().message();
    // The base is shown without the three slashes added to the source above.
    EXPECT_TRUE(m.error().message().ends_with(" (база: " + server_.base_url() + ")")) << m.error().message();
    EXPECT_EQ(server_.request_count("/manifest.json"), 5u);

    const auto lines = logs();
    // Four lines and four waits for five passes: the fifth failure becomes the job's error instead
    // of another wait.
    ASSERT_EQ(lines.size(), 4u);
    ASSERT_EQ(clock_.sleeps().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const double seconds = std::chrono::duration<double>(clock_.sleeps()[i]).count();
        EXPECT_EQ(lines[i].rfind("Не удалось получить манифест (" + last, 0), 0u) << lines[i];
        EXPECT_TRUE(lines[i].ends_with(fmt::format(". Попытка {}/5, повтор через {:.1f}s", i + 1, seconds))) << lines[i];
        // The wait doubles with each pass and varies by up to a quarter either way. For i = 2 the
        // middle is 4 seconds, so anything from 3 to 5 is accepted; the last wait lies between 6
        // and 10.
        EXPECT_GE(seconds, 0.75 * (1 << i));
        EXPECT_LE(seconds, 1.25 * (1 << i));
    }
}

// Each wait between passes is also the status, with its cause and the pass that failed.
TEST_F(ManifestFetchTest, OlderFormatWaitsBetweenPassesAreStatuses) {
    HttpReply cut{200, std::string(4000, 'x')};
    cut.cut_after = 10;
    for (const char* path : {"/game/interlude/manifest.json", "/game/manifest.json", "/manifest.json"}) {
        server_.serve(path, cut);
    }
    set_source(server_.base_url());
    ASSERT_FALSE(fetch_client_manifest(controller::file_job(context_), clock_).ok());

    std::vector<settings::MarkedText> waits;
    // Reads the channel directly, because logs() would throw the statuses away. A status text
    // carries a key and named values for later translation, so these are compared instead of a
    // sentence in one language.
    while (auto e = events_.try_receive()) {
        if (const auto* status = std::get_if<controller::ui::Status>(&*e.value)) {
            auto marked = settings::read_marked_text(status->text);
            ASSERT_TRUE(marked) << status->text;
            waits.push_back(std::move(*marked));
        }
    }
    // First the wait for the server's first answer, then one status per failed pass.
    ASSERT_EQ(waits.size(), 5u);
    EXPECT_EQ(waits.front().key, "launcherWaitingForServer");
    // Without the leading status, waits[i] and the clock's sleeps()[i] describe the same wait,
    // which the loop below depends on.
    waits.erase(waits.begin());
    for (std::size_t i = 0; i < waits.size(); ++i) {
        const std::map<std::string, std::string> values(waits[i].values.begin(), waits[i].values.end());
        EXPECT_EQ(waits[i].key, "launcherRetryWaitStatus");
        EXPECT_EQ(values.at("path"), "manifest.json");
        EXPECT_EQ(values.at("attempt"), std::to_string(i + 1));
        EXPECT_EQ(values.at("limit"), "5");
        EXPECT_EQ(values.at("error"), "error reading response body for url (" + url("/manifest.json") +
                                          ") → unexpected EOF: the connection closed after 10 of 4000 bytes");
        // The seconds shown are rounded up, so a wait of 1.1 seconds reads as 2 and the status
        // does not promise an earlier retry than the clock allows.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(clock_.sleeps()[i]).count();
        EXPECT_EQ(values.at("seconds"), std::to_string(seconds));
    }
}

TEST_F(ManifestFetchTest, OlderFormatNetworkFailureOutlivesLaterMisses) {
    HttpReply cut{200, std::string(4000, 'x')};
    cut.cut_after = 10;
    for (const char* path : {"/game/interlude/manifest.json", "/game/manifest.json", "/manifest.json"}) {
        // In the first pass all three addresses break off, in the second all three answer 404. The
        // second pass ends the retries, but the error kept from the first is reported: a "not
        // found" would hide that the server had been failing. Hence one log line, for the single
        // wait, and two requests for each address.
        server_.serve_sequence(path, {cut, HttpReply{404, ""}});
    }
    auto m = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message().rfind("Ошибка загрузки манифеста: error reading response body for url (" +
                                            url("/manifest.json") + ")",
                                        0),
              0u)
        << m.error().message();
    EXPECT_EQ(logs().size(), 1u);
    EXPECT_EQ(server_.request_count("/manifest.json"), 2u);
}

// ---------------------------------------------------------------- local folder

TEST_F(ManifestFetchTest, LocalFolderSource) {
    // The base address is empty and the older manifest lies under game/, so the folder can be read
    // as a source directly.
    ReleaseSpec s = spec();
    s.base_url = "";
    s.write_pointer = false;
    s.write_legacy = true;
    s.legacy_place = ReleasePlace::Game;
    const BuiltRelease built = testsupport::write_release(dir_.path() / "local", s, key_);

    // Blanks around the path are trimmed before it is used; left in place, they would name a
    // folder that does not exist.
    set_source("  " + (dir_.path() / "local").string() + "  ");
    auto m = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(*m, built.expected_legacy_manifest);
    // A local source logs no line about where the manifest was found, unlike the remote case; the
    // signature is checked all the same.
    EXPECT_EQ(logs(), (std::vector<std::string>{"Подпись манифеста проверена", "Манифест: v1.0.0 (2 файлов)"}));

    // The file URL of the folder: "file:///srv/x" on Linux, "file:///C:/x" on Windows.
    std::string url_path = (dir_.path() / "local").generic_string();
    if (!url_path.starts_with('/')) url_path.insert(0, "/");
    set_source("file://" + url_path);
    auto by_url = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_TRUE(by_url.ok()) << by_url.error().message();
    EXPECT_EQ(*by_url, built.expected_legacy_manifest);

    // A local source has no release pointer: nothing reaches the network.
    auto none = fetch_release_manifest(controller::file_job(context_), clock_);
    // Success with an empty optional, not an error: this is how the caller learns that it has to
    // use the older format.
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());

    // The key is still set, so losing the signature file fails the job with the same text as for a
    // remote source.
    fs::remove(dir_.path() / "local" / "game" / "manifest.sig");
    set_source((dir_.path() / "local").string());
    auto unsigned_manifest = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(unsigned_manifest.ok());
    EXPECT_EQ(unsigned_manifest.error().message(), "Подпись манифеста (manifest.sig) не найдена, но проверка включена");

    set_source((dir_.path() / "nowhere").string());
    auto missing = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(missing.ok());
    // The last part is the operating system's own text for a missing folder, taken from the
    // platform's error code because it differs between systems.
    EXPECT_EQ(missing.error().message(), "Ошибка чтения локального манифеста " +
                                             (dir_.path() / "nowhere" / "game" / "manifest.json").string() +
                                             ": " +
                                             base::Error::from_os(testing::os::error_codes().folder_not_found).message());
}

// ---------------------------------------------------------------- bounded bodies

// Far more than any document's limit: a reader without one takes it all in.
constexpr std::uint64_t kFlood = 512ull << 20;
// Allowance for bytes the server has already handed to the sockets when the client stops reading;
// the server counts them as sent although the client did not take them.
constexpr std::uint64_t kSocketSlack = testsupport::kLoopbackSocketSlack;

// With a length announced, the client can see from the headers that the body is too large. A
// chunked body carries no total, so counting the bytes as they arrive is the one way to stop it.
// Both forms have to be refused with the same text.
HttpReply flood(bool announced) {
    HttpReply reply;
    reply.generated_bytes = kFlood;
    reply.chunked = !announced;
    return reply;
}

std::string refused(const std::string& file, std::uint64_t limit) {
    return fmt::format("{}: ответ сервера больше {} байт, загрузка прервана", file, limit);
}

TEST_F(ManifestFetchTest, AnEndlessPointerOrManifestIsCutOffAtItsLimitAndNamed) {
    const std::string pointer_route = "/game/interlude/current.json";
    const std::string manifest_route = "/game/manifests/7.json";
    const std::string legacy_route = "/game/interlude/manifest.json";
    struct Case {
        const char* name;
        std::string route;
        std::string error;
        std::uint64_t most_sent;  // the passes of the older format each read up to the limit
    };
    // The expected errors differ in shape: the pointer and manifest texts stand alone, while the
    // older format wraps the same text with its own prefix and the base address. The older format
    // also repeats its passes, so its bound is multiplied by the number of attempts.
    const std::vector<Case> cases = {
        {"release pointer", pointer_route, refused(url(pointer_route), settings::kReleasePointerBodyLimit),
         settings::kReleasePointerBodyLimit + kSocketSlack},
        {"manifest", manifest_route, refused(url(manifest_route), settings::kReleaseManifestBodyLimit),
         settings::kReleaseManifestBodyLimit + kSocketSlack},
        {"older manifest", legacy_route,
         fmt::format("Ошибка загрузки манифеста: {} (база: {})", refused(url(legacy_route), settings::kReleaseManifestBodyLimit),
                     server_.base_url()),
         settings::kManifestMaxAttempts * (settings::kReleaseManifestBodyLimit + kSocketSlack)},
    };
    for (const bool announced : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (announced ? ", length announced" : ", chunked"));
            // Puts a valid pointer over the endless one left by the row before, so that the fetch
            // gets as far as the manifest. The "{}" served with it is replaced by the flood a few
            // steps down.
            if (c.route == manifest_route) serve_pointer_to(pointer_route, manifest_route.substr(1), "{}");
            // The older manifest is reached only after the pointer misses, so the pointer left by
            // the row before has to give way to a 404.
            if (c.route == legacy_route) server_.serve(pointer_route, HttpReply{404});
            // The server's counter runs on across both rounds of the outer loop, so the bytes of
            // this fetch are the difference from here.
            const std::uint64_t sent_before = server_.generated_bytes_sent(c.route);
            server_.serve(c.route, flood(announced));

            auto m = fetch_client_manifest(controller::file_job(context_), clock_);
            ASSERT_FALSE(m.ok());
            EXPECT_EQ(m.error().message(), c.error);
            // The error text alone would not show when reading stopped. This bound does: a client
            // that took in the whole body before refusing it would go far past the limit. For the
            // manifest it also rules out reading a flood from a second address.
            EXPECT_LT(server_.generated_bytes_sent(c.route) - sent_before, c.most_sent);
        }
    }
}

TEST_F(ManifestFetchTest, AnEndlessOlderSignatureIsCutOffAndFailsTheCheck) {
    ReleaseSpec s = spec();
    s.write_pointer = false;
    s.write_legacy = true;
    const BuiltRelease built = publish(s);
    const std::string route = "/" + built.legacy_path.substr(0, built.legacy_path.size() - 4) + "sig";
    // Replaces the good signature published above; the manifest itself stays valid, so the
    // signature is what fails the job.
    server_.serve(route, flood(false));

    auto m = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(m.ok());
    // No earlier count to subtract: this route has generated nothing before this fetch.
    EXPECT_LT(server_.generated_bytes_sent(route), settings::kManifestSignatureBodyLimit + kSocketSlack);
}

TEST_F(ManifestFetchTest, ALocalManifestPastTheLimitIsRefusedAndNamed) {
    ReleaseSpec s = spec();
    s.base_url = "";
    s.write_pointer = false;
    s.write_legacy = true;
    s.legacy_place = ReleasePlace::Game;
    testsupport::write_release(dir_.path() / "local", s, key_);
    // Grown below to one byte over the limit, the smallest size that must be refused. The added
    // zeros spoil the signature too, but the size error is the one reported, so the limit applies
    // while reading, before any signature check.
    const fs::path manifest = dir_.path() / "local" / "game" / "manifest.json";
    // Sparse: it takes no room on the disk, but reads as that many zeros.
    fs::resize_file(manifest, settings::kReleaseManifestBodyLimit + 1);
    set_source((dir_.path() / "local").string());

    auto m = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message(), fmt::format("Ошибка чтения локального манифеста {}: {}: файл больше {} байт, чтение прервано",
                                               manifest.string(), manifest.string(), settings::kReleaseManifestBodyLimit));
}

TEST_F(ManifestFetchTest, SourceTextErrors) {
    // A source made of blanks counts as none, and the job fails with its own text instead of
    // building addresses from an empty base.
    set_source("  ");
    auto m = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message(), "источник обновлений не указан");
}

// ---------------------------------------------------------------- the release tool

TEST_F(ManifestFetchTest, MakeReleaseProgramBuildsAServableRelease) {
    const fs::path files = dir_.path() / "files";
    // Going through u8string makes the path read as UTF-8 on each platform. A plain std::string
    // would be taken in the system's narrow encoding, which on Windows need not be UTF-8.
    for (const auto& f : manifest_files()) testsupport::write_file(files / fs::path(std::u8string(f.path.begin(), f.path.end())), f.content);
    const fs::path key_file = dir_.path() / "release.key";
    testsupport::write_new_key_file(key_file);
    // "--legacy game" adds the older manifest under game/, which the local-folder step at the end
    // needs, since a local source does not use the pointer.
    const std::vector<std::string> args = {"--files", files.string(), "--out", (dir_.path() / "out").string(),
                                           "--base-url", server_.base_url(), "--key", key_file.string(),
                                           "--version", "2.0", "--legacy", "game"};
    auto first = testing::run_child(VESNOR_TOOL_make_release, args, {});
    ASSERT_TRUE(first.exited() && first.exit_code() == 0) << first.err;
    const auto pos = first.out.find("public_key=");
    ASSERT_NE(pos, std::string::npos) << first.out;
    // 11 is the length of "public_key=", and 64 hex digits are the 32 bytes of an Ed25519 public
    // key.
    const std::string public_key = first.out.substr(pos + 11, 64);

    // The same key file gives the same key.
    auto again = testing::run_child(VESNOR_TOOL_make_release, args, {});
    ASSERT_EQ(again.exit_code(), 0) << again.err;
    EXPECT_NE(again.out.find("public_key=" + public_key), std::string::npos);

    testsupport::serve_folder(server_, dir_.path() / "out");
    // The release is signed with the key from the tool's key file, so the fixture's own key has to
    // be replaced or the pointer would fail its check.
    set_key(public_key);
    auto m = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(m->version, "2.0");
    ASSERT_EQ(m->files.size(), 2u);
    EXPECT_EQ(m->files[0].path, "data/\xD1\x84 file.txt");  // sorted by path

    // The same folder serves as a local source through its older manifest.
    set_source((dir_.path() / "out").string());
    // The key set above still applies: the older manifest must carry a signature made with the
    // same key as the pointer.
    auto local = fetch_client_manifest(controller::file_job(context_), clock_);
    ASSERT_TRUE(local.ok()) << local.error().message();
    EXPECT_EQ(local->files.size(), 2u);

    // An option without its value is a usage error with exit code 2, distinct from the 0 of a
    // finished run.
    auto usage = testing::run_child(VESNOR_TOOL_make_release, {"--files"}, {});
    EXPECT_EQ(usage.exit_code(), 2);
}

}  // namespace
}  // namespace vesnor::files
