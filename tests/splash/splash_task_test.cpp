// The whole splash against local update servers: the window logic on a test
// window whose page answers scripted picks, the real task, the real server
// choice, settings file and self-update.
#include "splash/splash_task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/json.hpp"
#include "platform/folders.hpp"
#include "support/fake_web_window.hpp"
#include "support/http_server.hpp"
#include "support/jpeg_data_url.hpp"
#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "support/threaded_event_loop.hpp"
#include "splash/splash_window.hpp"

namespace vesnor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;
using testing::read_file_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file_text;
using testsupport::Ed25519TestKey;
using testsupport::HttpReply;
using testsupport::HttpTestServer;


// What the page saw, kept after the window is gone.
struct PageRecord {
    // Kept in the order the host evaluated them. page_calls() turns them into names, and some
    // tests look at the first, the last or a fixed index, so an extra script moves those
    // positions.
    std::vector<std::string> scripts;
    // Filled by the page's destructor, so it holds nothing while the first window is still alive.
    std::vector<std::string> calls;
    // Answers to each picker shown, in order: a page message, or "" for none.
    std::deque<std::string> picks;
    // Raised before on_picker runs, so the callback gets 1 for the first picker.
    std::size_t pickers_shown = 0;
    // Called with the number of pickers shown so far, before the pick is posted.
    std::function<void(std::size_t)> on_picker;
};

// The test window: loads its page at once and answers each picker with the next scripted pick.
class ScriptedPage : public test::FakeWebWindow {
public:
    // The record is shared because the splash owns and destroys the window, while the test reads
    // the record after the run.
    ScriptedPage(desktop::EventLoop& loop, const desktop::WebWindowAttributes& a, std::shared_ptr<PageRecord> record)
        : FakeWebWindow(a), proxy_(loop.proxy()), record_(std::move(record)) {}
    ~ScriptedPage() override { record_->calls = calls(); }

    // The finished load goes through the loop as a separate event and is not reported from inside
    // this call, as a real view would load on its own time.
    void load_html(const std::string& html) override {
        FakeWebWindow::load_html(html);
        later([this] { page_load(desktop::PageLoad::Finished); });
    }
    // Plays the page's side of the conversation. A script that mentions page_drawn is answered
    // with that message, and a script that shows the picker takes one answer from the front of
    // picks. Other scripts are just recorded.
    void evaluate_script(const std::string& script) override {
        FakeWebWindow::evaluate_script(script);
        record_->scripts.push_back(script);
        if (script.find("page_drawn") != std::string::npos) {
            later([this] { page_posts(R"({"cmd":"page_drawn"})"); });
            return;
        }
        if (script.find("showServerPicker") == std::string::npos) return;
        ++record_->pickers_shown;
        // The hook comes before the pick is posted, so a test can change what a server answers
        // before the choice that this pick sets off.
        if (record_->on_picker) record_->on_picker(record_->pickers_shown);
        // With no answers left the picker stays open, and something else has to end the run, such
        // as a close request.
        if (record_->picks.empty()) return;
        std::string message = std::move(record_->picks.front());
        record_->picks.pop_front();
        // An empty entry still uses up its turn: that picker gets no answer, and the next picker
        // takes the next entry.
        if (!message.empty()) later([this, message] { page_posts(message); });
    }

private:
    // The work captures the page by raw pointer, so the loop has to run it while the window still
    // exists.
    void later(std::function<void()> work) { (void)proxy_.post(std::move(work)); }

    desktop::EventLoopProxy proxy_;
    std::shared_ptr<PageRecord> record_;
};

