/*
 * Exercises the launcher's self-update end to end: finding a newer version, downloading and
 * checking it, replacing the executable, and cleaning up at the next start. Loopback HTTP servers
 * and temporary folders play the update sources, while SelfUpdateSeams redirects the executable
 * path, the process exit and the limits so that most cases run inside the test process. An offer
 * travels from version.json through check_launcher_update to download_launcher_update, which
 * stages the file beside the executable, compares its SHA-256, swaps it in, starts it and asks to
 * exit. A successful install leaves its digest in the staging file, and clean_update_staging later
 * returns that digest, so the check can skip a program that was already installed. The closing
 * tests repeat this with real child processes.
 */
#include "controller/self_updater.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/hash_file.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "support/child_process.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "support/http_server.hpp"
#include "support/release_builder.hpp"
#include "support/silent_listener.hpp"
#include "support/system_facts.hpp"
#include "support/test_files.hpp"
#include "support/windows_program.hpp"
#include "settings/http_fetch.hpp"
#include "settings/i18n_launcher.hpp"

namespace vesnor {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file_text;
using testsupport::Ed25519TestKey;
using testsupport::HttpReply;
using testsupport::HttpTestServer;
using testsupport::LauncherVersionSpec;

std::string path_text(const fs::path& path) { return platform::path_to_utf8(path); }

// Builds an unsigned version.json, since no key is passed on. The default digest is 64 characters
// long but belongs to no served file, which is enough for tests that only check and never
// download. An empty url leaves the choice of location to the code under test.
std::string descriptor(std::string_view version, std::string_view sha256 = std::string(64, 'a'),
                       std::string_view url = "") {
    LauncherVersionSpec spec;
    spec.version = std::string(version);
    spec.sha256 = std::string(sha256);
    spec.url = std::string(url);
    spec.changelog = "Исправления";
    return testsupport::launcher_version_json(spec, nullptr);
}

HttpReply json_reply(std::string body) { return HttpReply{200, std::move(body)}; }

// ---------------------------------------------------------------- the check

class LauncherUpdateCheck : public ::testing::Test {
protected:
    // The base class has no mirrors, so a source is asked only if the test names it, and server_a_
    // is first in the order unless the test replaces it. The path is captured by value, so the
    // seam does not depend on the fixture's member.
    LauncherUpdateCheck() {
        config_.server.update_server_url = server_a_.base_url();
        config_.server.mirrors = {};
        seams_.executable_path = [exe = running_exe_] { return std::optional<fs::path>(exe); };
    }

    // Passes no event channel, so the result is the only output besides the log. The outcome
    // carries both the offer and the refusal text; tests that care about refusals call this
    // instead of check().
    base::Result<controller::LauncherUpdateOutcome> check_all(const std::optional<std::string>& source = std::nullopt,
                                          std::string_view current = "1.0.0") {
        return controller::check_launcher_update(config_, controller::RunningLauncher{std::string(current), installed_sha256_}, source,
                                     std::nullopt, seams_);
    }

    // The offer alone.
    base::Result<std::optional<settings::UpdaterVersionInfo>> check(const std::optional<std::string>& source = std::nullopt,
                                                    std::string_view current = "1.0.0") {
        // Errors pass through unchanged, while a refusal is dropped: a refused update and no
        // update look the same here, as an empty optional inside a successful result.
        auto checked = check_all(source, current);
        if (!checked) return checked.error();
        return std::move(checked->offer);
    }

    // Keeps the order in which the lines were logged. Since sources are asked one after another,
    // warns[0] belongs to the first failing source and warns[1] to the next.
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& line : log_.lines()) {
            if (line.find("[WARN]") != std::string::npos) out.push_back(line);
        }
        return out;
    }

    // Must stay declared before running_exe_, whose initializer writes a file into this folder;
    // members are initialized in declaration order.
    TempDir dir_;
    // The program that runs the check.
    fs::path running_exe_ = dir_.write("bin/Launcher", "running launcher 1.0.99");
    // The digest handed over as that of the previous install. It stays empty unless a test sets
    // it, and check_all passes it on with every call.
    std::string installed_sha256_;
    controller::SelfUpdateSeams seams_;
    LogCapture log_;
    HttpTestServer server_a_;
    HttpTestServer server_b_;
    settings::Config config_;
};

TEST_F(LauncherUpdateCheck, ConfiguredSourcesWithoutDuplicatesOneRequestEach) {
    // The main source appears again among the mirrors. The list must shrink from a, b, a to a, b,
    // keeping the first position, and each server must see exactly one request.
    config_.server.mirrors = {server_b_.base_url(), server_a_.base_url()};
    server_a_.serve("/updater/version.json", json_reply(descriptor("1.0.0")));
    // A version with two parts compares as lower than 1.0.0, so neither source has anything to
    // offer.
    server_b_.serve("/updater/version.json", json_reply(descriptor("0.9")));

    auto result = check();
    ASSERT_TRUE(result.ok()) << result.error().chain();
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(server_a_.request_count("/updater/version.json"), 1u);
    EXPECT_EQ(server_b_.request_count("/updater/version.json"), 1u);
    EXPECT_TRUE(log_.contains(fmt::format("Источники для проверки обновления: [\"{}\", \"{}\"]",
                                          server_a_.base_url(), server_b_.base_url())));
    EXPECT_TRUE(log_.contains("Проверка обновления апдейтера: текущая версия 1.0.0"));
    EXPECT_TRUE(log_.contains("Обновление не требуется: сервер 1.0.0 <= текущая 1.0.0"));
    EXPECT_TRUE(log_.contains("Обновление апдейтера не требуется (версия 1.0.0 актуальна)"));
}

TEST_F(LauncherUpdateCheck, GivenSourceAloneWithOneSlashBeforeTheChannel) {
    server_b_.serve("/updater/version.json", json_reply(descriptor("1.1.0")));

    // The blanks and all three trailing slashes have to go before the channel path is appended.
    // Otherwise the request would miss the served path, and source_base_url would differ from the
    // plain base address.
    auto result = check(" " + server_b_.base_url() + "/// ");
    ASSERT_TRUE(result.ok()) << result.error().chain();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->source_base_url, server_b_.base_url());
    EXPECT_EQ(server_b_.request_count("/updater/version.json"), 1u);
    // A given source takes the place of the configured ones; it is not added to them.
    EXPECT_EQ(server_a_.request_count("/updater/version.json"), 0u);

    // A blank given source means the configured ones.
    auto blank = check("  ");
    // server_a_ serves nothing in this test, so its answer is skipped and the check still succeeds
    // without an offer. The request count below is what proves that the configured source was
    // asked.
    ASSERT_TRUE(blank.ok());
    EXPECT_FALSE(blank->has_value());
    EXPECT_EQ(server_a_.request_count("/updater/version.json"), 1u);
}

