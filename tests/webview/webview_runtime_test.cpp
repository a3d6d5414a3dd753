/*
 * Checks the start-up step that makes sure a WebView2 runtime is there: which versions it accepts,
 * how the environment variable and the folder beside the program steer it, when it provisions a
 * runtime and which text each failure carries. RuntimeStep replaces the loader's answer, the
 * program's path and the dialog, so a test decides what the step finds. FirstRun builds on it with
 * a provisioning bench and a windowless dialog loop, so download, installer and cancel run for
 * real against a local server. The last test asks the real loader query on Linux.
 */
#include "webview/webview_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <vector>

#include "platform/env.hpp"
#include "platform/os_version.hpp"
#include "webview/webview_bench.hpp"
#include "webview/webview_progress.hpp"
#include "app/launcher_main.hpp"

#ifdef _WIN32
#include "support/windows/own_dialogs.hpp"
#endif

namespace vesnor {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::ProvisioningBench;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kVariable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// The expected wording is spelled out here and not taken from the program, so a change of the text
// there fails the comparison.
const std::string kLegacyHint =
    "Установите Microsoft Edge WebView2 Runtime 109 (x64) либо разместите распакованный Fixed Version Runtime 109 в "
    "папке WebView2Runtime рядом с Launcher.exe. В этой папке должен находиться msedgewebview2.exe.";

// The version goes in exactly as the loader gave it, untrimmed; an empty one leaves nothing
// between the word and the full stop.
std::string legacy_refusal(const std::string& version) {
    return "На Windows 7/8/8.1 требуется Microsoft Edge WebView2 Runtime 109 (x64). Обнаружена версия " + version +
           ".\n\nУстановите Runtime 109 либо разместите распакованный Fixed Version Runtime 109 в папке "
           "WebView2Runtime рядом с Launcher.exe. Проверьте также WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, если она задана.";
}

// Wraps the cause of a failed or cancelled provisioning. A dialog that cannot be shown is reported
// without this frame.
std::string provisioning_text(const std::string& detail) {
    return "Не удалось подготовить WebView2.\n\n" + detail +
           "\n\nПовторите запуск лаунчера. Если ошибка повторяется, передайте текст ошибки в поддержку.";
}

// The Windows major version as start-up reads it, through the OS-version seam.
std::uint32_t major_of(platform::WindowsVersion version) {
    // The override lasts for this one read and is reset at once, so it cannot leak into later
    // tests. The step itself gets the number as an argument.
    platform::set_os_version_for_testing(version);
    std::uint32_t major = platform::os_version()->major;
    platform::reset_os_version_for_testing();
    return major;
}

// Windows 7 and 8.1 share major version 6, so the step gets the same number for both; only 10
// takes the other branch.
constexpr platform::WindowsVersion kWindows7{6, 1, 7601};
constexpr platform::WindowsVersion kWindows81{6, 3, 9600};
constexpr platform::WindowsVersion kWindows10{10, 0, 19045};

// A runtime step whose executable lives in its own folder and whose dialog must not appear.
struct RuntimeStep {
    // The callbacks set below capture `this`, so a RuntimeStep must stay where it was built: a
    // copy would still use the first object's folder and counters.
    TempDir dir;
    // Starts with the variable unset, so a value from the machine running the tests cannot decide
    // the outcome.
    ScopedEnv env{kVariable, std::nullopt};
    webview::WebView2RuntimeOptions options;
    int dialogs = 0;

