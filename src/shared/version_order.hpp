#pragma once
// The order of release and launcher versions: the launcher asks it of an
// offered update, the release tool of the release a pointer already names.

#include <string_view>

namespace vesnor::shared {

// True when `candidate` is a higher version than `reference`: dot-separated
// unsigned numbers compared position by position, a missing position counting
// as 0; a part that is not an optional "+" and decimal digits, or too large
// for 64 bits, counts as 0 too.
bool is_newer_version(std::string_view candidate, std::string_view reference);

}  // namespace vesnor::shared