TEST_F(LauncherUpdateCheck, DevelopmentBuildsReadTheDevChannel) {
    config_.server.dev_mode = true;
    server_a_.serve("/updater/dev/version.json", json_reply(descriptor("3.0")));
    auto result = check();
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->version, "3.0");
    // The release channel is not asked as well, so a development build never mixes the two.
    EXPECT_EQ(server_a_.request_count("/updater/version.json"), 0u);
}

TEST_F(LauncherUpdateCheck, NotFoundOnTheFirstSourceThenTheOfferOfTheSecond) {
    config_.server.mirrors = {server_b_.base_url()};
    server_b_.serve("/updater/version.json", json_reply(descriptor("2.0.0", std::string(64, 'b'))));
    // check_all passes no channel, so this test calls check_launcher_update directly to see the
    // event that goes to the user interface.
    auto [tx, rx] = base::rt::channel<controller::UiEvent>();

    auto result = controller::check_launcher_update(config_, controller::RunningLauncher{"1.0.0", ""}, std::nullopt, tx, seams_);
    ASSERT_TRUE(result.ok()) << result.error().chain();
    ASSERT_TRUE(result->offer.has_value());
    const settings::UpdaterVersionInfo& offer = *result->offer;
    EXPECT_EQ(offer.version, "2.0.0");
    EXPECT_EQ(offer.changelog, "Исправления");
    EXPECT_EQ(offer.source_base_url, server_b_.base_url());

    // One warning only: the 404 of server_a_, where nothing is served. The second source answers
    // properly and adds none.
    const auto warns = warnings();
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_NE(warns[0].find(fmt::format("Проверка обновления: {}/updater/version.json — HTTP 404 Not Found",
                                        server_a_.base_url())),
              std::string::npos)
        << warns[0];
    EXPECT_TRUE(log_.contains(
        fmt::format("Найдено обновление: 2.0.0 > 1.0.0 (источник: {})", server_b_.base_url())));
    EXPECT_TRUE(log_.contains(fmt::format("Найдено обновление до версии 2.0.0 (sha256: {})", std::string(64, 'b'))));

    // The event is already queued when the check returns, so a receive that does not wait is
    // enough.
    auto event = rx.try_receive();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event.value, controller::UiEvent(controller::ui::LauncherUpdateOffer{offer}));
    // Nothing follows the first event: one check with one offer sends one message.
    EXPECT_EQ(rx.try_receive().status, base::rt::RecvStatus::Empty);
}

TEST_F(LauncherUpdateCheck, HighestVersionWinsAndATieKeepsTheFirst) {
    HttpTestServer server_c;
    config_.server.mirrors = {server_b_.base_url(), server_c.base_url()};
    // Each source has its own digest, so the sha256 of the result tells which one won. Going
    // through them, 1.2.0 is taken first, 1.3.0 from server_b_ replaces it, and the equal 1.3.0
    // from server_c is not higher, so server_b_ stays.
    server_a_.serve("/updater/version.json", json_reply(descriptor("1.2.0", std::string(64, 'a'))));
    server_b_.serve("/updater/version.json", json_reply(descriptor("1.3.0", std::string(64, 'b'))));
    server_c.serve("/updater/version.json", json_reply(descriptor("1.3.0", std::string(64, 'c'))));

    auto result = check();
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->version, "1.3.0");
    EXPECT_EQ((*result)->sha256, std::string(64, 'b'));
    EXPECT_EQ((*result)->source_base_url, server_b_.base_url());
    EXPECT_TRUE(log_.contains(fmt::format("Найдено обновление: 1.2.0 > 1.0.0 (источник: {})", server_a_.base_url())));
    // A source that ties and loses is still logged, because this line compares it with the running
    // version and not with the best offer so far.
    EXPECT_TRUE(log_.contains(fmt::format("Найдено обновление: 1.3.0 > 1.0.0 (источник: {})", server_c.base_url())));
}

TEST_F(LauncherUpdateCheck, DescriptorRecordRules) {
    // The incomplete record names version 9.0 and the complete one 2.0. Getting 2.0 back shows
    // that the first record was dropped as a whole, not used with an empty changelog.
    config_.server.mirrors = {server_b_.base_url()};
    // No changelog: that source is skipped with the key named.
    server_a_.serve("/updater/version.json",
                    json_reply(R"({"version": "9.0", "url": "", "sha256": "ab"})"));
    // An unknown key is accepted, and the file's own source_base_url is replaced.
    server_b_.serve("/updater/version.json",
                    json_reply(R"({"version": "2.0", "url": "https://cdn.example/L.exe", "sha256": "ab",
                                   "changelog": "", "extra": [1], "source_base_url": "http://elsewhere"})"));

    auto result = check();
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->version, "2.0");
    // An absolute address is kept as written instead of being joined to the source.
    EXPECT_EQ((*result)->url, "https://cdn.example/L.exe");
    EXPECT_EQ((*result)->source_base_url, server_b_.base_url());
    const auto warns = warnings();
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_NE(warns[0].find("ошибка парсинга JSON: missing field `changelog`"), std::string::npos) << warns[0];
}

TEST_F(LauncherUpdateCheck, RequestFailureAndInvalidSourceOnlySkipTheirSource) {
    // Three sources in order: a port where nothing listens, an address that cannot be parsed, and
    // a working server. The first two leave one warning each, in that order, and the third still
    // delivers its offer.
    config_.server.update_server_url = fmt::format("http://127.0.0.1:{}", HttpTestServer::unused_port());
    config_.server.mirrors = {"file://host:bad:port/x", server_b_.base_url()};
    server_b_.serve("/updater/version.json", json_reply(descriptor("1.0.1")));

    auto result = check();
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->version, "1.0.1");
    const auto warns = warnings();
    ASSERT_EQ(warns.size(), 2u);
    EXPECT_NE(warns[0].find("— ошибка запроса: error sending request"), std::string::npos) << warns[0];
    // Only the start of the message is compared; the parser's own reason follows the colon.
    EXPECT_NE(warns[1].find("Проверка обновления: некорректный источник 'file://host:bad:port/x': "),
              std::string::npos)
        << warns[1];
}

