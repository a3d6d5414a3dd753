#include "desktop/local_fonts.hpp"

namespace vesnor::desktop {

// Windows has the system fonts the pages name first (Segoe UI, Georgia):
// nothing to leave out that would repay a listing of the installed fonts.
const FontFamilies* installed_font_families() { return nullptr; }
void begin_listing_font_families() {}

}  // namespace vesnor::desktop
