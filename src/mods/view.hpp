#pragma once
// The mods view the page shows for one edition: the kept catalog, the
// installed-mods state and which catalog mods an installed mod blocks.

#include "base/json.hpp"
#include "settings/settings.hpp"

namespace vesnor::mods {

// {"catalog", "install_blockers", "state"}; never fails: an unusable kept
// catalog gives an empty one dated now.
base::json::Value build_mods_view(settings::ClientKind client);

}  // namespace vesnor::mods