TEST_F(LauncherUpdateCheck, LocalFolderResolvesTheExecutableInsideIt) {
    // A plain path as source is read from disk instead of over HTTP. The descriptor's url is
    // empty, so the result must be the default updater/Launcher.exe below the folder, as a full
    // path.
    const fs::path folder = dir_.path() / "source";
    write_file_text(folder / "updater" / "version.json", descriptor("1.5"));
    config_.server.update_server_url = path_text(folder);

    auto result = check();
    ASSERT_TRUE(result.ok()) << result.error().chain();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->url, path_text(folder / "updater" / "Launcher.exe"));
    EXPECT_EQ((*result)->source_base_url, path_text(folder));
    EXPECT_TRUE(log_.contains(
        fmt::format("Проверка обновления (локально): {}", path_text(folder / "updater" / "version.json"))));
    EXPECT_TRUE(log_.contains("Проверка обновления (локально): версия 1.5 (текущая 1.0.0)"));

    // Development builds read the dev channel but still default to updater/Launcher.exe.
    config_.server.dev_mode = true;
    // The url is trimmed and then joined to the source folder itself, not to updater/dev where the
    // descriptor lies. The two-character digest passes as well: the check does not test the
    // digest's length.
    write_file_text(folder / "updater" / "dev" / "version.json", descriptor("1.6", "ab", " bin/New.exe "));
    auto dev = check();
    ASSERT_TRUE(dev.ok());
    ASSERT_TRUE(dev->has_value());
    EXPECT_EQ((*dev)->url, path_text(folder / "bin" / "New.exe"));
}

TEST_F(LauncherUpdateCheck, ADescriptorWithoutEndIsCutOffAtItsLimitAndSkipped) {
    // The server counts bytes it has handed to the socket, and buffers on the way can take more
    // than the client ever reads. The bound on bytes sent therefore needs this margin on top of
    // the limit.
    constexpr std::uint64_t kSocketSlack = testsupport::kLoopbackSocketSlack;
    config_.server.mirrors = {server_b_.base_url()};
    // 1 GiB sent in chunks, with no length announced, so only counting the received bytes can stop
    // it.
    server_a_.serve("/updater/version.json", HttpReply{.chunked = true, .generated_bytes = 1ull << 30});
    server_b_.serve("/updater/version.json", json_reply(descriptor("2.0")));

    auto result = check();
    ASSERT_TRUE(result.ok()) << result.error().chain();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->version, "2.0");
    const std::string address = server_a_.url("/updater/version.json");
    EXPECT_TRUE(log_.contains(fmt::format("{}: ответ сервера больше {} байт, загрузка прервана", address,
                                          settings::kUpdateDescriptorBodyLimit)))
        << fmt::format("{}", fmt::join(warnings(), "\n"));
    // Shows that the transfer was really broken off: had the client read on and complained
    // afterwards, the server would have sent the full 1 GiB.
    EXPECT_LT(server_a_.generated_bytes_sent("/updater/version.json"), settings::kUpdateDescriptorBodyLimit + kSocketSlack);

    // A local folder's descriptor is read no further than the limit either.
    const fs::path local = dir_.path() / "local" / "updater" / "version.json";
    // The file has to exist before resize_file can stretch it. One byte above the limit is the
    // smallest size that must be refused.
    fs::create_directories(local.parent_path());
    write_file_text(local, "");
    fs::resize_file(local, settings::kUpdateDescriptorBodyLimit + 1);  // sparse
    auto from_folder = check(path_text(dir_.path() / "local"));
    // An oversized descriptor counts as a skipped source, not as an error of the check, just like
    // the remote one above.
    ASSERT_TRUE(from_folder.ok()) << from_folder.error().chain();
    EXPECT_FALSE(from_folder->has_value());
    EXPECT_TRUE(log_.contains(fmt::format("{}: файл больше {} байт, чтение прервано", path_text(local),
                                          settings::kUpdateDescriptorBodyLimit)));
}

TEST_F(LauncherUpdateCheck, LocalExecutableOutsideTheFolderEndsTheWholeCheck) {
    const fs::path folder = dir_.path() / "source";
    // Joined to the source folder, this path climbs out of it. Unlike an unreadable or malformed
    // descriptor, that is returned as an error instead of skipping the source.
    write_file_text(folder / "updater" / "version.json", descriptor("5.0", "ab", "../evil.exe"));
    config_.server.update_server_url = path_text(folder);
    config_.server.mirrors = {server_b_.base_url()};
    server_b_.serve("/updater/version.json", json_reply(descriptor("6.0")));

    auto result = check();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "Путь '../evil.exe' выходит за пределы локальной папки обновлений");
    // server_b_ holds a higher version but comes later in the list; the error ends the loop before
    // it is asked.
    EXPECT_EQ(server_b_.request_count("/updater/version.json"), 0u);
}

TEST_F(LauncherUpdateCheck, LocalReadAndParseFailuresSkipTheFolder) {
    const fs::path missing = dir_.path() / "missing";
    const fs::path broken = dir_.path() / "broken";
    // Valid JSON, but a string where an object is expected, so the failure is about the record's
    // shape and not about its syntax.
    write_file_text(broken / "updater" / "version.json", "\"1.2.0\"");
    // Nothing is created under this path, so reading fails before any parsing. Together the two
    // folders cover both ways a local source can be skipped.
    config_.server.update_server_url = path_text(missing);
    config_.server.mirrors = {path_text(broken)};

    auto result = check();
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result->has_value());
    const auto warns = warnings();
    ASSERT_EQ(warns.size(), 2u);
    EXPECT_NE(warns[0].find(fmt::format("Проверка обновления: не удалось прочитать {}: ",
                                        path_text(missing / "updater" / "version.json"))),
              std::string::npos)
        << warns[0];
    EXPECT_NE(warns[1].find(fmt::format("Проверка обновления: ошибка парсинга {}: ",
                                        path_text(broken / "updater" / "version.json"))),
              std::string::npos)
        << warns[1];
    // The message names the expected record type, which tells a wrong shape from broken syntax.
    EXPECT_NE(warns[1].find("expected struct UpdaterVersionInfo"), std::string::npos) << warns[1];
}

