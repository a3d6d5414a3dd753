/*
 * Opens addresses and folders with the desktop's default application through GIO; a folder is
 * first turned into a URI, so both requests end in the same launch call.
 */
#include "desktop/open_uri.hpp"

#include <gio/gio.h>


namespace vesnor::desktop {

namespace {

base::Result<void> launch(const char* uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
    base::Error failure(error ? error->message : "cannot open the address");
    if (error) g_error_free(error);
    return failure;
}

}  // namespace

base::Result<void> open_uri(const std::string& uri) { return launch(uri.c_str()); }

base::Result<void> open_folder(const std::filesystem::path& folder) {
    // GIO escapes the path as it builds the URI, so spaces in folder names survive.
    GFile* file = g_file_new_for_path(folder.c_str());
    gchar* uri = g_file_get_uri(file);
    base::Result<void> result = launch(uri);
    g_free(uri);
    g_object_unref(file);
    return result;
}

std::string_view desktop_system_name() { return "Linux"; }

}  // namespace vesnor::desktop
