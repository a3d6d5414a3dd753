#pragma once
#include <string>

namespace vesnor::platform {

// The user's default locale name in Windows form ("ru-RU", "en-US"); empty
// when unknown. On Linux it comes from LC_ALL, LC_MESSAGES or LANG.
std::string user_locale_name();

}  // namespace vesnor::platform
