#include "settings/settings_from_page.hpp"

#include "base/text.hpp"

namespace vesnor {

ClientKind parse_client_kind(std::string_view text) {
    return text::to_lower_ascii(text::trim(text)) == "classic" ? ClientKind::Classic : ClientKind::Interlude;
}

}  // namespace vesnor
