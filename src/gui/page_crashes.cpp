/*
 * Counts recent ends of the page's process and builds the translated texts of the message box.
 */
#include "gui/page_crashes.hpp"

#include "settings/i18n_launcher.hpp"

namespace vesnor::gui {

bool PageCrashes::note_end(Clock::time_point now) {
    ends_.push_back(now);
    while (!ends_.empty() && now - ends_.front() >= kWithin) ends_.pop_front();
    // Ends at 0, 20 and 59 s give true; at 0, 30 and 60 s the first has just expired.
    return ends_.size() >= kLimit;
}

CrashMessage page_crash_message(const std::string& language) {
    return {settings::translate(language, "pageCrashTitle"), settings::translate(language, "pageCrashText"),
            settings::translate(language, "pageCrashRetry"), settings::translate(language, "pageCrashClose")};
}

}  // namespace vesnor::gui
