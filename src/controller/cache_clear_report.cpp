/*
 * Builds the dialog shown after a cache clear, choosing between failure, full success and partial
 * success, and logs the result of a clear that ran.
 */
#include "controller/cache_clear_report.hpp"

#include <fmt/format.h>

#include <string>

#include "core/log.hpp"
#include "settings/i18n_launcher.hpp"

namespace vesnor::controller {

ui::Modal cache_clear_report(std::string_view language, const base::Result<files::CacheClearResult>& outcome) {
    ui::Modal modal;
    modal.title = settings::translate(language, "launcherClearCacheTitle");
    // Has to return before the lines below, which read the value that a failed outcome does not
    // hold.
    if (!outcome) {
        modal.message = settings::translate(language, "launcherOpenCacheFolderFailed", {{"error", outcome.error().chain()}});
        return modal;
    }
    std::string mb = files::cache_megabytes_text(outcome->bytes_freed);
    std::size_t left = outcome->not_removed.size();
    // The log keeps the exact byte count, while the dialog shows only the megabytes text.
    core::log::info(core::log::kMain, fmt::format("Очистка кэша: освобождено {} байт, не удалено {}", outcome->bytes_freed, left));
    if (left == 0) {
        modal.message = settings::translate(language, "launcherClearCacheDone", {{"mb", mb}});
    } else {
        modal.message = settings::translate(language, "launcherClearCachePartial", {{"mb", mb}, {"count", std::to_string(left)}});
        modal.hint = settings::translate(language, "launcherClearCachePartialHint");
    }
    return modal;
}

}  // namespace vesnor::controller
