#pragma once
// The rules for what the page and its commands give the settings: the
// edition named as text and the number of downloads that may run at once.

#include <cstdint>
#include <string_view>

#include "settings/settings.hpp"

namespace vesnor::settings {

// The page's edition text: trimmed, ASCII lower-cased; "il" and "interlude"
// give interlude, "classic" classic, anything else interlude.
ClientKind parse_client_kind(std::string_view text);

}  // namespace vesnor::settings