// Runs the real run_splash with a test loop and a ScriptedPage in place of the desktop ones. A
// test sets the servers and the preferred address, calls run(), then checks the returned source,
// page_, settings_ and the requests the servers counted.
class SplashRunTest : public ::testing::Test {
protected:
    SplashRunTest() {
        seams_.create_event_loop = [this]() -> base::Result<std::unique_ptr<desktop::EventLoop>> {
            auto loop = std::make_unique<test::ThreadedTestLoop>();
            // Ownership goes to the splash with the return below. This raw pointer is for the exit
            // hooks, which run while the splash still has its loop, and must not be used after
            // run() returns.
            loop_ = loop.get();
            return std::unique_ptr<desktop::EventLoop>(std::move(loop));
        };
        seams_.create_window = [this](desktop::EventLoop& loop, const desktop::WebWindowAttributes& a)
            -> base::Result<std::unique_ptr<desktop::WebWindow>> {
            return std::unique_ptr<desktop::WebWindow>(std::make_unique<ScriptedPage>(loop, a, page_));
        };
        // Records the code and stops the loop instead of ending the process, which would take the
        // whole test program down with it.
        seams_.exit_process = [this](int code) {
            exits_.push_back(code);
            loop_->quit(code);
        };
        // Short markers stand in for the pictures. The boot payload test resets them to get the
        // built-in ones.
        seams_.images = splash::SplashImages{"logo", "art"};
        seams_.page_html = "<html>splash</html>";
        // Resolvers where nothing listens: no lookup leaves the machine.
        seams_.task.selector.doh_primary_url = fmt::format("https://127.0.0.1:{}/dns", HttpTestServer::unused_port());
        seams_.task.selector.doh_secondary_url = fmt::format("https://127.0.0.1:{}/dns", HttpTestServer::unused_port());
        seams_.task.clock = &clock_;
        // This server answers from the start. Other servers a test creates need their own /health
        // reply before a choice can take them.
        fast_.serve("/health", HttpReply{});
        settings_ = std::make_shared<settings::SharedSettings>(settings::LauncherSettings{});
    }

    // Primary, then one mirror, in the configuration and the mirror list.
    void servers(const std::string& primary, const std::string& mirror) {
        // The configuration holds the primary with a trailing slash and the lists hold it without.
        // The results show which form was used: a preferred or picked server comes back bare,
        // while an automatic choice of the primary keeps the slash.
        config_.server.update_server_url = primary + "/";
        config_.server.mirrors = {mirror};
        args_.mirror_entries = {{"Primary", primary}, {"Mirror 1", mirror}};
        args_.mirror_urls = {primary, mirror};
    }

    // Fills the arguments last, so tests may change config_ and settings_ freely before calling
    // it. The launcher counts as version 1.0.0 here, which is what the update tests publish above
    // or below. The runtime lives just for this call.
    base::Result<std::string> run() {
        args_.config = &config_;
        args_.current_version = "1.0.0";
        args_.language = "en";
        args_.project_name = "Vesnor";
        args_.settings = settings_;
        base::rt::Runtime runtime;
        return splash::run_splash(runtime, args_, seams_);
    }

    // The page calls after the boot: setStatus texts by their catalog text, and the other calls by name.
    std::vector<std::string> page_calls() const {
        // Boot, picker and error are recognised by the method the script calls. Scripts that match
        // nothing, such as the request for page_drawn, leave no entry, so positions here can
        // differ from those in page_->scripts.
        std::vector<std::string> out;
        const splash::SplashTexts t = splash::translate_splash_texts("en");
        for (const auto& script : page_->scripts) {
            if (script.find(".boot(") != std::string::npos) {
                out.push_back("boot");
            } else if (script.find(".showServerPicker(") != std::string::npos) {
                out.push_back("picker");
            } else if (script.find(".showError(") != std::string::npos) {
                out.push_back("error");
            } else {
                for (auto [text, name] : {std::pair{t.selecting_server, "selecting"}, {t.checking, "checking"},
                                          {t.launching, "launching"}, {t.downloading, "downloading"},
                                          {t.installing, "installing"}}) {
                    // The whole script is compared with the one the splash would build for that
                    // English text, so a status with a text outside this table is left out of the
                    // result.
                    if (script == splash::splash_event_script(splash::SetStatus{text})) out.push_back(name);
                }
            }
        }
        return out;
    }

    // Reads the file on disk, not the shared settings in memory, so a test can tell a saved choice
    // from one that was just kept. The fallback text cannot equal a server address, so a missing
    // path fails the comparison.
    std::string saved_preferred() const {
        auto file = settings::settings_path();
        return file ? settings::load_settings_from(config_, file, "en").preferred_update_server_url : "(no path)";
    }