TEST_F(LauncherUpdateCheck, SignedDescriptorsWhenAKeyIsConfigured) {
    const Ed25519TestKey key = Ed25519TestKey::generate();
    const Ed25519TestKey other = Ed25519TestKey::generate();
    // The bodies differ only in their signature, so whatever changes between cases comes from the
    // signature and the configured key. The key passed as "by" does the signing, which lets a case
    // sign correctly with the wrong key.
    auto signed_json = [&](LauncherVersionSpec::Signature how, const Ed25519TestKey& by) {
        LauncherVersionSpec spec;
        spec.version = "2.0.0";
        spec.sha256 = std::string(64, 'c');
        spec.signature = how;
        return testsupport::launcher_version_json(spec, &by);
    };
    // "key" is the text put into the configuration, and "offered" says whether the descriptor must
    // be accepted under it.
    struct Case {
        std::string name;
        std::string body;
        std::string key;
        bool offered;
    };
    const std::string key_hex = key.public_key_hex();
    // Covers a valid signature with blanks around the configured key, a missing one, one made over
    // different text, one made by another key, and a "sig" that is a number. In the last case the
    // key is blank, which turns signature checking off, so even a wrong signature is offered.
    const std::vector<Case> cases = {
        {"valid", signed_json(LauncherVersionSpec::Signature::Valid, key), "  " + key_hex + " ", true},
        {"missing", signed_json(LauncherVersionSpec::Signature::Missing, key), key_hex, false},
        {"over other text", signed_json(LauncherVersionSpec::Signature::OtherText, key), key_hex, false},
        {"other key", signed_json(LauncherVersionSpec::Signature::Valid, other), key_hex, false},
        {"not a text", R"({"version":"2.0.0","url":"","sha256":"x","changelog":"","sig":7})", key_hex, false},
        {"no key configured", signed_json(LauncherVersionSpec::Signature::OtherText, key), " ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case; otherwise a refusal logged earlier would satisfy or break
        // the expectations of a later case.
        LogCapture log;
        server_a_.serve("/updater/version.json", json_reply(c.body));
        config_.server.manifest_public_key = c.key;
        auto result = check_all();
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result->offer.has_value(), c.offered);
        // Each expectation is compared with !c.offered, so a refusal must leave its traces and an
        // accepted descriptor must leave none of them.
        EXPECT_EQ(log.contains("подпись version.json не принята"), !c.offered);
        // A refused newer launcher is said to be refused, with the reason, never "not needed".
        EXPECT_EQ(
            result->refused.starts_with("Обновление до версии 2.0.0 отклонено: подпись version.json не принята ("),
            !c.offered)
            << result->refused;
        EXPECT_EQ(log.contains("[WARN] Обновление апдейтера не установлено, остаётся версия 1.0.0: Обновление до "
                               "версии 2.0.0 отклонено"),
                  !c.offered);
        // Holds in every case: 2.0.0 is newer than 1.0.0, so the update is either offered or
        // refused, and calling it unneeded would mislead the user.
        EXPECT_FALSE(log.contains("Обновление апдейтера не требуется"));
    }
}

// An unsigned descriptor that offers nothing newer is no refusal; a signed
// offer from another source wins over an unsigned one.
TEST_F(LauncherUpdateCheck, UnsignedDescriptorIsARefusalOnlyWhenItIsNewer) {
    const Ed25519TestKey key = Ed25519TestKey::generate();
    config_.server.manifest_public_key = key.public_key_hex();
    config_.server.mirrors = {server_b_.base_url()};
    LauncherVersionSpec spec;
    spec.version = "0.9.0";
    spec.signature = LauncherVersionSpec::Signature::Missing;
    server_a_.serve("/updater/version.json", json_reply(testsupport::launcher_version_json(spec, &key)));

    // Naming the source keeps server_b_, which serves nothing yet, out of this first half. 0.9.0
    // is below the running 1.0.0, so its missing signature does not matter.
    auto older = check_all(server_a_.base_url());
    ASSERT_TRUE(older.ok());
    EXPECT_FALSE(older->offer);
    EXPECT_EQ(older->refused, "");
    EXPECT_TRUE(log_.contains("Обновление апдейтера не требуется (версия 1.0.0 актуальна)"));

    // The signature setting is still Missing from above, so server_a_ now has a newer but unsigned
    // 3.0.0. server_b_ then gets a lower 2.0.0 with a valid signature, and that one must win.
    spec.version = "3.0.0";
    server_a_.serve("/updater/version.json", json_reply(testsupport::launcher_version_json(spec, &key)));
    spec.version = "2.0.0";
    spec.signature = LauncherVersionSpec::Signature::Valid;
    server_b_.serve("/updater/version.json", json_reply(testsupport::launcher_version_json(spec, &key)));
    auto signed_elsewhere = check_all();
    ASSERT_TRUE(signed_elsewhere.ok());
    ASSERT_TRUE(signed_elsewhere->offer);
    EXPECT_EQ(signed_elsewhere->offer->version, "2.0.0");
    // An accepted offer leaves no refusal text behind, although 3.0.0 was turned down on the way.
    EXPECT_EQ(signed_elsewhere->refused, "");
}

// The published launcher is this very program (its "version.json" names a
// version it was not built with), or the one the previous start installed:
// installing it would only start the same offer again.
TEST_F(LauncherUpdateCheck, OfferOfTheRunningOrJustInstalledProgramIsSkippedWithItsReason) {
    // The same text that the fixture writes into running_exe_, so this digest equals that of the
    // file the executable_path seam points to.
    const std::string running = base::hash::sha256_hex("running launcher 1.0.99");
    const std::string installed = base::hash::sha256_hex("installed before");
    // Reaches the check through check_all, in the place where the launcher reports what its
    // previous start installed.
    installed_sha256_ = installed;
    struct Case {
        std::string sha256;
        std::string reason;
    };
    // Both cases claim version 9.9.9, far above 1.0.99, so the version comparison alone would
    // offer them. Only the digest can stop them, and each has its own reason in the log.
    for (const Case& c :
         {Case{running, fmt::format("[WARN] Обновление 9.9.9 пропущено: это файл запущенного лаунчера (sha256 {}), а "
                                    "в нём версия 1.0.99; version.json называет версию, с которой он не собран",
                                    running)},
          Case{installed, fmt::format("[WARN] Обновление 9.9.9 пропущено: этот файл (sha256 {}) уже установлен при "
                                      "прошлом запуске, а версия в нём по-прежнему 1.0.99",
                                      installed)}}) {
        LogCapture log;
        server_a_.serve("/updater/version.json", json_reply(descriptor("9.9.9", c.sha256)));
        auto result = check_all(std::nullopt, "1.0.99");
        ASSERT_TRUE(result.ok());
        EXPECT_FALSE(result->offer);
        EXPECT_EQ(result->refused, "") << "nothing to show the user";
        EXPECT_TRUE(log.contains(c.reason)) << c.reason;
        EXPECT_FALSE(log.contains("Найдено обновление"));
        EXPECT_TRUE(log.contains("Обновление апдейтера не требуется (версия 1.0.99 актуальна)"));
    }

    // Another source's real update is still taken.
    config_.server.mirrors = {server_b_.base_url()};
    // This digest matches neither known program. server_a_ still serves 9.9.9 from the last round
    // and is skipped again, so the lower 2.0.0 becomes the offer.
    server_b_.serve("/updater/version.json", json_reply(descriptor("2.0.0", std::string(64, 'b'))));
    auto result = check_all(std::nullopt, "1.0.99");
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result->offer);
    EXPECT_EQ(result->offer->version, "2.0.0");
}

