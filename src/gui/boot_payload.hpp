#pragma once
// The boot payload: the one JSON object the main page gets when it has first
// loaded (titles, language and texts, feed addresses, images, update sources,
// seen markers, editions, game folders, mods, links), and the boot script
// that carries it. Built once, before the window exists; never rebuilt.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "settings/bundle.hpp"
#include "settings/settings.hpp"

namespace vesnor::gui {

// Everything the payload is made of, gathered by the main window.
struct BootInputs {
    settings::LauncherBundle bundle;
    settings::LauncherSettings settings;               // copied under the settings lock
    std::optional<settings::PreviewAssets> preview;    // present in preview mode only
    bool server_panel = false;
    std::string version_text;                // "v{}" or "v{} DEV"
    std::string chosen_source;               // the update source chosen at start-up
    base::json::Value lang_catalog;                // the merged catalog (or the design's in preview mode)
    base::json::Value feed_seen;                   // raw seen markers as read (normalised here)
    base::json::Value mods_view;                   // the mods view of the active edition
    std::string builtin_background_data_url; // "data:image/jpeg;base64,..."
    std::string builtin_logo_data_url;       // "data:image/png;base64,..."
};

// Takes the inputs by value: the catalog and the mods view move into the payload.
base::json::Value build_boot_payload(BootInputs inputs);

// "window.LauncherUI.boot({compact payload});"
std::string boot_script(const base::json::Value& payload);

// "data:{mime};base64,{bytes}" of a local image chosen by its extension (png,
// jpg, jpeg, gif, bmp, webp, any case); nothing for another extension, an
// unreadable, empty or over-12,000,000-byte file.
std::optional<std::string> image_mime_from_extension(const std::filesystem::path& path);

// The news and change-log addresses: under the chosen source (or the
// bundle's update server) when there is one, else the bundle's feed addresses.
struct FeedAddresses {
    std::string news;
    std::string changelog;
};
FeedAddresses feed_addresses(std::string_view chosen_source, const settings::LauncherBundle& bundle);

}  // namespace vesnor::gui