    RuntimeStep() {
        // Launcher.exe is never created; the path only tells the step which folder to search for
        // WebView2Runtime.
        options.executable_path = [this] { return std::optional<fs::path>(dir.path() / "Launcher.exe"); };
        // An unwanted dialog shows up twice: in the count, and as an error text that matches none
        // of the expected ones.
        options.run_dialog = [this](const std::shared_ptr<webview::WebView2InstallState>&, bool) {
            ++dialogs;
            return base::Status(base::Error("unexpected dialog"));
        };
    }
    // Gives the same answer to each query, whatever the variable says. A base::Error passed here
    // becomes a loader that finds nothing.
    void answer(base::Result<std::string> version) {
        options.install.platform.query_version = [version] { return version; };
    }
    // The loader's answers in turn, the last one repeating; `queries` counts the questions.
    void answer_in_turn(std::vector<base::Result<std::string>> answers) {
        options.install.platform.query_version = [this, answers] {
            // With two answers the queries read index 0, 1, 1 and so on. The list must not be
            // empty, since size() - 1 would then wrap round.
            const std::size_t at = std::min<std::size_t>(queries++, answers.size() - 1);
            return answers[at];
        };
    }
    // Counted only by answer_in_turn; with the other answers it stays 0.
    std::size_t queries = 0;
    // The loader's own rule, in small: a runtime is found where the variable points at one.
    void answer_from_variable(std::string version) {
        options.install.platform.query_version = [version]() -> base::Result<std::string> {
            // Read anew on each query, so a variable the step sets before asking counts. Unset and
            // empty both end in the error below.
            auto folder = platform::get_env_nonempty(kVariable);
            if (folder && fs::is_regular_file(fs::path(*folder) / "msedgewebview2.exe")) return version;
            return base::Error("Не удается найти указанный файл. (0x80070002)");
        };
    }
    fs::path ship_fixed_runtime() {
        fs::path folder = dir.path() / "WebView2Runtime";
        // The content is no real program; the search only needs a regular file of this name.
        testing::write_file_text(folder / "msedgewebview2.exe", "runtime");
        return folder;
    }
};

// The marker for success cannot be mistaken for an error text, so a test that expects a failure
// prints a readable mismatch when the step succeeds.
std::string text_of(const base::Status& status) { return status.ok() ? "<success>" : status.error().chain(); }

TEST(WebViewRuntimeStartup, LegacyWindowsAcceptsOnlyRuntime109) {
    struct Case {
        std::string version;
        bool accepted;
    };
    // The part before the first dot is judged as a number, not as text: " 109", "+109" and "0109"
    // all count as 109, while "109x", "-109" and an empty text are refused. Both 108 and 110 fail,
    // so 109 is no minimum.
    const Case cases[] = {
        {"109.0.1518.140", true}, {" 109.0.1518.140 ", true}, {"+109.0", true}, {"0109.1", true},
        {"110.0.1587.69", false}, {"109x.1", false},          {"-109.0", false}, {"", false},
        {"108.0.1462.54", false},
    };
    for (auto windows : {kWindows7, kWindows81}) {
        for (const auto& c : cases) {
            RuntimeStep step;
            step.answer(c.version);
            LogCapture log;
            base::Status status = webview::ensure_webview2_runtime(major_of(windows), step.options);
            if (c.accepted) {
                EXPECT_TRUE(status.ok()) << text_of(status);
                EXPECT_TRUE(log.contains("WebView2 Runtime: " + c.version)) << c.version;
            } else {
                EXPECT_EQ(text_of(status), legacy_refusal(c.version));
            }
            // A refused version still counts as a runtime that was found, so it ends in the
            // refusal and does not start provisioning.
            EXPECT_EQ(step.dialogs, 0);
        }
    }
}

TEST(WebViewRuntimeStartup, Windows10AcceptsAnyVersionText) {
    // No version rule applies here: even an empty text passes, as long as the query itself
    // succeeds.
    for (std::string version : {"120.0.2210.91", "", "0.0", "garbage"}) {
        RuntimeStep step;
        step.answer(version);
        LogCapture log;
        EXPECT_TRUE(webview::ensure_webview2_runtime(major_of(kWindows10), step.options).ok()) << version;
        EXPECT_TRUE(log.contains("[INFO] WebView2 Runtime: " + version)) << version;
    }
}

TEST(WebViewRuntimeStartup, LegacyAnnouncesTheShippedFixedRuntime) {
    RuntimeStep step;
    const fs::path folder = step.ship_fixed_runtime();
    // This loader succeeds only if the variable already points at the shipped folder, so the test
    // also proves the order: the step sets the variable first and asks afterwards.
    step.answer_from_variable("109.0.1518.140");
    LogCapture log;
    base::Status status = webview::ensure_webview2_runtime(major_of(kWindows7), step.options);
    ASSERT_TRUE(status.ok()) << text_of(status);
    EXPECT_EQ(platform::get_env(kVariable), folder.string());
    EXPECT_TRUE(log.contains("WebView2 Fixed Version: " + folder.string()));
    EXPECT_TRUE(log.contains("WebView2 Runtime: 109.0.1518.140"));
    EXPECT_EQ(step.dialogs, 0);
}

TEST(WebViewRuntimeStartup, AVariableAlreadySetWinsOverTheShippedFolder) {
    RuntimeStep step;
    step.ship_fixed_runtime();
    TempDir other;
    testing::write_file_text(other.path() / "msedgewebview2.exe", "runtime");
    // Both folders hold the program file, so only precedence can decide between them; the value
    // must come out unchanged.
    step.env.set(kVariable, other.path().string());
    step.answer_from_variable("109.0.1518.140");
    EXPECT_TRUE(webview::ensure_webview2_runtime(major_of(kWindows7), step.options).ok());
    EXPECT_EQ(platform::get_env(kVariable), other.path().string());
}

TEST(WebViewRuntimeStartup, TheShippedFolderNeedsItsProgramAsAFile) {
    RuntimeStep step;
    fs::create_directories(step.dir.path() / "WebView2Runtime" / "msedgewebview2.exe");  // a folder, not a file
    // The loader answers whatever the folder holds, so the success below says nothing about it.
    // The variable left unset is the proof that the folder was passed over.
    step.answer(std::string("109.0.1518.140"));
    EXPECT_TRUE(webview::ensure_webview2_runtime(major_of(kWindows7), step.options).ok());
    EXPECT_FALSE(platform::get_env(kVariable));
}

TEST(WebViewRuntimeStartup, Windows10IgnoresTheShippedFolder) {
    RuntimeStep step;
    step.ship_fixed_runtime();
    step.answer(std::string("120.0.2210.91"));
    EXPECT_TRUE(webview::ensure_webview2_runtime(major_of(kWindows10), step.options).ok());
    EXPECT_FALSE(platform::get_env(kVariable));
}

TEST(WebViewRuntimeStartup, AVariableNamingNoRuntimeSkipsProvisioningAndFails) {
    RuntimeStep step;
    TempDir empty;
    // The folder exists but is empty. A variable that is set means the user chose a runtime, so
    // the step installs nothing and reports the choice as missing: heading, hint, then the
    // loader's own error.
    step.env.set(kVariable, empty.path().string());
    step.answer_from_variable("109.0.1518.140");
    base::Status status = webview::ensure_webview2_runtime(major_of(kWindows7), step.options);
    EXPECT_EQ(text_of(status), "Не найден WebView2 Runtime для интерфейса лаунчера.\n\n" + kLegacyHint +
                                   "\n\nНе удается найти указанный файл. (0x80070002)");
    EXPECT_EQ(step.dialogs, 0);
}

TEST(WebViewRuntimeStartup, TheWindows10HintWhenNothingIsFoundAfterAll) {
    RuntimeStep step;
    TempDir empty;
    step.env.set(kVariable, empty.path().string());
    // The same report as on Windows 7, with the other hint. Had provisioning started, the text
    // would be the stub dialog's error instead.
    step.answer(base::Error("Класс не зарегистрирован (0x80040154)"));
    EXPECT_EQ(text_of(webview::ensure_webview2_runtime(major_of(kWindows10), step.options)),
              "Не найден WebView2 Runtime для интерфейса лаунчера.\n\nУстановите Microsoft Edge WebView2 Runtime с "
              "сайта Microsoft.\n\nКласс не зарегистрирован (0x80040154)");
}

// Without provisioning the final check still asks the loader again, so it
// judges the runtime as it is then, not the first answer.
TEST(WebViewRuntimeStartup, TheFinalCheckAsksTheLoaderAgainWithoutProvisioning) {
    const base::Error missing("Не удается найти указанный файл. (0x80070002)");
    {
        RuntimeStep step;  // found at first, gone at the final check
        // The first answer rules out provisioning and the second decides the result, so a runtime
        // that vanishes in between is reported as missing.
        step.answer_in_turn({std::string("109.0.1518.140"), missing});
        EXPECT_EQ(text_of(webview::ensure_webview2_runtime(major_of(kWindows7), step.options)),
                  "Не найден WebView2 Runtime для интерфейса лаунчера.\n\n" + kLegacyHint + "\n\n" + missing.chain());
        EXPECT_EQ(step.queries, 2u);
    }
    {
        RuntimeStep step;  // the variable names a runtime the loader finds only at the final check
        TempDir other;
        step.env.set(kVariable, other.path().string());
        // The variable is set, so the first failure does not lead to provisioning; the second
        // answer alone turns the step into a success.
        step.answer_in_turn({missing, std::string("109.0.1518.140")});
        LogCapture log;
        base::Status status = webview::ensure_webview2_runtime(major_of(kWindows7), step.options);
        EXPECT_TRUE(status.ok()) << text_of(status);
        EXPECT_TRUE(log.contains("[INFO] WebView2 Runtime: 109.0.1518.140"));
        EXPECT_EQ(step.queries, 2u);
        EXPECT_EQ(step.dialogs, 0);
    }
}

// A build that names no package for the system provisions nothing: start-up
// ends with the missing-runtime report and its hint, not with a download that
// can never succeed.
TEST(WebViewRuntimeStartup, NoPackageForTheSystemEndsInTheMissingRuntimeReport) {
    const base::Error missing("Не удается найти указанный файл. (0x80070002)");
    const std::string hint10 = "Установите Microsoft Edge WebView2 Runtime с сайта Microsoft.";
    struct Case {
        const char* what;
        platform::WindowsVersion windows;
        // Spoils exactly one setting of an otherwise complete configuration, so each row shows
        // that this one setting is enough to rule the package out.
        std::function<void(webview::WebView2InstallSettings&)> unset;
        std::string hint;
    };
    const Case cases[] = {
        {"no pinned address", kWindows7, [](webview::WebView2InstallSettings& s) { s.pinned_package_url.clear(); }, kLegacyHint},
        {"no pinned digest", kWindows81, [](webview::WebView2InstallSettings& s) { s.pinned_package_sha256.clear(); },
         kLegacyHint},
        {"a digest that is no SHA-256", kWindows7,
         [](webview::WebView2InstallSettings& s) { s.pinned_package_sha256 = std::string(63, 'a'); }, kLegacyHint},
        {"no bootstrapper address", kWindows10, [](webview::WebView2InstallSettings& s) { s.bootstrapper_url.clear(); },
         hint10},
    };
    for (const Case& c : cases) {
        RuntimeStep step;
        // Names under .invalid never resolve, so even a download started by mistake could not
        // reach a server.
        step.options.install.settings.pinned_package_url = "https://example.invalid/pinned";
        step.options.install.settings.pinned_package_sha256 = std::string(64, 'a');
        step.options.install.settings.bootstrapper_url = "https://example.invalid/bootstrapper";
        c.unset(step.options.install.settings);
        step.answer(missing);
        LogCapture log;
        EXPECT_EQ(text_of(webview::ensure_webview2_runtime(major_of(c.windows), step.options)),
                  "Не найден WebView2 Runtime для интерфейса лаунчера.\n\n" + c.hint + "\n\n" + missing.chain())
            << c.what;
        EXPECT_EQ(step.dialogs, 0) << c.what;
        // The log line tells this case from a runtime missing for other reasons, as the error text
        // is the same.
        EXPECT_TRUE(log.contains("пакет WebView2 для этой системы в сборке не задан")) << c.what;
    }
}

// The package rule itself: an address, and for the pinned package a digest of 64 lower-case hex digits.
TEST(WebViewRuntimeStartup, APackageIsConfiguredWithItsAddressAndForThePinnedOneItsDigest) {
    webview::WebView2InstallSettings s;
    s.bootstrapper_url = "https://example.invalid/bootstrapper";
    s.pinned_package_url = "https://example.invalid/pinned";
    s.pinned_package_sha256 = std::string(64, 'f');
    // The first argument picks the package: false asks about the bootstrapper, true about the
    // pinned one with its digest.
    EXPECT_TRUE(webview::has_webview2_package(false, s));
    EXPECT_TRUE(webview::has_webview2_package(true, s));
    s.pinned_package_sha256 = std::string(64, 'F');  // the program writes and compares lower case
    EXPECT_FALSE(webview::has_webview2_package(true, s));
    EXPECT_TRUE(webview::has_webview2_package(false, s));  // Windows 10 never uses the pinned package
}

// First run through the whole step: the real provisioning thread against the
// local server, and a dialog without a window that uses the dialog's own
// tick and Cancel rules, woken when the state changes.
struct FirstRun {
    RuntimeStep step;  // made first, so its folder is not inside the bench's temporary folder
    ProvisioningBench bench;
    std::vector<std::string> contents;
    bool press_cancel = false;