// The release tool writes a signed launcher update that the check accepts from a local folder.
TEST_F(LauncherUpdateCheck, ReleaseToolWritesASignedLauncherUpdate) {
    // A stand-in Windows program that carries its version as a built launcher does.
    const std::string program_bytes = testsupport::windows_launcher("2.1");
    // The version built into the program and the one given to the tool below are both 2.1.
    const fs::path program = dir_.write("Launcher.exe", program_bytes);
    const fs::path out = dir_.path() / "out";
    testsupport::write_new_key_file(dir_.path() / "release.key");
    auto made = testing::run_child(VESNOR_TOOL_make_release,
                                   {"--launcher", path_text(program), "--launcher-version", "2.1", "--out",
                                    path_text(out), "--key", path_text(dir_.path() / "release.key")},
                                   {});
    // The exit has to be tested first, since a child that was ended otherwise has no exit code to
    // read.
    ASSERT_TRUE(made.exited() && made.exit_code() == 0) << made.err;
    const auto pos = made.out.find("public_key=");
    ASSERT_NE(pos, std::string::npos) << made.out;
    // "public_key=" is 11 characters long, and an Ed25519 public key of 32 bytes takes 64 hex
    // digits. With this key configured, the check accepts the descriptor only if the tool signed
    // it with the matching private key.
    config_.server.manifest_public_key = made.out.substr(pos + 11, 64);
    config_.server.update_server_url = path_text(out);

    auto result = check();
    ASSERT_TRUE(result.ok()) << result.error().chain();
    ASSERT_TRUE(result->has_value()) << made.out;
    EXPECT_EQ((*result)->version, "2.1");
    EXPECT_EQ((*result)->sha256, base::hash::sha256_hex(program_bytes));
    // For a folder source the offer's url is a full path, so it can be opened directly to compare
    // the published bytes with the input.
    EXPECT_EQ(read_file_text(platform::utf8_path((*result)->url)), program_bytes);
}

// ---------------------------------------------------------------- download and install

// A launcher folder with a stand-in executable, and seams that record the exit.
class LauncherUpdateInstall : public ::testing::Test {
protected:
    // Replacing exit_process is what keeps a successful install from ending the test program; the
    // code is recorded and the call returns. The mode is set explicitly so that a later test can
    // see it carried over to the new file.
    LauncherUpdateInstall() {
        write_file_text(exe_, "old launcher");
        fs::permissions(exe_, fs::perms(0755), fs::perm_options::replace);
        seams_.executable_path = [exe = exe_] { return std::optional<fs::path>(exe); };
        seams_.exit_process = [this](int code) { exit_code_ = code; };
    }

    // "body" is only used for the digest and need not be what the server sends. Passing other text
    // than the served one is how tests provoke a mismatch. An empty url selects the default
    // location below source_base_url.
    settings::UpdaterVersionInfo remote_offer(std::string_view body, std::string url = "") const {
        settings::UpdaterVersionInfo offer;
        offer.version = "2.0.0";
        offer.url = std::move(url);
        offer.sha256 = base::hash::sha256_hex(body);
        offer.source_base_url = server_.base_url();
        return offer;
    }

    // Success gives a fixed text instead of touching the error of a successful status, so an
    // unexpected success shows up as an ordinary failed comparison.
    std::string error_of(const settings::UpdaterVersionInfo& offer) {
        base::Status status = controller::download_launcher_update(offer, seams_);
        return status ? std::string("(no error)") : status.error().chain();
    }

    // Lies in the executable's own folder, where download_launcher_update first writes the
    // download and later leaves the digest of what it installed.
    fs::path staging() const { return bin_ / "launcher_update.download.exe"; }

    // dir_, bin_ and exe_ are each built from the one before, so their order matters.
    TempDir dir_;
    fs::path bin_ = dir_.path() / "bin";
    fs::path exe_ = bin_ / "Launcher";
    HttpTestServer server_;
    controller::SelfUpdateSeams seams_;
    // Empty means that no exit was requested, which is different from an exit with code 0.
    std::optional<int> exit_code_;
};

TEST_F(LauncherUpdateInstall, WrongDigestReplacesNothingAndDeletesTheDownloadAtOnce) {
    server_.serve("/updater/Launcher.exe", HttpReply{200, "new launcher"});
    // The digest of "other bytes" can never match the served "new launcher", so the transfer
    // succeeds and the refusal comes from the comparison.
    settings::UpdaterVersionInfo offer = remote_offer("other bytes");

    EXPECT_EQ(error_of(offer), controller::kUpdateDigestMismatchText);
    EXPECT_EQ(read_file_text(exe_), "old launcher");
    EXPECT_FALSE(fs::exists(staging())) << "nothing of a refused download waits for the next start";
    EXPECT_FALSE(exit_code_);
    // An empty url: the base joined with "updater/Launcher.exe".
    EXPECT_EQ(server_.request_count("/updater/Launcher.exe"), 1u);
}

TEST_F(LauncherUpdateInstall, DigestIsComparedExactly) {
    server_.serve("/updater/Launcher.exe", HttpReply{200, "new launcher"});
    // Upper-case hex and a leading blank both describe the right digest, yet neither is
    // normalized: the text must equal the lower-case form character by character.
    for (std::string sha : {base::text::to_upper(base::hash::sha256_hex("new launcher")), " " + base::hash::sha256_hex("new launcher")}) {
        settings::UpdaterVersionInfo offer = remote_offer("new launcher");
        offer.sha256 = sha;
        EXPECT_EQ(error_of(offer), controller::kUpdateDigestMismatchText) << sha;
        EXPECT_EQ(read_file_text(exe_), "old launcher");
    }
}

TEST_F(LauncherUpdateInstall, ErrorPageFailsTheDigestAndIsDeleted) {
    const std::string page = "<html>404 Not Found</html>";
    // The status code does not end the download. The 26 bytes of the error page are fetched like a
    // program, and the digest is what rejects them.
    server_.serve("/bin/L.exe", HttpReply{404, page});
    write_file_text(staging(), std::string(4096, 'x'));  // an earlier attempt's leftover
    settings::UpdaterVersionInfo offer = remote_offer("new launcher", server_.url("/bin/L.exe"));
    offer.source_base_url = "http://127.0.0.1:1/elsewhere";  // an absolute address ignores the base

    EXPECT_EQ(error_of(offer), controller::kUpdateDigestMismatchText);
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_EQ(server_.request_count("/bin/L.exe"), 1u);
    EXPECT_EQ(read_file_text(exe_), "old launcher");
}

