#pragma once
// A page whose process keeps ending is not loaded again for ever: the main
// window counts the ends, and after the third within a minute asks the user
// in a plain native message instead (Retry, Close) and says where the log is.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace vesnor::gui {

class PageCrashes {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kLimit = 3;
    static constexpr std::chrono::seconds kWithin{60};

    // Notes an end of the page's process at `now`; true when it is the
    // kLimit-th within kWithin, and the page is then not loaded again.
    bool note_end(Clock::time_point now);
    // The user asked for the page again: counting starts over.
    void forget() { ends_.clear(); }

private:
    std::deque<Clock::time_point> ends_;
};

// The message of the native box, in the window's language.
struct CrashMessage {
    std::string caption;
    std::string text;
    std::string retry;
    std::string close;
};
CrashMessage page_crash_message(const std::string& language);

}  // namespace vesnor::gui
