#pragma once
// Files compiled into the program (see cmake/embed.cmake).
#include <string_view>

namespace vesnor::base::assets {
extern const std::string_view lang_json;       // frontend/shared/lang.json
extern const std::string_view logo_png;        // frontend/images/logo.png
extern const std::string_view background_jpeg;  // frontend/images/background.jpg
extern const std::string_view main_page_html;  // the main page, assembled from frontend/main/
extern const std::string_view splash_page_html;  // frontend/splash/*, assembled into one page
extern const std::string_view builtin_bundle_toml;  // the file VESNOR_BUNDLE_FILE names (config/bundle.toml)
}