TEST_F(LauncherUpdateInstall, StalledDownloadFailsAfterTheIdleLimit) {
    seams_.idle_limit = std::chrono::seconds(1);
    // The server promises 100000 bytes and falls silent after 1000. The offer carries the digest
    // of the full body, so the only thing wrong is the silence, and the error must come from
    // reading the body and not from the comparison.
    server_.serve("/updater/Launcher.exe", HttpReply{.body = std::string(100000, 'n'), .stall_after = 1000});
    const std::string error = error_of(remote_offer(std::string(100000, 'n')));
    EXPECT_NE(error.find("error reading response body"), std::string::npos) << error;
    EXPECT_EQ(read_file_text(exe_), "old launcher");
    server_.stop();
}

TEST_F(LauncherUpdateInstall, SilentServerFailsWithinTheLimitWhileConnecting) {
    // The connection is made but the TLS handshake is never answered: no request goes out.
    seams_.idle_limit = std::chrono::seconds(1);
    testsupport::SilentListener listener;
    settings::UpdaterVersionInfo offer = remote_offer("new launcher", fmt::format("https://127.0.0.1:{}/L.exe", listener.port()));
    // Runs on a second thread so the wait below can be bounded. The lambda refers to the local
    // offer, which stays alive because get() is called before the test returns.
    auto download = std::async(std::launch::async, [&] { return error_of(offer); });
    // A safety bound far above the limit; without it the wait is the system's minutes.
    const bool ended = download.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    listener.close();  // ends a transfer still waiting, so the test never hangs
    const std::string error = download.get();
    EXPECT_TRUE(ended) << "still connecting after 60 s";
    EXPECT_NE(error.find("error sending request"), std::string::npos) << error;
    // Closing the listener would also end the attempt. The timeout in the text shows that the idle
    // limit did it.
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;
    EXPECT_EQ(read_file_text(exe_), "old launcher");
}

TEST_F(LauncherUpdateInstall, ADownloadWithoutEndIsCutOffAtTheLimitAndNamed) {
    constexpr std::uint64_t kSocketSlack = testsupport::kLoopbackSocketSlack;
    // 1 << 20 is 1048576, the number expected in the messages below.
    seams_.download_limit = 1ull << 20;
    // With an announced length the excess is known from the start, while a chunked reply reveals
    // it only as bytes arrive. Both have to end with the same message and leave nothing behind.
    for (const bool announced : {false, true}) {
        SCOPED_TRACE(announced ? "length announced" : "chunked");
        // The server's counter runs on through both rounds, so each round is measured from its own
        // starting value.
        const std::uint64_t sent_before = server_.generated_bytes_sent("/updater/Launcher.exe");
        server_.serve("/updater/Launcher.exe", HttpReply{.chunked = !announced, .generated_bytes = 1ull << 30});

        EXPECT_EQ(error_of(remote_offer("new launcher")),
                  fmt::format("{}: ответ сервера больше 1048576 байт, загрузка прервана",
                              server_.url("/updater/Launcher.exe")));
        EXPECT_LT(server_.generated_bytes_sent("/updater/Launcher.exe") - sent_before,
                  seams_.download_limit + kSocketSlack);
        EXPECT_FALSE(fs::exists(staging()));
        EXPECT_EQ(read_file_text(exe_), "old launcher");
    }
    // A local update folder's file the same: read no further than the limit.
    const fs::path local = dir_.path() / "source" / "updater" / "Launcher.exe";
    // Here too the file must exist before it can be resized, and limit plus one byte is the
    // smallest size to refuse.
    fs::create_directories(local.parent_path());
    write_file_text(local, "");
    fs::resize_file(local, seams_.download_limit + 1);  // sparse
    settings::UpdaterVersionInfo offer = remote_offer("new launcher");
    offer.source_base_url = path_text(dir_.path() / "source");
    // The path appears twice because the chain joins two messages: the outer one names the failed
    // local update, the inner one the file that was too large.
    EXPECT_EQ(error_of(offer),
              fmt::format("Ошибка чтения локального обновления {}: {}: файл больше 1048576 байт, чтение прервано",
                          path_text(local), path_text(local)));
    // The default: no launcher is that large, and a real one passes.
    EXPECT_EQ(controller::SelfUpdateSeams{}.download_limit, controller::kLauncherDownloadLimit);
}

TEST_F(LauncherUpdateInstall, LocationAndSourceErrors) {
    // Each offer below fails at a different point while its source or location is being worked
    // out, and all of them must leave the old launcher in place.
    settings::UpdaterVersionInfo offer = remote_offer("x", "../../outside.exe");
    offer.source_base_url = path_text(dir_.path() / "source");
    EXPECT_EQ(error_of(offer), "Путь '../../outside.exe' выходит за пределы локальной папки обновлений");

    // With neither an address nor a usable base there is nowhere to download from; a base of
    // blanks counts as missing.
    offer.url = "";
    offer.source_base_url = "  ";
    EXPECT_EQ(error_of(offer), "источник обновлений не указан");

    offer.source_base_url = path_text(dir_.path() / "source");
    // The source folder was never created, so the expected code is the one for a missing folder.
    // Its number differs between systems and therefore comes from error_codes().
    const std::string unreadable = error_of(offer);
    EXPECT_TRUE(base::text::starts_with(unreadable, fmt::format("Ошибка чтения локального обновления {}: ",
                                                          path_text(dir_.path() / "source" / "updater" /
                                                                    "Launcher.exe"))))
        << unreadable;
    EXPECT_NE(unreadable.find(fmt::format("(os error {})", testing::os::error_codes().folder_not_found)),
              std::string::npos)
        << unreadable;
    EXPECT_FALSE(fs::exists(staging())) << "made before the location was worked out, deleted after the failure";
    EXPECT_EQ(read_file_text(exe_), "old launcher");
    EXPECT_FALSE(exit_code_);
}

TEST_F(LauncherUpdateInstall, StagingFileThatCannotBeCreatedFailsBeforeAnyDownload) {
    // The executable's "folder" is a file, so nothing can be created in it (root may write anywhere else).
    const fs::path blocked = dir_.write("blocked", "a file");
    // The staging path is derived from the executable's folder, so this seam moves the staging
    // file below a regular file, where no system can create anything.
    seams_.executable_path = [blocked] { return std::optional<fs::path>(blocked / "Launcher"); };
    server_.serve("/updater/Launcher.exe", HttpReply{200, "new launcher"});
    const std::string error = error_of(remote_offer("new launcher"));
    EXPECT_NE(error.find(fmt::format("(os error {})", testing::os::error_codes().below_a_file)), std::string::npos)
        << error;
    // The staging file is opened before the request goes out, so a folder that cannot be written
    // costs no download.
    EXPECT_EQ(server_.request_count("/updater/Launcher.exe"), 0u);
    EXPECT_EQ(read_file_text(blocked), "a file");
    EXPECT_EQ(read_file_text(exe_), "old launcher");
}