    FirstRun() {
        // Replaces the whole install part, the loader query included, so tests built on FirstRun
        // use none of RuntimeStep's answers.
        step.options.install = bench.options;
        step.options.run_dialog = [this](const std::shared_ptr<webview::WebView2InstallState>& state, bool) {
            ++step.dialogs;
            bench.state = state;
            for (;;) {
                desktop::ProgressDialogView view;
                // The tick returns true once a result is stored, and a Cancel press must then
                // agree before the loop ends. The success returned here only means that the dialog
                // closed; how the installation went is read from the state.
                if (webview::webview2_dialog_timer_tick(*state, view)) {
                    if (webview::webview2_dialog_cancel_clicked(*state)) return base::Status{};
                    continue;
                }
                // Recorded before the press below, so the first entry shows the download text even
                // when the test cancels at once.
                contents.push_back(view.content);
                // Pressed again on each round, which is harmless: a repeated press changes
                // nothing.
                if (press_cancel) webview::webview2_dialog_cancel_clicked(*state);
                // The limit only bounds the pause: without a result the loop goes round again and
                // draws the current state.
                state->wait_for_result(std::chrono::milliseconds(200));
            }
        };
    }
};

TEST(WebViewRuntimeStartup, FirstRunOnLegacyWindowsProvisionsThePinnedPackage) {
    FirstRun run;
    run.step.env.set(kVariable, "");  // an empty value counts as unset
    // Windows 7 accepts only 109, so the fake installer has to leave that version behind for the
    // final check to pass.
    run.bench.env.set("VESNOR_FAKE_INSTALLER_VERSION", "109.0.1518.140");
    LogCapture log;
    base::Status status = webview::ensure_webview2_runtime(major_of(kWindows7), run.step.options);
    ASSERT_TRUE(status.ok()) << text_of(status);
    EXPECT_EQ(run.step.dialogs, 1);
    // The arguments come one per line. The first 15 characters cover "/silent", the line break and
    // "/instal"; what follows is left open.
    EXPECT_EQ(run.bench.installer_args().substr(0, 15), "/silent\n/instal");
    EXPECT_TRUE(log.contains("WebView2 Runtime: 109.0.1518.140"));
    EXPECT_TRUE(run.bench.leftovers().empty());
}

TEST(WebViewRuntimeStartup, FirstRunWithAFailedInstallerIsAFatalErrorWithItsText) {
    FirstRun run;
    // The exit code is reported as eight hex digits: 1603 is 6 * 256 + 4 * 16 + 3, so 0x00000643.
    run.bench.env.set("VESNOR_FAKE_INSTALLER_EXIT", "1603");
    base::Status status = webview::ensure_webview2_runtime(major_of(kWindows10), run.step.options);
    EXPECT_EQ(text_of(status), provisioning_text("Установщик WebView2 завершился с кодом 0x00000643."));
    EXPECT_TRUE(run.bench.leftovers().empty());
}

TEST(WebViewRuntimeStartup, ADialogThatCannotBeShownCancelsAndReportsItsOwnFailure) {
    FirstRun run;
    // Keeps the state alive after the step returns, so its cancel flag can still be read.
    std::shared_ptr<webview::WebView2InstallState> seen;
    run.step.options.run_dialog = [&](const std::shared_ptr<webview::WebView2InstallState>& state, bool) {
        seen = state;
        return base::Status(base::Error("Недостаточно памяти (0x8007000E)"));
    };
    base::Status status = webview::ensure_webview2_runtime(major_of(kWindows10), run.step.options);
    EXPECT_EQ(text_of(status), "Недостаточно памяти (0x8007000E)");
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->cancel.is_set());
    // Checked right after the return, so the cancelled download must have been cleaned up before
    // the step came back.
    EXPECT_TRUE(run.bench.leftovers().empty());
}

