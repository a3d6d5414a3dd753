/*
 * Checks that an error message still reaches the user as text when no display can show it.
 */
#include "platform/dialogs.hpp"

#include <gtest/gtest.h>

#include "support/test_files.hpp"

namespace vesnor::platform {
namespace {

#ifndef _WIN32
TEST(PlatformDialogs, WithoutDisplayTheMessageGoesToStandardError) {
    vesnor::testing::ScopedEnv env;
    // One variable is removed and the other set empty: both must count as no display.
    env.set("DISPLAY", std::nullopt);
    env.set("WAYLAND_DISPLAY", "");
    ::testing::internal::CaptureStderr();
    show_error_message_box("Launcher — ошибка запуска", "Не удалось определить версию Windows.");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Launcher — ошибка запуска: Не удалось определить версию Windows.\n");
}
#endif

}  // namespace
}  // namespace vesnor::platform