TEST_F(LauncherUpdateInstall, FailedReplacementIsReportedAsSuch) {
    server_.serve("/updater/Launcher.exe", HttpReply{200, "new launcher"});
    // The download and the digest are both fine here, so the failure can only come from the swap
    // itself.
    fs::remove(exe_);  // nothing at the executable's path to replace
    const std::string error = error_of(remote_offer("new launcher"));
    const base::Error not_found = base::Error::from_os(testing::os::error_codes().file_not_found);
    EXPECT_EQ(error, controller::format_replace_error(not_found));
    // Repeats the expected text literally, since the comparison above would follow any change made
    // to format_replace_error.
    EXPECT_EQ(error, "Ошибка замены файла: " + not_found.message());
    EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(LauncherUpdateInstall, LocalUpdateReplacesStartsTheNewProgramAndExits) {
    // This has to be a real program, because a successful install starts it.
    const std::string program = read_file_text(VESNOR_TESTPROG_update_marker);
    ASSERT_FALSE(program.empty());
    const fs::path source = dir_.path() / "source";
    write_file_text(source / "updater" / "Launcher.exe", program);
    settings::UpdaterVersionInfo offer;
    offer.version = "2.0.0";
    offer.sha256 = base::hash::sha256_hex(program);
    offer.source_base_url = path_text(source);

    base::Status status = controller::download_launcher_update(offer, seams_);
    ASSERT_TRUE(status.ok()) << status.error().chain();
    // The call came back only because the seam records the code instead of ending the process; in
    // the launcher this is the point where the old program stops.
    EXPECT_EQ(exit_code_, 0);
    EXPECT_EQ(read_file_text(exe_), program);
    // The new file takes over the 0755 that the fixture gave the old one. Where modes of this kind
    // do not exist there is nothing to compare.
    if (testing::os::has_posix_modes()) {
        EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0755));
    }
    // In the download's place, for the next start: what was installed.
    EXPECT_EQ(read_file_text(staging()), offer.sha256 + "\n");

    // The started program leaves its marker beside itself.
    const fs::path marker = bin_ / "update_marker.txt";
    // The new program runs on its own, so the test polls for its marker: 600 rounds of 50 ms, at
    // most about 30 seconds.
    for (int i = 0; i < 600 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The program was started without arguments and from the launcher's own path, not from the
    // staging file.
    EXPECT_EQ(read_file_text(marker), "args=0\nexe=" + path_text(exe_) + "\n");
}

TEST_F(LauncherUpdateInstall, TaskReportsAFailureAsATranslatedDialog) {
    server_.serve("/updater/Launcher.exe", HttpReply{200, "new launcher"});
    auto [tx, rx] = base::rt::channel<controller::UiEvent>();
    // Runs to its end on this thread, so the event is waiting when it returns.
    controller::self_update_task(tx, remote_offer("something else"), "ru", seams_);

    auto event = rx.try_receive();
    ASSERT_TRUE(event);
    // Title and hint are translated, while the error between them is shown exactly as the download
    // reported it.
    EXPECT_EQ(*event.value, controller::UiEvent(controller::ui::Modal{settings::translate("ru", "launcherUpdaterFailedTitle"),
                                              std::string(controller::kUpdateDigestMismatchText),
                                              settings::translate("ru", "launcherUpdaterFailedHint")}));
    // Both sides of the comparison above come from translate(), so this literal is what pins the
    // actual Russian title.
    EXPECT_EQ(settings::translate("ru", "launcherUpdaterFailedTitle"), "Не удалось обновить лаунчер");
}

TEST(LauncherUpdateFiles, RemovingADownloadThatCannotGoOnlyWarns) {
    TempDir dir;
    LogCapture log;
    const fs::path stuck = dir.path() / "launcher_update.download.exe";
    write_file_text(stuck / "inside", "x");  // a folder that is not empty
    // A folder with something in it cannot be removed as a file would be. The function has no
    // result to check, so the failure shows only in the log.
    controller::remove_downloaded_update(stuck);
    EXPECT_TRUE(log.contains(fmt::format(
        "[WARN] Не удалось сразу удалить загруженный апдейтер {}: ", path_text(stuck))));
    EXPECT_TRUE(log.contains("(при следующем запуске будет очистка)"));

    controller::remove_downloaded_update(dir.path() / "absent");  // already gone: nothing to say
    // The single line is the warning of the first call; a file that is already absent is no
    // failure and adds none.
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(LauncherUpdateFiles, CleanUpDeletesBothStagingFiles) {
    TempDir dir;
    LogCapture log;
    const fs::path temp = dir.path() / "tmp";
    fs::create_directories(temp);
    // Points the system's temporary folder into the test's own, since the clean-up also deletes a
    // file there and must not reach the real one.
    ScopedEnv env(testing::os::temp_folder_variable(), path_text(temp));
    // The two leftovers have different names as well as different folders: one beside the
    // executable, one in the temporary folder.
    const fs::path staging = dir.write("bin/launcher_update.download.exe", "partial");
    const fs::path temp_staging = dir.write("tmp/launcher_update_new.exe", "partial");
    controller::SelfUpdateSeams seams;
    seams.executable_path = [&] { return std::optional<fs::path>(dir.path() / "bin" / "Launcher"); };

    controller::clean_update_staging(seams);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(temp_staging));
    // The launcher names it by its folder and its name, as each system joins them.
    const fs::path beside = dir.path() / "bin" / "launcher_update.download.exe";
    EXPECT_TRUE(log.contains(fmt::format("[INFO] Удалён стейджинг обновления {}", path_text(beside))));

    // A folder of that name is no staging file; an unknown path does nothing.
    fs::create_directories(staging);
    controller::clean_update_staging(seams);
    EXPECT_TRUE(fs::is_directory(staging));
    seams.executable_path = [] { return std::optional<fs::path>(); };
    controller::clean_update_staging(seams);
    // Three calls, one line. Removing the temporary file is not logged, and neither the folder nor
    // the unknown path adds anything.
    EXPECT_EQ(log.lines().size(), 1u);
}

