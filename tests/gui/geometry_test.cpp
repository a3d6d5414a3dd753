/*
 * Checks where the launcher window opens, how its size is limited, and how its geometry survives a
 * restart through a small TOML file. A fake window is built with a chosen monitor list, the
 * geometry code acts on it, and its position and size are read back as one comparable value. Other
 * tests feed text straight to the parser and writer, then join both halves: one window is saved,
 * and a second one is placed from that file. The path tests depend on environment variables, so
 * they set or unset both APPDATA and LOCALAPPDATA before asking for the path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_web_window.hpp"
#include "support/test_files.hpp"
#include "gui/geometry.hpp"

using namespace vesnor;
namespace vt = vesnor::testing;
using namespace vesnor::gui;
using desktop::MonitorInfo;
using desktop::Rect;

namespace {

// The work area is 40 px shorter than the monitor, as with a taskbar. `h` is unsigned, so it must
// be at least 40 or the subtraction wraps.
MonitorInfo monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale = 1.0) {
    return MonitorInfo{Rect{x, y, w, h}, Rect{x, y, w, h - 40}, scale};
}

desktop::WebWindowAttributes attributes(std::uint32_t w = 1100, std::uint32_t h = 900) {
    desktop::WebWindowAttributes a;
    a.inner_size_logical = {w, h};
    a.position = desktop::Point{0, 0};
    return a;
}

// Pairs the outer position with the inner size, the same mix the state file holds.
struct Placed {
    std::int32_t x, y;
    std::uint32_t w, h;
    bool operator==(const Placed&) const = default;
};

// Lets a failed EXPECT_EQ print a readable "410,90 1100x900" instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Placed& p) {
    return os << p.x << "," << p.y << " " << p.w << "x" << p.h;
}

Placed placed(const test::FakeWebWindow& w) {
    return {w.outer_position().x, w.outer_position().y, w.inner_size().width, w.inner_size().height};
}

}  // namespace

TEST(WindowGeometry, RestoreCentreAndClamp) {
    const std::vector<MonitorInfo> one = {monitor(0, 0, 1920, 1080)};
    const std::vector<MonitorInfo> two = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)};
    // Expected values follow from the full monitor, not the work area: centring 1100x900 on
    // 1920x1080 gives (1920-1100)/2 = 410 and (1080-900)/2 = 90. A saved position counts only if
    // more than 80 px stay on a monitor: x = 1839 leaves 81, x = 1840 leaves 80. A rejected
    // position still keeps the saved size. The 900x560 minimum grows with the scale and beats the
    // maximum: at scale 2 the height is 1120, although the monitor has only 1080.
    struct Case {
        const char* name;
        std::vector<MonitorInfo> monitors;
        std::optional<LauncherWindowState> saved;
        Placed expected;
    } cases[] = {
        {"first run: centred", one, std::nullopt, {410, 90, 1100, 900}},
        {"position only", one, LauncherWindowState{100, 50, {}, {}}, {100, 50, 1100, 900}},
        {"zero width keeps size", one, LauncherWindowState{100, 50, 0, 700}, {100, 50, 1100, 900}},
        {"full geometry", one, LauncherWindowState{-300, 20, 1000, 600}, {-300, 20, 1000, 600}},
        {"80 px overlap on the right is rejected", one, LauncherWindowState{1840, 50, {}, {}}, {410, 90, 1100, 900}},
        {"81 px overlap on the right is kept", one, LauncherWindowState{1839, 50, {}, {}}, {1839, 50, 1100, 900}},
        {"80 px at the top is rejected", one, LauncherWindowState{100, -820, {}, {}}, {410, 90, 1100, 900}},
        {"second monitor", two, LauncherWindowState{2000, 100, 1000, 700}, {2000, 100, 1000, 700}},
        {"second monitor gone", one, LauncherWindowState{2000, 100, 1000, 700}, {460, 190, 1000, 700}},
        {"small monitor clamps", {monitor(0, 0, 1366, 768)}, LauncherWindowState{0, 0, 1400, 800}, {0, 0, 1311, 691}},
        {"small monitor clamps height", {monitor(0, 0, 1366, 768)}, LauncherWindowState{0, 0, 1280, 800},
         {0, 0, 1280, 691}},
        {"below minimum grows", one, LauncherWindowState{0, 0, 500, 300}, {0, 0, 900, 560}},
        {"scale 2 minimum", {monitor(0, 0, 1920, 1080, 2.0)}, LauncherWindowState{0, 0, 1000, 700},
         {0, 0, 1800, 1120}},
        {"scale 2 maximum", {monitor(0, 0, 1920, 1080, 2.0)}, LauncherWindowState{0, 0, 2500, 1500},
         {0, 0, 1843, 1120}},
        {"scale below 0.5 counts as 0.5", {monitor(0, 0, 1920, 1080, 0.25)}, LauncherWindowState{0, 0, 300, 200},
         {0, 0, 450, 280}},
    };
    for (const auto& c : cases) {
        // A new window for each case, so no placement carries over into the next.
        test::FakeWebWindow window(attributes(), c.monitors);
        apply_window_geometry(window, c.saved);
        EXPECT_EQ(placed(window), c.expected) << c.name;
    }
}

TEST(WindowGeometry, CreatedSize) {
    settings::LauncherBundle b;
    EXPECT_EQ(created_inner_size(b).width, 1100u);
    EXPECT_EQ(created_inner_size(b).height, 900u);
    // Each side is limited on its own: 640 grows to 900 while 1000 stays.
    b.window_width = 640;
    b.window_height = 1000;
    EXPECT_EQ(created_inner_size(b).width, 900u);
    EXPECT_EQ(created_inner_size(b).height, 1000u);
    b.window_height = 100;
    EXPECT_EQ(created_inner_size(b).height, 560u);
}

TEST(WindowGeometry, StateFileText) {
    struct Case {
        std::string text;
        // No value means the whole text is refused. Both x and y are required, and one bad size
        // discards a good position too. Unknown keys are ignored, and a zero width is parsed as it
        // stands, left for the placing code to handle. The limits are those of the types:
        // 2147483648 is one too many for a signed 32-bit x, 4294967296 for an unsigned 32-bit
        // height.
        std::optional<LauncherWindowState> state;
    } cases[] = {
        {"x = 1\ny = -2\nwidth = 3\nheight = 4\n", LauncherWindowState{1, -2, 3, 4}},
        {"x = 1\ny = 2\n", LauncherWindowState{1, 2, {}, {}}},
        {"x = 1\ny = 2\nwidth = 0\nheight = 4\nextra = \"yes\"\n", LauncherWindowState{1, 2, 0, 4}},
        {"y = 2\n", std::nullopt},
        {"x = 1\ny = 2\nx = 3\n", std::nullopt},
        {"x = 1\ny = 2\nwidth = -1\n", std::nullopt},
        {"x = 2147483648\ny = 2\n", std::nullopt},
        {"x = -2147483648\ny = 2\n", LauncherWindowState{-2147483648, 2, {}, {}}},
        {"x = 1\ny = 2\nheight = 4294967296\n", std::nullopt},
        {"x = \"1\"\ny = 2\n", std::nullopt},
        {"not toml at all [", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_window_state(c.text), c.state) << c.text;
    EXPECT_EQ(write_window_state({-5, 7, 1200, 800}), "x = -5\ny = 7\nwidth = 1200\nheight = 800\n");
}

TEST(WindowGeometry, SaveAndLoad) {
    vt::TempDir dir;
    vt::ScopedEnv env("APPDATA", dir.path().string());
    env.set("LOCALAPPDATA", std::nullopt);
    const auto file = window_state_path();
    EXPECT_EQ(file, dir.path() / "VesnorLauncher" / "launcher_window_state.toml");

    test::FakeWebWindow window(attributes(), {monitor(0, 0, 1920, 1080)});
    window.set_outer_position({120, 80});
    window.set_inner_size({1000, 640});
    // The test makes no VesnorLauncher folder itself, so the launcher's code has to create it for
    // this to succeed.
    ASSERT_TRUE(save_window_state(window, file));
    EXPECT_EQ(vt::read_file_text(file), "x = 120\ny = 80\nwidth = 1000\nheight = 640\n");

    // Maximised: the file keeps the last normal geometry.
    window.set_maximised(true);
    // Leaving the file as it was still counts as success.
    ASSERT_TRUE(save_window_state(window, file));
    window.set_maximised(false);
    window.minimise();
    EXPECT_EQ(vt::read_file_text(file), "x = 120\ny = 80\nwidth = 1000\nheight = 640\n");

    // Starts at 0,0 with 1100x900, so a match below can come only from the file.
    test::FakeWebWindow next(attributes(), {monitor(0, 0, 1920, 1080)});
    apply_window_geometry(next, read_window_state(file));
    EXPECT_EQ(placed(next), (Placed{120, 80, 1000, 640}));
}

TEST(WindowGeometry, StatePathFallbacks) {
    vt::ScopedEnv env("APPDATA", std::nullopt);
    env.set("LOCALAPPDATA", "/local");
    EXPECT_EQ(window_state_path(), std::filesystem::path("/local/VesnorLauncher/launcher_window_state.toml"));
    // With neither variable set, the path is the bare file name, without the VesnorLauncher
    // folder.
    env.set("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(window_state_path(), std::filesystem::path("launcher_window_state.toml"));
    env.set("APPDATA", "");
    EXPECT_EQ(window_state_path(), std::filesystem::path("VesnorLauncher/launcher_window_state.toml"));
}