    // Must stay ahead of the two environment members: they take their paths from it when they are
    // built, and being destroyed in reverse order they are gone before the folder is.
    TempDir dir_;
    ScopedEnv appdata_{"APPDATA", (dir_.path() / "roaming").string()};
    ScopedEnv local_{"LOCALAPPDATA", (dir_.path() / "local").string()};
    base::rt::ManualClock clock_;
    HttpTestServer fast_;
    settings::Config config_;
    splash::SplashArguments args_;
    splash::SplashSeams seams_;
    std::shared_ptr<settings::SharedSettings> settings_;
    std::shared_ptr<PageRecord> page_ = std::make_shared<PageRecord>();
    test::ThreadedTestLoop* loop_ = nullptr;
    // Codes from the splash's own exit hook. The self-update has a separate hook and its own list
    // in SplashUpdateTest.
    std::vector<int> exits_;
};

// What the page is told when a server is settled without the picker and no update is installed.
const std::vector<std::string> kNormalRun{"boot", "selecting", "checking", "launching"};

// ---------------------------------------------------------------- server choice

TEST_F(SplashRunTest, AnsweringPreferredServerIsTakenAlone) {
    HttpTestServer other;
    other.serve("/health", HttpReply{});
    servers(other.base_url(), fast_.base_url());
    // The two extra slashes must not stop the address from matching its listed form, and the
    // result comes back without them.
    args_.preferred_url = fast_.base_url() + "//";

    auto source = run();
    ASSERT_TRUE(source.ok()) << source.error().chain();
    EXPECT_EQ(*source, fast_.base_url());
    EXPECT_EQ(page_calls(), kNormalRun);
    // The other server would have answered as well, so a count of zero shows that the preferred
    // one was tried alone.
    EXPECT_EQ(other.request_count("/health"), 0u) << "no automatic choice";
    EXPECT_EQ(settings_->snapshot().preferred_update_server_url, "") << "the task does not touch the settings";
    EXPECT_TRUE(exits_.empty());
    // The pause before closing goes to the manual clock, which records it: a single sleep of 40ms
    // on this path.
    EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::nanoseconds>{40ms});
}

// Start-up's work beside the splash runs once, on the calling thread, once
// the splash has been booted and has drawn its page; the splash then goes on as ever.
TEST_F(SplashRunTest, MeanwhileRunsOnceAfterTheSplashHasDrawnItsPage) {
    HttpTestServer other;
    servers(other.base_url(), fast_.base_url());
    args_.preferred_url = fast_.base_url();
    bool window_made = false;
    // The capture copies the fixture's factory before the assignment replaces it, so the wrapper
    // still makes a ScriptedPage and does not call itself.
    seams_.create_window = [&window_made, make = seams_.create_window](
                               desktop::EventLoop& loop, const desktop::WebWindowAttributes& a) {
        window_made = true;
        return make(loop, a);
    };
    int runs = 0;
    bool window_made_then = false;
    std::size_t scripts_then = 99;
    const auto caller = std::this_thread::get_id();
    args_.meanwhile = [&] {
        ++runs;
        // The loop and the task may use other threads, but this work has to stay on the one that
        // called run_splash.
        EXPECT_EQ(std::this_thread::get_id(), caller);
        window_made_then = window_made;
        scripts_then = page_->scripts.size();
    };

    auto source = run();
    ASSERT_TRUE(source.ok()) << source.error().chain();
    EXPECT_EQ(*source, fast_.base_url());
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(window_made_then);
    EXPECT_GE(scripts_then, 1u) << "after the splash was booted and drawn";
    EXPECT_EQ(page_calls(), kNormalRun);
}

// Without pictures of its own the splash boots with those built into the program.
TEST_F(SplashRunTest, BootPayloadCarriesTheBuiltInPictures) {
    seams_.images.reset();
    HttpTestServer other;
    servers(other.base_url(), fast_.base_url());
    args_.preferred_url = fast_.base_url();

    auto source = run();
    ASSERT_TRUE(source.ok()) << source.error().chain();
    const std::string prefix = "window.SplashUI && window.SplashUI.boot(";
    ASSERT_FALSE(page_->scripts.empty());
    const std::string& boot = page_->scripts.front();
    ASSERT_TRUE(boot.starts_with(prefix) && boot.ends_with(");")) << boot.substr(0, 60);
    // Cuts the JSON argument out of the call: the prefix goes from the front and the two
    // characters of the closing ");" from the end.
    auto payload = base::json::parse(boot.substr(prefix.size(), boot.size() - prefix.size() - 2));
    ASSERT_TRUE(payload.ok());
    EXPECT_TRUE(test::is_jpeg_data_url((*payload)["artDataUrl"].get<std::string>()));
    EXPECT_TRUE((*payload)["logoDataUrl"].get<std::string>().starts_with("data:image/png;base64,"));
}

