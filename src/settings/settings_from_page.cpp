/*
 * Reads an edition name from the page with no error path: unknown text means Interlude.
 */
#include "settings/settings_from_page.hpp"

#include "base/text.hpp"

namespace vesnor::settings {

ClientKind parse_client_kind(std::string_view text) {
    return base::text::to_lower_ascii(base::text::trim(text)) == "classic" ? ClientKind::Classic : ClientKind::Interlude;
}

}  // namespace vesnor::settings
