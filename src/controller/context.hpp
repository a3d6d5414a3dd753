#pragma once
// The two channels between the main window and the controller, and what the
// controller shares with the jobs it starts.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/http.hpp"
#include "base/runtime.hpp"
#include "settings/bundle.hpp"
#include "settings/config.hpp"
#include "controller/commands.hpp"
#include "controller/events.hpp"
#include "settings/settings.hpp"
#include "settings/shared_text.hpp"

namespace vesnor::controller {

// Many senders (controller, jobs, tasks), one receiver on the main window's thread.
using UiEventSender = base::rt::Sender<UiEvent>;
using UiEventReceiver = base::rt::Receiver<UiEvent>;
// The window shows only the latest status line and the latest progress: a
// Status or Progress still queued is replaced by the next of its kind, passing
// over queued ones of the other kind (each sets its own part of the page),
// so a job that reports every file queues two events while the window is away.
// Anything else between them keeps both.
base::rt::Supersedes ui_event_supersedes(const UiEvent& queued, const UiEvent& sent);

// Many senders (page-message handler, window event handler), one receiver: the controller.
using CommandSender = base::rt::Sender<ControllerCommand>;
using CommandReceiver = base::rt::Receiver<ControllerCommand>;

// The update source in use (base address without trailing "/", or a local
// folder), read by the game-servers task. Kept apart from the jobs' copy in
// the context; the controller writes both, one after the other.
class ActiveUpdateSource : public settings::SharedText {
public:
    using settings::SharedText::SharedText;
};

// One flag per edition: its files were verified since the launcher started,
// so Play may start the game without another check.
class VerifiedEditions {
public:
    bool is_verified(settings::ClientKind edition) const { return flags_[index(edition)].load(); }
    // Stores the flag and returns the previous value.
    bool set(settings::ClientKind edition, bool verified) { return flags_[index(edition)].exchange(verified); }
    void clear_all() {
        flags_[0].exchange(false);
        flags_[1].exchange(false);
    }

private:
    static std::size_t index(settings::ClientKind edition) { return edition == settings::ClientKind::Classic ? 1 : 0; }
    std::array<std::atomic<bool>, 2> flags_{};
};

// The game-servers task waits on it between passes: the controller wakes
// every waiter after a source switch, the page handler one waiter (or leaves
// one pending wake-up) after a language change.
using ServersPanelWakeup = base::rt::WakeSignal;

// What the controller shares with every job it starts; built once outside
// preview mode and never replaced.
struct ControllerContext {
    UiEventSender ui_events;
    settings::Config config;  // its game.game_path is the default game folder
    std::shared_ptr<const core::HttpClient> http_client;
    // The update source the jobs work against; written only by set_active_update_source.
    std::shared_ptr<settings::SharedText> job_update_source;
    base::rt::CancelFlag cancel_requested;
    std::shared_ptr<settings::SharedSettings> settings;
    std::shared_ptr<const settings::UpdateMirrorList> update_mirrors;
};

// Puts one event into the channel; false when the main window is gone (the
// event is then dropped, and every caller ignores that).
inline bool send_ui_event(const UiEventSender& sender, UiEvent event) { return sender.send(std::move(event)); }

// Puts one command into the channel; false when the controller has ended.
inline bool send_command(const CommandSender& sender, ControllerCommand command) {
    return sender.send(std::move(command));
}

// Sets the cancel flag, then sends Status "Отмена обновления...".
void cancel_update(const ControllerContext& context);

// Trims white space at both ends, removes every trailing "/", and stores the
// result (possibly empty) as the jobs' update source.
void set_active_update_source(const ControllerContext& context, std::string text);

}  // namespace vesnor::controller
