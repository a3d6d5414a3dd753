#include "settings/updater_version.hpp"

namespace vesnor::settings {

// Generated from the bundle at build time (cmake/updater_version_marker.cmake).
extern const char kUpdaterVersionMarker[];

std::string_view built_updater_version() {
    return std::string_view(kUpdaterVersionMarker).substr(kUpdaterVersionMarkerPrefix.size());
}

}  // namespace vesnor::settings
