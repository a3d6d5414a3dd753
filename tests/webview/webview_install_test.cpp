/*
 * Runs the first-run installation of the web runtime end to end against a local server and a fake
 * installer, then checks its smaller rules on their own. Each provisioning test builds a bench,
 * changes the replies, environment, settings or platform hooks that matter to it, and only then
 * calls run, which makes a new shared state and works on the calling thread. What happened is read
 * back from the bench: the stored result, the started command, the installer's reports and the
 * files left in the temporary folder. One cancel test starts the installation on its own thread
 * instead, because it has to act while the download waits.
 */
#include "webview/webview_install.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "webview/webview_bench.hpp"

namespace vesnor {
namespace {

using testing::ProvisioningBench;
using testsupport::HttpReply;

// The fake installer reports one argument per line in the order it got them, so a missing, merged
// or reordered argument breaks the comparison.
const std::string kEvergreenArgs = "/silent\n/install\n";
const std::string kLegacyArgs =
    "/silent\n/installsource\nwindowsupdate\n/install\nappguid={F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}&needsadmin=false\n";

// Turns all three outcomes into text, so a run that succeeded or stored nothing shows up as a
// readable mismatch where an error was expected.
std::string error_text(const std::optional<base::Status>& result) {
    if (!result) return "<no result>";
    return result->ok() ? "<success>" : result->error().chain();
}

TEST(WebViewProvisioning, SignedBootstrapperIsDownloadedCheckedRunAndRemoved) {
    ProvisioningBench bench;
    auto result = bench.run(false);
    ASSERT_TRUE(result && result->ok()) << error_text(result);

    EXPECT_EQ(bench.installer_args(), kEvergreenArgs);
    ASSERT_TRUE(bench.started);
    EXPECT_EQ(bench.started->creation_flags, 0x08000000u);
    EXPECT_EQ(bench.started->program.filename(), "WebView2Setup.exe");
    // The folder name is a fixed prefix and a version 4 UUID, so two runs don't share a folder.
    const std::string folder = bench.started->program.parent_path().filename().string();
    EXPECT_TRUE(std::regex_match(folder, std::regex("Vesnor-WebView2-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                                    "[0-9a-f]{12}")))
        << folder;
    // An empty optional is unequal to any path, so this proves both that the signature check took
    // place and that it looked at the very file that was started.
    EXPECT_EQ(bench.signer_checked, bench.started->program);
    EXPECT_EQ(bench.state->bytes_received.load(), bench.installer.size());
    EXPECT_EQ(bench.state->total_bytes.load(), bench.installer.size());
    // Success adds no phase of its own: the state stays at Installing, and the end of the run is
    // known from the stored result.
    EXPECT_EQ(bench.state->phase.load(), webview::WebView2Phase::Installing);
    EXPECT_TRUE(bench.leftovers().empty());
}

TEST(WebViewProvisioning, PinnedPackageWithItsSizeAndDigestIsRunWithoutASignatureCheck) {
    ProvisioningBench bench;
    // Legacy mode accepts major version 109 but refuses 110, so the bench's default of
    // 120.0.2210.91 can't serve here.
    bench.env.set("VESNOR_FAKE_INSTALLER_VERSION", "109.0.1518.140");
    bench.signer = {0x800B0100, std::nullopt};  // would refuse, but the pinned package is never signature-checked
    auto result = bench.run(true);
    ASSERT_TRUE(result && result->ok()) << error_text(result);
    EXPECT_EQ(bench.installer_args(), kLegacyArgs);
    EXPECT_FALSE(bench.signer_checked);
    EXPECT_EQ(bench.state->total_bytes.load(), bench.installer.size());
    EXPECT_TRUE(bench.leftovers().empty());
}

TEST(WebViewProvisioning, ExitCode3010CountsAsSuccessAndTheRuntimeIsPolled) {
    ProvisioningBench bench;
    // Unlike 1603 in the failure cases, this non-zero code doesn't end the run; the version
    // reported afterwards decides it.
    bench.env.set("VESNOR_FAKE_INSTALLER_EXIT", "3010");
    auto result = bench.run(false);
    ASSERT_TRUE(result && result->ok()) << error_text(result);
    EXPECT_TRUE(bench.leftovers().empty());
}

// Every refused download or installer ends with its exact text, and the
// temporary folder is gone whatever happened; a refused download never runs.
TEST(WebViewProvisioning, FailuresEndWithTheirTextAndLeaveNoFolder) {
    struct Case {
        std::string name;
        bool legacy;
        // Runs after the bench is built and before the installation, so it can replace anything
        // the bench has set up.
        std::function<void(ProvisioningBench&)> setup;
        std::string error;  // a regular expression over the whole text
        bool installer_runs;
    };
    // Makes a setup step that replaces the reply at a path with one built from the real installer.
    // Both captures are copies, since the step is called long after this helper has returned. The
    // makers take the body by value too, so the bench's own installer, and the size and digest
    // pinned from it, stay as they were.
    auto serve = [](const char* path, auto make) {
        return [path, make](ProvisioningBench& b) { b.server.serve(path, make(b.installer)); };
    };
    // The size text is expected only for a pinned package that is too long. With a pinned size of
    // N, N + 1 bytes give the size error, while N - 1 bytes get as far as the digest and fail
    // there.
    const std::vector<Case> cases = {
        {"pinned package one byte longer", true,
         serve("/pinned", [](std::string body) { return testsupport::body_reply(body + "x"); }),
         "Неверный размер WebView2\\.", false},
        {"pinned package one byte shorter", true,
         serve("/pinned", [](std::string body) { return testsupport::body_reply(body.substr(1)); }),
         "Пакет WebView2 повреждён: проверка SHA256 не пройдена\\.", false},
        {"pinned package with another digest", true,
         serve("/pinned",
               [](std::string body) {
                   // Flipping one bit keeps the length, so only the digest can tell this body from
                   // the real one.
                   body[body.size() / 2] ^= 0x01;
                   return testsupport::body_reply(body);
               }),
         "Пакет WebView2 повреждён: проверка SHA256 не пройдена\\.", false},
        {"unsigned bootstrapper", false, [](ProvisioningBench& b) { b.signer = {0x800B0100, std::nullopt}; },
         "Не удалось подтвердить цифровую подпись Microsoft у установщика WebView2 \\(0x800B0100\\)\\.", false},
        {"bootstrapper signed by another publisher", false,
         [](ProvisioningBench& b) { b.signer = {0, std::string("Microsoft Corporation Ltd")}; },
         "Не удалось подтвердить цифровую подпись Microsoft у установщика WebView2 \\(0x00000000\\)\\.", false},
        {"bootstrapper announcing more than the limit", false,
         [](ProvisioningBench& b) { b.options.settings.bootstrapper_size_limit = b.installer.size() - 1; },
         "Неверный размер установщика WebView2\\.", false},
        {"bootstrapper without length passing the limit", false,
         [](ProvisioningBench& b) {
             // A chunked reply announces no length, so the limit can only be noticed while the
             // body is being read. The body passes it by one byte, and the text differs from the
             // one for an announced length.
             HttpReply reply = testsupport::body_reply(b.installer);
             reply.chunked = true;
             b.server.serve("/bootstrapper", reply);
             b.options.settings.bootstrapper_size_limit = b.installer.size() - 1;
         },
         "Превышен размер установщика WebView2\\.", false},
        {"empty bootstrapper without length", false,
         [](ProvisioningBench& b) {
             // With no announced length there is nothing to compare the received size with, so an
             // empty body needs a refusal of its own.
             HttpReply reply = testsupport::body_reply("");
             reply.chunked = true;
             b.server.serve("/bootstrapper", reply);
         },
         "Установщик WebView2 загружен не полностью\\.", false},
        {"bootstrapper cut off", false,
         [](ProvisioningBench& b) {
             // The pattern fixes the text up to the arrow and leaves the cause after it open; the
             // port is open as well, because it belongs to the test server.
             HttpReply reply = testsupport::body_reply(b.installer);
             reply.cut_after = 1000;
             b.server.serve("/bootstrapper", reply);
         },
         "error reading response body for url \\(http://127\\.0\\.0\\.1:\\d+/bootstrapper\\) → .*", false},
        {"server answers 404", false, [](ProvisioningBench& b) { b.server.serve("/bootstrapper", {404, "no"}); },
         "HTTP status 404 Not Found for url \\(http://127\\.0\\.0\\.1:\\d+/bootstrapper\\)", false},
        {"installer fails", false, [](ProvisioningBench& b) { b.env.set("VESNOR_FAKE_INSTALLER_EXIT", "1603"); },
         "Установщик WebView2 завершился с кодом 0x00000643\\.", true},
        {"installer exit code with the high bit", true,
         [](ProvisioningBench& b) { b.env.set("VESNOR_FAKE_INSTALLER_EXIT", "2147942405"); },
         "Установщик WebView2 завершился с кодом 0x80070005\\.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench for each case keeps replies, environment and the started command from
        // leaking into the next one.
        ProvisioningBench bench;
        c.setup(bench);
        auto result = bench.run(c.legacy);
        // The pattern must cover the whole text, hence the escaped dots and brackets in the cases.
        // Exit codes appear as eight hexadecimal digits: 1603 gives 0x00000643 and 2147942405
        // gives 0x80070005.
        EXPECT_TRUE(std::regex_match(error_text(result), std::regex(c.error))) << error_text(result);
        EXPECT_EQ(bench.started.has_value(), c.installer_runs);
        EXPECT_TRUE(bench.leftovers().empty()) << ::testing::PrintToString(bench.leftovers());
    }
}

TEST(WebViewProvisioning, ThePlainLinuxExitStatusReachesTheText) {
    ProvisioningBench bench;
    bench.env.set("VESNOR_FAKE_INSTALLER_EXIT", "5");
    // Replaces the bench's starter with the platform's own, so the code comes from the real
    // process status and not from the report file. 5 fits into the 8 bits such a status keeps. The
    // bench's record of the started command stays empty in this test.
    bench.options.platform.start_installer = [](const platform::ProcessCommand& command)
        -> base::Result<std::unique_ptr<webview::InstallerProcess>> {
        auto system = webview::WebView2Platform::system();
        return system.start_installer(command);
    };
    auto result = bench.run(false);
    EXPECT_EQ(error_text(result), "Установщик WebView2 завершился с кодом 0x00000005.");
    EXPECT_TRUE(bench.leftovers().empty());
}

TEST(WebViewProvisioning, AnInstallerPastItsTimeLimitIsKilled) {
    ProvisioningBench bench;
    // The limit is measured on this clock, so the five minutes pass without the test really
    // waiting for them.
    base::rt::ManualClock clock;
    bench.options.platform.clock = &clock;
    bench.env.set("VESNOR_FAKE_INSTALLER_HANG", "1");
    auto result = bench.run(false);
    EXPECT_EQ(error_text(result), "Превышено время ожидания установки WebView2. Повторите запуск лаунчера.");
    EXPECT_TRUE(bench.started);
    // Set by the bench's process wrapper after the kill and reap, so the real child is gone by now
    // as well.
    EXPECT_TRUE(bench.installer_killed);
    auto sleeps = clock.sleeps();
    ASSERT_EQ(sleeps.size(), 1500u);  // 300 s in steps of 200 ms
    EXPECT_EQ(sleeps.front(), std::chrono::milliseconds(200));
    EXPECT_TRUE(bench.leftovers().empty());
}

// Three ways to stay unusable after a successful installer: no version given to it, a version with
// major number 0, and a version that legacy mode refuses.
TEST(WebViewProvisioning, ARuntimeThatNeverAnswersEndsAfterTwentyPolls) {
    struct Case {
        bool legacy;
        std::optional<std::string> version;
    };
    const Case cases[] = {{false, std::nullopt}, {false, "0.0.0.0"}, {true, "110.0.1587.69"}};
    for (const auto& c : cases) {
        ProvisioningBench bench;
        // The bench uses the real clock, and twenty pauses of the default length would cost about
        // ten seconds per case.
        bench.options.settings.runtime_poll_pause = std::chrono::milliseconds(1);  // 500 ms by default
        int polls = 0;
        // The bench's query is copied out before it is replaced; calling it through the options
        // would make the counter call itself.
        auto query = bench.options.platform.query_version;
        bench.options.platform.query_version = [&] {
            ++polls;
            return query();
        };
        bench.env.set("VESNOR_FAKE_INSTALLER_VERSION", c.version);
        auto result = bench.run(c.legacy);
        EXPECT_EQ(error_text(result),
                  "Установка завершена, но WebView2 ещё недоступен. Перезагрузите Windows и запустите лаунчер повторно.");
        // The count covers the whole run, so it also shows that no version query is made before
        // the installer starts.
        EXPECT_EQ(polls, 20);
        EXPECT_TRUE(bench.leftovers().empty());
    }
}

// Pins the values that a run uses when nobody changes them, since the other tests override
// several. The limit for the bootstrapper is 32 MiB, and 20 polls with pauses of 500 ms give the
// runtime about ten seconds to appear.
TEST(WebViewProvisioning, DefaultLimits) {
    const webview::WebView2InstallSettings s;
    EXPECT_EQ(s.pinned_package_size, 150'552'536u);
    EXPECT_EQ(s.bootstrapper_size_limit, 33'554'432u);
    EXPECT_EQ(s.connect_timeout, std::chrono::seconds(20));
    EXPECT_EQ(s.read_timeout, std::chrono::seconds(30));
    EXPECT_EQ(s.total_timeout, std::chrono::seconds(1800));
    EXPECT_EQ(s.installer_time_limit, std::chrono::seconds(300));
    EXPECT_EQ(s.installer_poll, std::chrono::milliseconds(200));
    EXPECT_EQ(s.runtime_polls, 20);
    EXPECT_EQ(s.runtime_poll_pause, std::chrono::milliseconds(500));
}

TEST(WebViewProvisioning, CancelWhileTheServerHasNotAnsweredStopsTheDownload) {
    ProvisioningBench bench;
    HttpReply slow = testsupport::body_reply(bench.installer);
    // Longer than the read time limit of 30 s, so the server can't complete the download first,
    // and a time-out wouldn't give the cancel text expected below.
    slow.delay = std::chrono::minutes(5);
    bench.server.serve("/bootstrapper", slow);
    // Made here and not by run, because this thread needs the state while the worker is still
    // using it.
    bench.state = std::make_shared<webview::WebView2InstallState>();
    std::thread worker([&] { webview::install_webview2_runtime(bench.state, false, bench.options); });
    // Cancelling only after the request has arrived makes sure that the wait for the answer is
    // interrupted, not a run that has yet to connect.
    ASSERT_TRUE(bench.server.wait_for_requests("/bootstrapper", 1, std::chrono::seconds(30)));
    bench.state->cancel.set();
    worker.join();
    const std::optional<base::Status> result = bench.state->take_result();
    EXPECT_EQ(error_text(result), "Загрузка отменена.");
    EXPECT_TRUE(result && !result->ok() && result->error().is_cancelled());
    EXPECT_FALSE(bench.started);
    EXPECT_TRUE(bench.leftovers().empty());
}

TEST(WebViewProvisioning, CancelAfterTheBodyButBeforeTheInstallerStillCancels) {
    ProvisioningBench bench;
    // The hook looks up the state when it is called, and by then run has put the new one in place.
    // The signer it lets through is a good one, so only the cancel flag can keep the installer
    // from starting.
    bench.on_signer_check = [&] { bench.state->cancel.set(); };
    auto result = bench.run(false);
    EXPECT_EQ(error_text(result), "Загрузка отменена.");
    EXPECT_TRUE(result && !result->ok() && result->error().is_cancelled());
    EXPECT_FALSE(bench.started);
    EXPECT_TRUE(bench.leftovers().empty());
}

TEST(WebViewProvisioning, AFolderThatCannotBeCreatedEndsBeforeAnything) {
    ProvisioningBench bench;
    // The parent folder is missing too. Creating the run's folder therefore fails with error 2, no
    // such file or directory, instead of making the whole path.
    bench.env.set(testing::os::temp_folder_variable(), (bench.dir.path() / "missing" / "tmp").string());
    auto result = bench.run(false);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->ok());
    EXPECT_NE(result->error().chain().find("(os error 2)"), std::string::npos) << result->error().chain();
    // The folder comes first: without a place for the file, nothing is requested from the server.
    EXPECT_EQ(bench.server.request_count("/bootstrapper"), 0u);
}

TEST(WebViewInstallRules, InstallerCommandPerKind) {
    // Nothing exists at this path; the command is built from the path alone.
    const std::filesystem::path file = "/tmp/Vesnor-WebView2-x/WebView2Setup.exe";
    auto evergreen = webview::build_webview2_installer_command(file, false);
    EXPECT_EQ(evergreen.program, file);
    EXPECT_EQ(evergreen.args, (std::vector<std::string>{"/silent", "/install"}));
    EXPECT_EQ(evergreen.creation_flags, 0x08000000u);
    auto legacy = webview::build_webview2_installer_command(file, true);
    EXPECT_EQ(legacy.args, (std::vector<std::string>{"/silent", "/installsource", "windowsupdate", "/install",
                                                     "appguid={F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}&needsadmin=false"}));
    EXPECT_EQ(legacy.creation_flags, 0x08000000u);
}

TEST(WebViewInstallRules, VersionUsability) {
    struct Case {
        std::string version;
        // The expected answer for legacy mode; the next field is the one for the normal mode.
        bool legacy_usable;
        bool usable;
    };
    // The part before the first dot decides, and it must be a whole number that fits 32 bits:
    // 4294967295 passes in normal mode, 4294967296 doesn't. Outer blanks, one plus sign, leading
    // zeros and a missing dot are accepted. Blanks inside, a minus sign, a second plus, letters,
    // an empty part and zero are refused in both modes.
    const Case cases[] = {
        {"109.0.1518.140", true, true}, {" 109.0.1518.140 ", true, true}, {"+109.0", true, true},
        {"0109.1", true, true},         {"109", true, true},              {"110.0.1587.69", false, true},
        {"109x.1", false, false},       {"-109.0", false, false},         {"", false, false},
        {"0.1", false, false},          {"++109", false, false},          {"4294967296.0", false, false},
        {"4294967295.0", false, true},  {"1 09.0", false, false},         {".109", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(webview::is_webview2_version_usable(true, c.version), c.legacy_usable) << c.version;
        EXPECT_EQ(webview::is_webview2_version_usable(false, c.version), c.usable) << c.version;
    }
}

TEST(WebViewInstallRules, SignatureVerdict) {
    EXPECT_TRUE(webview::microsoft_signature_verdict({0, std::string("Microsoft Corporation")}).ok());
    // Acceptance needs code 0 and the exact publisher name, including case and blanks. The text
    // shows the check's code even when only the name is wrong, so 0x00000000 there means that the
    // name was missing or different.
    const std::pair<platform::SignerCheck, std::string> refused[] = {
        {{0, std::string("microsoft corporation")}, "0x00000000"},
        {{0, std::string("Microsoft Corporation ")}, "0x00000000"},
        {{0, std::nullopt}, "0x00000000"},
        {{0x800B0100, std::string("Microsoft Corporation")}, "0x800B0100"},
        {{0x80096010, std::nullopt}, "0x80096010"},
    };
    for (const auto& [check, code] : refused) {
        auto verdict = webview::microsoft_signature_verdict(check);
        ASSERT_FALSE(verdict.ok());
        EXPECT_EQ(verdict.error().chain(),
                  "Не удалось подтвердить цифровую подпись Microsoft у установщика WebView2 (" + code + ").");
    }
}

TEST(WebViewInstallRules, CleanupRemovesTheInstallerAndTheEmptyFolderOnly) {
    testing::TempDir dir;
    const auto folder = dir.path() / "Vesnor-WebView2-a";
    // Writing the file also creates its folder, both here and again after the first cleanup has
    // removed it.
    testing::write_file_text(folder / "WebView2Setup.exe", "x");
    webview::cleanup_webview2_installer(folder);
    EXPECT_FALSE(std::filesystem::exists(folder));

    testing::write_file_text(folder / "WebView2Setup.exe", "x");
    testing::write_file_text(folder / "other.txt", "y");
    // The folder is removed only when empty, so a foreign file in it survives together with the
    // folder.
    webview::cleanup_webview2_installer(folder);
    EXPECT_FALSE(std::filesystem::exists(folder / "WebView2Setup.exe"));
    EXPECT_TRUE(std::filesystem::exists(folder / "other.txt"));

    webview::cleanup_webview2_installer(dir.path() / "never-made");  // nothing there: no failure
}

TEST(WebViewInstallRules, UuidsAreVersion4AndDiffer) {
    // The 4 that opens the third group is the UUID version, and 8, 9, a or b at the start of the
    // fourth is the variant.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    auto a = webview::new_uuid_v4();
    auto b = webview::new_uuid_v4();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(std::regex_match(*a, form)) << *a;
    EXPECT_NE(*a, *b);
    // Short codes are padded with zeros to eight digits.
    EXPECT_EQ(webview::webview_error_code(0x643), "0x00000643");
    EXPECT_EQ(webview::webview_error_code(0x80070005), "0x80070005");
}

}  // namespace
}  // namespace vesnor
