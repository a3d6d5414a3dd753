#include "controller/cache_clear_report.hpp"

#include <fmt/format.h>

#include <string>

#include "core/log.hpp"
#include "settings/i18n_launcher.hpp"

namespace vesnor {

ui::Modal cache_clear_report(std::string_view language, const Result<CacheClearResult>& outcome) {
    ui::Modal modal;
    modal.title = translate(language, "launcherClearCacheTitle");
    if (!outcome) {
        modal.message = translate(language, "launcherOpenCacheFolderFailed", {{"error", outcome.error().chain()}});
        return modal;
    }
    std::string mb = cache_megabytes_text(outcome->bytes_freed);
    std::size_t left = outcome->not_removed.size();
    log::info(log::kMain, fmt::format("Очистка кэша: освобождено {} байт, не удалено {}", outcome->bytes_freed, left));
    if (left == 0) {
        modal.message = translate(language, "launcherClearCacheDone", {{"mb", mb}});
    } else {
        modal.message = translate(language, "launcherClearCachePartial", {{"mb", mb}, {"count", std::to_string(left)}});
        modal.hint = translate(language, "launcherClearCachePartialHint");
    }
    return modal;
}

}  // namespace vesnor