// The digest an install left is read once and deleted; a download cut short
// (or any other file there) says nothing was installed.
TEST(LauncherUpdateFiles, CleanUpReturnsTheDigestTheLastInstallLeft) {
    TempDir dir;
    LogCapture log;
    ScopedEnv env(testing::os::temp_folder_variable(), path_text(dir.path()));
    controller::SelfUpdateSeams seams;
    seams.executable_path = [&] { return std::optional<fs::path>(dir.path() / "Launcher"); };
    const std::string digest = base::hash::sha256_hex("new launcher");
    const fs::path staging = dir.path() / "launcher_update.download.exe";
    // "content" is what lies in the staging file, and "installed" is the digest the clean-up must
    // return for it, or nothing.
    struct Case {
        std::string content;
        std::string installed;
    };
    // The digest counts with or without its line end. Refused are 62 characters (two cut off), 64
    // characters that are not hex digits, a digest followed by 200 blanks, and 100000 bytes such
    // as a broken download may leave.
    for (const Case& c : {Case{digest + "\n", digest}, Case{digest, digest}, Case{digest.substr(2), ""},
                          Case{std::string(64, 'z'), ""}, Case{digest + std::string(200, ' '), ""},
                          Case{std::string(100000, '\x7f'), ""}}) {
        write_file_text(staging, c.content);
        EXPECT_EQ(controller::clean_update_staging(seams), c.installed) << c.content.substr(0, 70);
        // The file goes in every case, whether its content was understood or not.
        EXPECT_FALSE(fs::exists(staging));
    }
    EXPECT_TRUE(
        log.contains(fmt::format("[INFO] Предыдущий запуск установил обновление лаунчера (sha256 {})", digest)));
    // The loop has already deleted the file, so a further call finds nothing and reports no
    // install.
    EXPECT_EQ(controller::clean_update_staging(seams), "") << "read once";
}

TEST(LauncherUpdateFiles, CleanUpOfTheTemporaryFolderNeedsNoExecutablePath) {
    TempDir dir;
    LogCapture log;
    ScopedEnv env(testing::os::temp_folder_variable(), path_text(dir.path()));
    const fs::path temp_staging = dir.write("launcher_update_new.exe", "partial");
    controller::SelfUpdateSeams seams;
    // Without an executable path the staging file beside it cannot be located, but the one in the
    // temporary folder still can, so an unknown path must not end the clean-up early.
    seams.executable_path = [] { return std::optional<fs::path>(); };

    controller::clean_update_staging(seams);
    EXPECT_FALSE(fs::exists(temp_staging));
    EXPECT_TRUE(log.lines().empty());
}

// The launcher's start-up removes the leftover of a failed update beside itself.
TEST(LauncherUpdateFiles, StartUpCleansTheStagingFile) {
    TempDir dir;
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    fs::create_directories(dir.path() / "work");
    // The launcher looks beside its own file, so it is copied next to a leftover prepared for it
    // instead of being run from the build folder.
    fs::copy_file(VESNOR_TESTPROG_launcher, bin / "Launcher");
    const fs::path staging = dir.write("bin/launcher_update.download.exe", "partial");
    const fs::path temp_staging = dir.write("tmp/launcher_update_new.exe", "partial");

    // Every folder the launcher may take from its environment points into the test's own,
    // including the temporary one with the second leftover. Both display variables are removed so
    // that no window can open.
    testing::ChildOptions options{dir.path() / "work",
                                  {{"APPDATA", path_text(dir.path() / "roaming")},
                                   {"LOCALAPPDATA", path_text(dir.path() / "local")},
                                   {"HOME", path_text(dir.path())},
                                   {"TMPDIR", path_text(dir.path() / "tmp")},
                                   {"DISPLAY", std::nullopt},
                                   {"WAYLAND_DISPLAY", std::nullopt}}};
    auto result = testing::run_child(bin / "Launcher", {"10.0.19045"}, options);
    // Only a regular exit is required, with any code, because start-up cannot finish without a
    // display.
    ASSERT_TRUE(result.exited()) << result.err;
    // Without a display start-up ends at the splash, well after the clean-up.
    EXPECT_NE(result.out.find("[INFO] Сплеш: выбор сервера и проверка версии апдейтера…"), std::string::npos)
        << result.out;
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(temp_staging));
    EXPECT_NE(result.out.find(fmt::format("[INFO] Удалён стейджинг обновления {}", path_text(staging))),
              std::string::npos)
        << result.out;
}

// The real thing: a running program downloads its successor over HTTP,
// replaces its own file, starts it and ends.
TEST(LauncherSelfUpdate, RunningProgramReplacesItselfAndStartsTheNewOne) {
    TempDir dir;
    const fs::path bin = dir.path() / "bin";
    const fs::path launcher = bin / "Launcher";
    fs::create_directories(bin);
    // The program overwrites its own file, so it works on a copy and the built one remains as it
    // was for other tests.
    fs::copy_file(VESNOR_TESTPROG_self_update, launcher);
    const std::string program = read_file_text(VESNOR_TESTPROG_update_marker);
    ASSERT_FALSE(program.empty());
    HttpTestServer server;
    server.serve("/updater/Launcher.exe", HttpReply{200, program});

    // The child gets the server's base address and the digest to expect. Here nothing replaces the
    // exit or the start of the successor, as the seams do in the fixture.
    auto result = testing::run_child(launcher, {server.base_url(), base::hash::sha256_hex(program)}, {});
    ASSERT_TRUE(result.exited()) << result.err;
    EXPECT_EQ(result.exit_code(), 0) << result.out << result.err;

    const fs::path marker = bin / "update_marker.txt";
    // The successor outlives the child that started it, so its marker may appear after run_child
    // has returned; the wait is again limited to about 30 seconds.
    for (int i = 0; i < 600 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read_file_text(marker), "args=0\nexe=" + path_text(launcher) + "\n");
    // A file that cannot be hashed becomes an empty text and so fails the comparison instead of
    // the access.
    EXPECT_EQ(core::hash::hash_file(launcher, base::hash::Algorithm::Sha256).value_or(""), base::hash::sha256_hex(program));
    EXPECT_EQ(read_file_text(bin / "launcher_update.download.exe"), base::hash::sha256_hex(program) + "\n");
    EXPECT_EQ(server.request_count("/updater/Launcher.exe"), 1u);
}

TEST(LauncherSelfUpdate, RunningProgramKeepsItselfWhenTheDigestIsWrong) {
    TempDir dir;
    const fs::path launcher = dir.path() / "Launcher";
    fs::copy_file(VESNOR_TESTPROG_self_update, launcher);
    const std::string before = read_file_text(launcher);
    HttpTestServer server;
    server.serve("/updater/Launcher.exe", HttpReply{200, "not a program"});

    // A digest of the right length that the served text does not have, so the download itself
    // works and the comparison refuses it.
    auto result = testing::run_child(launcher, {server.base_url(), std::string(64, '0')}, {});
    ASSERT_TRUE(result.exited());
    EXPECT_EQ(result.exit_code(), 1);
    // The line ends are made uniform first, as a child's text output may end its lines differently
    // on Windows.
    EXPECT_EQ(testing::lf_line_ends(result.out), fmt::format("update failed: {}\n", controller::kUpdateDigestMismatchText));
    // Compared inside EXPECT_TRUE so that a failure does not print two whole executables.
    EXPECT_TRUE(read_file_text(launcher) == before);
}

}  // namespace
}  // namespace vesnor
