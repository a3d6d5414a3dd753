#pragma once
// What the splash window and its background task share: the events the task
// posts to the window, the slots for the chosen source and the pending pick,
// the translated texts, and the context the window hands to the task.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/runtime.hpp"
#include "desktop/web_window.hpp"
#include "settings/bundle.hpp"
#include "settings/config.hpp"
#include "settings/shared_text.hpp"
#include "controller/self_updater.hpp"
#include "controller/server_selector.hpp"
#include "settings/settings.hpp"

namespace vesnor::splash {

inline constexpr std::string_view kSplashLog = "Launcher::splash";


struct PageReady {
    bool operator==(const PageReady&) const = default;
};
struct SetStatus {
    std::string text;
    bool operator==(const SetStatus&) const = default;
};
struct ShowError {
    std::string message;
    std::string continue_label;
    bool operator==(const ShowError&) const = default;
};
struct ShowServerPicker {
    std::string title;
    std::string intro;
    std::string auto_label;
    std::vector<settings::UpdateMirrorEntry> mirrors;
    bool operator==(const ShowServerPicker&) const = default;
};
struct ServerPicked {
    std::string url;  // empty: automatic choice
    bool operator==(const ServerPicked&) const = default;
};
struct Close {
    bool operator==(const Close&) const = default;
};


using SplashEvent = std::variant<splash::PageReady, splash::SetStatus, splash::ShowError, splash::ShowServerPicker,
                                 splash::ServerPicked, splash::Close>;

// The ten texts of the splash, translated once into the UI language.
struct SplashTexts {
    std::string selecting_server;     // "splashSelectingServer"
    std::string checking;             // "splashChecking"
    std::string downloading;          // "splashDownloading"
    std::string installing;           // "splashInstalling"
    std::string launching;            // "splashLaunching"
    std::string continue_label;       // "splashContinue"
    std::string update_failed;        // "splashUpdateFailed"
    std::string choose_server;        // "splashChooseServer"
    std::string choose_server_intro;  // "splashChooseServerIntro"
    std::string auto_pick;            // "launcherMirrorAutoPick"
};

SplashTexts translate_splash_texts(const std::string& language_code);

// The sending half of the current pick channel, under its own lock.
class PendingPick {
public:
    // Puts a new sender in; one still there is dropped, which closes its channel.
    void replace(base::rt::OneshotSender<std::string> sender);
    // Takes the sender out, leaving the slot empty.
    std::optional<base::rt::OneshotSender<std::string>> take();

private:
    std::mutex mutex_;
    std::optional<base::rt::OneshotSender<std::string>> sender_;
};

// Posts SplashEvent values to the splash window's loop from any thread.
class SplashProxy {
public:
    using Handler = std::function<void(const SplashEvent&)>;
    SplashProxy() = default;
    // `handler` runs on the loop's thread; it must live as long as the loop runs.
    SplashProxy(desktop::EventLoopProxy loop, std::shared_ptr<const Handler> handler)
        : loop_(std::move(loop)), handler_(std::move(handler)) {}

    // False when the loop has ended; the event is then dropped.
    bool post(SplashEvent event) const;

private:
    desktop::EventLoopProxy loop_;
    std::shared_ptr<const Handler> handler_;
};

// What tests replace in the task: time limits of the server choice, the
// self-update's executable and process exit, and the short pauses.
struct SplashTaskSeams {
    controller::ServerSelectorSettings selector{};
    controller::SelfUpdateSeams self_update{};
    base::rt::Clock* clock = nullptr;  // nullptr: the real clock
};

// What the window hands to the splash task, each field a copy or a shared reference.
struct SplashTaskContext {
    settings::Config config;
    std::string current_version;
    std::string installed_sha256;  // the launcher the previous start installed, else empty
    std::string language_code;
    std::string preferred_url;
    std::vector<std::string> mirror_urls;
    std::vector<settings::UpdateMirrorEntry> mirror_entries;
    SplashTexts texts;
    std::shared_ptr<settings::SharedSettings> settings;
    std::shared_ptr<settings::SharedText> chosen_source;
    std::shared_ptr<PendingPick> pending_pick;
    SplashProxy proxy;
    SplashTaskSeams seams;
};

}  // namespace vesnor::splash
