/*
 * Joins the three numbers the WebKitGTK library reports at run time into one dotted text.
 */
#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "desktop/webview_runtime_version.hpp"

namespace vesnor::desktop {

base::Result<std::string> web_view_runtime_version() {
    return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

}  // namespace vesnor::desktop
