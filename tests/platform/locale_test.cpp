/*
 * Checks by table how POSIX locale names become Windows ones and, off Windows, which environment
 * variable decides the user's locale.
 */
#include "platform/locale.hpp"

#include <gtest/gtest.h>

#include "support/test_files.hpp"

namespace vesnor::platform {
namespace {

TEST(PlatformLocale, PosixNameInWindowsForm) {
    struct Case {
        const char* posix;
        const char* windows;
    };
    // Encoding and modifier are dropped and the underscore becomes a hyphen, so
    // ca_ES.UTF-8@valencia gives ca-ES. C and POSIX name no language and give an empty name.
    const Case cases[] = {
        {"ru_RU.UTF-8", "ru-RU"}, {"en_US.utf8", "en-US"},  {"uk_UA", "uk-UA"}, {"de_DE@euro", "de-DE"},
        {"ca_ES.UTF-8@valencia", "ca-ES"}, {"ru", "ru"}, {"C", ""}, {"C.UTF-8", ""}, {"POSIX", ""}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(windows_locale_name(c.posix), c.windows) << c.posix;
}

#ifndef _WIN32
TEST(PlatformLocale, UserLocaleFollowsTheVariablesInOrder) {
    using Vars = std::array<std::optional<std::string>, 3>;  // LC_ALL, LC_MESSAGES, LANG
    struct Case {
        Vars vars;
        const char* expected;
    };
    // An empty variable counts like an unset one: the third row passes over two empty values and
    // takes ru-RU from LANG.
    const Case cases[] = {
        {{"uk_UA.UTF-8", "en_US.UTF-8", "ru_RU.UTF-8"}, "uk-UA"},
        {{std::nullopt, "en_US.UTF-8", "ru_RU.UTF-8"}, "en-US"},
        {{"", "", "ru_RU.UTF-8"}, "ru-RU"},
        {{std::nullopt, std::nullopt, "C.UTF-8"}, ""},
        {{std::nullopt, std::nullopt, std::nullopt}, ""},
    };
    for (const auto& c : cases) {
        vesnor::testing::ScopedEnv env;
        env.set("LC_ALL", c.vars[0]);
        env.set("LC_MESSAGES", c.vars[1]);
        env.set("LANG", c.vars[2]);
        EXPECT_EQ(user_locale_name(), c.expected);
    }
}
#endif

}  // namespace
}  // namespace vesnor::platform