// The fatal report; on Windows its message box waits for OK, pressed here as a
// player would once the box is on screen (under Wine only with a display).
void show_fatal_report(const std::string& text) {
#ifdef _WIN32
    const bool has_display = platform::get_env_nonempty("DISPLAY").has_value();
    auto message = testing::answer_message_box([&] { app::report_fatal_error(text); });
    // The box text is compared only when DISPLAY is set; otherwise the report still runs, but its
    // text is not judged here.
    if (has_display) {
        EXPECT_EQ(message, text);
    }
#else
    ScopedEnv no_display("DISPLAY", std::nullopt);  // the box then goes to the error stream
    ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    app::report_fatal_error(text);
#endif
}

// The user cancels the first-run download: the fatal start-up report carries
// the provisioning text, and nothing of the download is left.
TEST(WebViewRuntimeStartup, CancelledFirstRunEndsInTheFatalReport) {
    FirstRun run;
    testsupport::HttpReply slow = testsupport::body_reply(run.bench.installer);
    // Far longer than a test may take: the step can only return in time if the cancel breaks off
    // the waiting request.
    slow.delay = std::chrono::minutes(5);
    run.bench.server.serve("/bootstrapper", slow);
    run.press_cancel = true;
    base::Status status = webview::ensure_webview2_runtime(major_of(kWindows10), run.step.options);
    const std::string expected = provisioning_text("Загрузка отменена.");
    // An ASSERT, because status.error() is used further down and needs a failed status.
    ASSERT_EQ(text_of(status), expected);
    ASSERT_FALSE(run.contents.empty());
    EXPECT_EQ(run.contents.front(), "Загрузка WebView2 с сервера Microsoft: 0.0 МБ");
    EXPECT_TRUE(run.bench.leftovers().empty());

    TempDir work;
    const fs::path before = fs::current_path();
    // The report writes fatal_error.txt into the current folder, so the test moves into a
    // temporary one. It moves back before `work` is destroyed, since Windows does not delete a
    // folder that is still current.
    fs::current_path(work.path());
    LogCapture log;
    show_fatal_report(status.error().chain());
    fs::current_path(before);
    // The file holds the bare text; only the log line carries the prefix.
    EXPECT_EQ(testing::read_file_text(work.path() / "fatal_error.txt"), expected);
    EXPECT_TRUE(log.contains("КРИТИЧЕСКАЯ ОШИБКА: " + expected));
}

}  // namespace
}  // namespace vesnor

namespace vesnor {
namespace {

// On Linux the runtime is the WebKitGTK the program links: it always answers.
TEST(WebViewRuntimeLinux, TheLinkedWebKitGtkIsTheRuntime) {
    auto version = webview::query_webview2_version();
    // Must stop the test on failure, as *version is read below.
    ASSERT_TRUE(version.ok());
    EXPECT_TRUE(std::regex_match(*version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << *version;
    testing::ScopedEnv env{kVariable, std::nullopt};
    testing::LogCapture log;
    // Called without options, so the step uses its real defaults and must log the same version the
    // direct query gave.
    EXPECT_TRUE(webview::ensure_webview2_runtime(10).ok());
    EXPECT_TRUE(log.contains("WebView2 Runtime: " + *version));
}

}  // namespace
}  // namespace vesnor