// The preferred server is slower than its wait or down: the fastest answering server is taken.
TEST_F(SplashRunTest, PreferredServerThatIsSlowOrDownGivesWayToTheFastest) {
    for (bool slow : {true, false}) {
        SCOPED_TRACE(slow ? "slow" : "down");
        HttpTestServer slow_server;
        // The 5000ms delay is far beyond the 100ms the preferred server is given below, so this
        // pass tests the wait running out, and the other pass a refused connection.
        slow_server.serve("/health", HttpReply{200, "", {}, true, 5000ms});
        const std::string preferred = slow ? slow_server.base_url() : HttpTestServer::refused_base();
        servers(preferred, fast_.base_url());
        args_.preferred_url = preferred;
        seams_.task.selector.preferred_deadline = 100ms;
        // Both passes share one record. Without this the second would also list the calls of the
        // first and differ from kNormalRun.
        page_->scripts.clear();
        LogCapture log;

        auto source = run();
        ASSERT_TRUE(source.ok());
        EXPECT_EQ(*source, fast_.base_url());
        EXPECT_TRUE(log.contains(fmt::format("Preferred сервер недоступен ({}), переходим к автовыбору", preferred)));
        EXPECT_EQ(page_calls(), kNormalRun);
        slow_server.stop();
    }
}

TEST_F(SplashRunTest, UnlistedPreferredServerIsNeverProbedAloneNorCleared) {
    HttpTestServer unlisted;
    unlisted.serve("/health", HttpReply{});
    // The primary refuses connections, so the automatic choice has just the mirror to take.
    servers(HttpTestServer::refused_base(), fast_.base_url());
    args_.preferred_url = unlisted.base_url();
    settings::LauncherSettings settings;
    settings.preferred_update_server_url = unlisted.base_url();
    // The address is also stored as the user's setting, to check that passing over it leaves the
    // stored value alone.
    settings_->replace(settings);

    auto source = run();
    ASSERT_TRUE(source.ok());
    EXPECT_EQ(*source, fast_.base_url());
    EXPECT_EQ(unlisted.request_count("/health"), 0u);
    EXPECT_EQ(settings_->snapshot().preferred_update_server_url, unlisted.base_url());
}

TEST_F(SplashRunTest, ListedLocalFolderIsChosenWithoutNetwork) {
    const std::string folder = platform::path_to_utf8(dir_.path() / "updates");
    fs::create_directories(dir_.path() / "updates");
    servers(fast_.base_url(), folder);
    // The slash differs from the listed folder on purpose; the result is the folder as listed.
    args_.preferred_url = folder + "/";

    auto source = run();
    ASSERT_TRUE(source.ok());
    EXPECT_EQ(*source, folder);
    // The primary is up and would have answered, so zero requests shows that a folder needs no
    // probe.
    EXPECT_EQ(fast_.request_count("/health"), 0u);
    EXPECT_EQ(page_calls(), kNormalRun);
}

// ---------------------------------------------------------------- the picker

class SplashPickerTest : public SplashRunTest {
protected:
    // Both listed servers refuse connections, so an automatic choice finds nothing and the picker
    // appears. The 150ms limit keeps each failed round short.
    SplashPickerTest() {
        down_a_ = HttpTestServer::refused_base();
        down_b_ = HttpTestServer::refused_base();
        servers(down_a_, down_b_);
        seams_.task.selector.selection_deadline = 150ms;
    }
    std::string down_a_, down_b_;
};

