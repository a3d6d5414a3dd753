#pragma once
// The short name of an update source that the page shows: the mirror's name,
// else the server's host, the catalog's word for a local folder, or its mark
// for no source at all.

#include <string>
#include <string_view>
#include <vector>

#include "settings/bundle.hpp"

namespace vesnor::settings {

// Pure: reads only its arguments and the built-in catalog. Never fails.
std::string update_source_label(std::string_view language, std::string_view source,
                                const std::vector<UpdateMirrorEntry>& mirrors);

}  // namespace vesnor::settings
