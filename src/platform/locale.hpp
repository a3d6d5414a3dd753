#pragma once
#include <string>
#include <string_view>

namespace vesnor::platform {

// The user's default locale name in Windows form ("ru-RU", "en-US"); empty
// when unknown. On Linux it comes from the first non-empty of LC_ALL,
// LC_MESSAGES and LANG.
std::string user_locale_name();

// A POSIX locale name in Windows form: the code set and modifier are dropped
// and "_" becomes "-" ("ru_RU.UTF-8" -> "ru-RU", "uk_UA@euro" -> "uk-UA");
// "C", "POSIX" and the empty name give "".
std::string windows_locale_name(std::string_view posix_name);

}  // namespace vesnor::platform