TEST_F(SplashPickerTest, NoServerAnswersThePickerShowsTheListAndAListedPickIsSavedAsPreferred) {
    // The pick carries a trailing slash that the list lacks and still counts as listed. It is
    // taken even though that server refuses connections. The doubled braces are how fmt writes a
    // single brace.
    page_->picks = {fmt::format(R"({{"cmd":"pick_server","url":"{}/"}})", down_b_)};

    auto source = run();
    ASSERT_TRUE(source.ok());
    EXPECT_EQ(*source, down_b_);
    EXPECT_EQ(page_calls(), (std::vector<std::string>{"boot", "selecting", "picker", "selecting", "checking",
                                                      "launching"}));
    const splash::SplashTexts t = splash::translate_splash_texts("en");
    // The picker is third in page_calls() but fourth here, because one script before it has no
    // name there.
    EXPECT_EQ(page_->scripts[3], splash::splash_event_script(splash::ShowServerPicker{
                                     t.choose_server, t.choose_server_intro, t.auto_pick, args_.mirror_entries}));
    EXPECT_EQ(settings_->snapshot().preferred_update_server_url, down_b_);
    // The snapshot above covers the settings in memory; this reads the same pick back from the
    // file.
    EXPECT_EQ(saved_preferred(), down_b_);
}

TEST_F(SplashPickerTest, UnlistedPickBringsThePickerBackAndBlankPickChoosesAutomatically) {
    // The first pick is not in the list, so the picker returns. The blank one starts an automatic
    // choice, which fails while the third server answers 503, so the picker returns again. The
    // last starts another automatic choice, which succeeds.
    page_->picks = {R"({"cmd":"pick_server","url":"https://elsewhere.example"})", R"({"cmd":"pick_server","url":"  "})",
                    R"({"cmd":"pick_auto"})"};
    // A third server, configured but not yet up; it comes up before the last automatic choice.
    fast_.serve("/health", HttpReply{503});
    // Added to the configuration but not to the mirror entries, so the automatic choice can find
    // it although the picker's list does not offer it.
    config_.server.mirrors.push_back(fast_.base_url());
    page_->on_picker = [this](std::size_t shown) {
        // The hook runs before the third pick is posted, so the server is up by the time pick_auto
        // starts its choice.
        if (shown == 3) fast_.serve("/health", HttpReply{});
    };

    auto source = run();
    ASSERT_TRUE(source.ok());
    EXPECT_EQ(page_->pickers_shown, 3u);
    EXPECT_EQ(*source, fast_.base_url());
    EXPECT_EQ(page_calls(), (std::vector<std::string>{"boot", "selecting", "picker", "selecting", "picker",
                                                      "selecting", "picker", "selecting", "checking", "launching"}));
    EXPECT_EQ(settings_->snapshot().preferred_update_server_url, "") << "no listed pick, nothing saved";
    EXPECT_FALSE(fs::exists(dir_.path() / "roaming" / "VesnorLauncher" / "launcher_settings.toml"));
}

TEST_F(SplashPickerTest, AnUnwritableSettingsFileKeepsThePickForThisRunOnly) {
    // A plain file with the folder's name keeps the settings folder from being created, so the
    // save fails.
    write_file_text(dir_.path() / "roaming" / "VesnorLauncher", "a file where the folder should be");
    page_->picks = {fmt::format(R"({{"cmd":"pick_server","url":"{}"}})", down_a_)};

    auto source = run();
    ASSERT_TRUE(source.ok());
    EXPECT_EQ(*source, down_a_);
    // The failed save leaves the shared settings unchanged too, though the run itself goes on with
    // the picked server.
    EXPECT_EQ(settings_->snapshot().preferred_update_server_url, "");
}

TEST_F(SplashPickerTest, ContinueWhileThePickerWaitsEndsWithTheConfiguredServer) {
    page_->picks = {R"({"cmd":"continue"})"};
    auto source = run();
    ASSERT_TRUE(source.ok());
    // servers() configured this address with a slash, so the bare form shows that it is trimmed on
    // this path.
    EXPECT_EQ(*source, down_a_) << "the configured server without trailing slash";
}

