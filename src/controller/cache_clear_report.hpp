#pragma once
// The dialog that tells how clearing the caches went.

#include <string_view>

#include "base/error.hpp"
#include "files/cache_clear.hpp"
#include "controller/events.hpp"

namespace vesnor::controller {

// The dialog that reports clearing in the language (`translate` codes): the
// title "launcherClearCacheTitle"; with an error e the body
// "launcherOpenCacheFolderFailed" {error}; else "launcherClearCacheDone" {mb}
// or, when some paths stayed, "launcherClearCachePartial" {mb} {count} with
// the hint "launcherClearCachePartialHint". An outcome also logs (Info)
// "Очистка кэша: освобождено {} байт, не удалено {}".
ui::Modal cache_clear_report(std::string_view language, const base::Result<files::CacheClearResult>& outcome);

}  // namespace vesnor::controller