TEST_F(SplashPickerTest, ClosingTheSplashWindowEndsTheProcessWithCodeZero) {
    // Asks to close once the picker has been shown. No picks are scripted, so the close request is
    // what ends the wait.
    struct Closer : ScriptedPage {
        using ScriptedPage::ScriptedPage;
        void evaluate_script(const std::string& script) override {
            ScriptedPage::evaluate_script(script);
            if (script.find("showServerPicker") != std::string::npos) request_close();
        }
    };
    seams_.create_window = [this](desktop::EventLoop& loop, const desktop::WebWindowAttributes& a)
        -> base::Result<std::unique_ptr<desktop::WebWindow>> {
        return std::unique_ptr<desktop::WebWindow>(std::make_unique<Closer>(loop, a, page_));
    };
    (void)run();
    // The returned source is ignored: the hook merely stops the loop, whereas in the real program
    // the process would end at this point.
    EXPECT_EQ(exits_, std::vector<int>{0});
}

// ---------------------------------------------------------------- the launcher update

class SplashUpdateTest : public SplashRunTest {
protected:
    // Members are built before this body runs, so the key and both paths are ready. The primary
    // answers and the mirror refuses, which makes the automatic choice predictable.
    SplashUpdateTest() {
        servers(fast_.base_url(), HttpTestServer::refused_base());
        // Descriptors signed with key_ in publish() are checked against this key.
        config_.server.manifest_public_key = key_.public_key_hex();
        fs::create_directories(bin_);
        write_file_text(exe_, "old launcher");
        fs::permissions(exe_, fs::perms(0755), fs::perm_options::replace);
        // Points the self-update at the file in the temporary folder; otherwise it would work on
        // the running test program.
        seams_.task.self_update.executable_path = [exe = exe_] { return std::optional<fs::path>(exe); };
        // Stands in for the exit after a started update. The quit is posted to the loop because
        // this hook may be called from the task's side and not from the loop's own thread.
        seams_.task.self_update.exit_process = [this](int code) {
            update_exits_.push_back(code);
            (void)loop_->proxy().post([this] { loop_->quit(0); });
        };
    }

    // The descriptor's digest is taken from the very bytes served as the program, so the download
    // passes its check unless a test serves other bytes afterwards.
    void publish(const std::string& version, const std::string& program,
                 testsupport::LauncherVersionSpec::Signature signature =
                     testsupport::LauncherVersionSpec::Signature::Valid) {
        testsupport::LauncherVersionSpec spec;
        spec.version = version;
        spec.sha256 = base::hash::sha256_hex(program);
        spec.signature = signature;
        fast_.serve("/updater/version.json", HttpReply{200, testsupport::launcher_version_json(spec, &key_)});
        fast_.serve("/updater/Launcher.exe", HttpReply{200, program});
    }

    // The page answers an error with its Continue button.
    void continue_on_error() {
        struct ContinueOnError : ScriptedPage {
            using ScriptedPage::ScriptedPage;
            void evaluate_script(const std::string& script) override {
                ScriptedPage::evaluate_script(script);
                // Posted straight from the call and not through the loop, so Continue arrives
                // while the host is still evaluating the error script.
                if (script.find("showError") != std::string::npos) page_posts(R"({"cmd":"continue"})");
            }
        };
        seams_.create_window = [this](desktop::EventLoop& loop, const desktop::WebWindowAttributes& a)
            -> base::Result<std::unique_ptr<desktop::WebWindow>> {
            return std::unique_ptr<desktop::WebWindow>(std::make_unique<ContinueOnError>(loop, a, page_));
        };
    }

    // The page showed the error `message` last, and its Continue went on with
    // the chosen server and this launcher.
    void expect_continued_after_error(const base::Result<std::string>& source, const std::string& message) {
        ASSERT_TRUE(source.ok());
        EXPECT_EQ(*source, fast_.base_url() + "/");
        const splash::SplashTexts t = splash::translate_splash_texts("en");
        // The error has to be the last script of all: after Continue no further status such as
        // "launching" is sent.
        EXPECT_EQ(page_->scripts.back(),
                  splash::splash_event_script(splash::ShowError{t.update_failed + "\n" + message, t.continue_label}));
        EXPECT_EQ(read_file_text(exe_), "old launcher");
        EXPECT_TRUE(update_exits_.empty());
    }

    // A new key pair for each test; nothing depends on a fixed key.
    Ed25519TestKey key_ = Ed25519TestKey::generate();
    fs::path bin_ = dir_.path() / "bin";
    // Built from bin_, which is built from the base fixture's dir_, so the declaration order
    // matters.
    fs::path exe_ = bin_ / "Launcher";
    std::vector<int> update_exits_;
};

TEST_F(SplashUpdateTest, NewerSignedLauncherIsInstalledAndStarted) {
    // A real executable and not some text, because the update starts it once it is installed.
    const std::string program = read_file_text(VESNOR_TESTPROG_update_marker);
    ASSERT_FALSE(program.empty());
    publish("2.0.0", program);

    auto source = run();
    ASSERT_TRUE(source.ok());
    EXPECT_EQ(*source, fast_.base_url() + "/") << "the automatic choice keeps the address as configured";
    EXPECT_EQ(update_exits_, std::vector<int>{0});
    // The run ends at "installing": with the new launcher started, this one never reports that it
    // is launching.
    EXPECT_EQ(page_calls(), (std::vector<std::string>{"boot", "selecting", "checking", "downloading", "installing"}));
    // The update path pauses once for 120ms, in place of the 40ms of a normal close.
    EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::nanoseconds>{120ms});
    EXPECT_EQ(read_file_text(exe_), program);

    // The new launcher runs: it leaves its marker beside itself.
    const fs::path marker = bin_ / "update_marker.txt";
    // The marker is written by a separate process, so the test polls on the real clock: 600 tries
    // of 50ms, at most about 30 seconds.
    for (int i = 0; i < 600 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
    // The marker shows that the program was started without arguments and from the path of the old
    // launcher.
    EXPECT_EQ(read_file_text(marker), "args=0\nexe=" + platform::path_to_utf8(exe_) + "\n");
}

TEST_F(SplashUpdateTest, OlderDescriptorIsNotOfferedAndTheSplashCloses) {
    // 0.9.0 is below the 1.0.0 that run() reports, so even a valid signature and digest lead to no
    // download or install.
    publish("0.9.0", "new launcher");
    auto source = run();
    ASSERT_TRUE(source.ok());
    EXPECT_EQ(page_calls(), kNormalRun);
    EXPECT_TRUE(update_exits_.empty());
    EXPECT_EQ(read_file_text(exe_), "old launcher");
}

// A newer launcher whose descriptor the release key did not sign is refused,
// and the page says so and why; Continue goes on with this launcher.
TEST_F(SplashUpdateTest, UnsignedNewerLauncherIsRefusedOnThePage) {
    publish("2.0.0", "new launcher", testsupport::LauncherVersionSpec::Signature::Missing);
    continue_on_error();
    LogCapture log;

    const std::string refused =
        "Обновление до версии 2.0.0 отклонено: подпись version.json не принята (нет подписи (sig))";
    ASSERT_NO_FATAL_FAILURE(expect_continued_after_error(run(), refused));
    EXPECT_TRUE(log.contains("[WARN] Обновление апдейтера не установлено, остаётся версия 1.0.0: " + refused));
    // A refused update must not be logged as if there had been nothing newer.
    EXPECT_FALSE(log.contains("Обновление апдейтера не требуется"));
    // The signature is judged before the download, so the program's bytes are never requested.
    EXPECT_EQ(fast_.request_count("/updater/Launcher.exe"), 0u);
}

TEST_F(SplashUpdateTest, FailedInstallShowsTheErrorAndContinueGoesOnWithTheChosenServer) {
    publish("2.0.0", "new launcher");
    // Replaces just the program that publish() served. The descriptor keeps its valid signature
    // and the digest of "new launcher", so the digest check is the one that fails.
    fast_.serve("/updater/Launcher.exe", HttpReply{200, "tampered bytes"});
    continue_on_error();
    LogCapture log;

    // The English splash says why in English too.
    ASSERT_NO_FATAL_FAILURE(
        expect_continued_after_error(run(), "The file failed its integrity check (SHA256 mismatch)"));
    // The log carries the controller's own text for the mismatch, while the page above gets the
    // English wording.
    EXPECT_TRUE(log.contains(fmt::format("Самообновление на сплэше не удалось: {}", controller::kUpdateDigestMismatchText)));
    EXPECT_FALSE(fs::exists(bin_ / "launcher_update.download.exe")) << "the refused download is gone at once";
}

}  // namespace
}  // namespace vesnor
