// The build's check that product code turns text into paths only through the
// platform layer (scripts/check-paths), run on trees made here.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "support/test_files.hpp"

namespace vesnor::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file_text;

// The script always comes from the source folder; only the tree it examines changes, so one helper
// serves both the made-up trees and this checkout.
testing::ChildResult run_check(const fs::path& root) {
    return testing::run_child("/bin/bash", {std::string(VESNOR_SOURCE_DIR) + "/scripts/check-paths", root.string()},
                              {});
}

TEST(PathCheck, ListsEveryCommonFormOutsideThePlatformLayer) {
    // Each form takes one line of the file, so the form at index i must be reported at line i + 1.
    const std::vector<std::string> forms = {
        "    return fs::path(text);",
        "    std::filesystem::path file{name};",
        "    const fs::path folder(edition == Kind::A ? copy.a_path : copy.b_path);",
        "    fs::path p = std::string(\"x\");",
        "    auto target = folder / std::string(name);",
        "    auto target = folder / fmt::format(\"{}.zst\", hash);",
        "    std::ofstream out(std::string(kFile), std::ios::binary);",
        "    std::ifstream in(name.c_str());",
    };
    TempDir tmp;
    std::string body;
    for (const std::string& line : forms) body += line + "\n";
    write_file_text(tmp.path() / "src/user/bad.cpp", body);
    // The same text as in bad.cpp, so only the folder can explain why one file is listed and the
    // other is not.
    write_file_text(tmp.path() / "src/platform/linux/own.cpp", body);  // the platform layer's own business

    testing::ChildResult result = run_check(tmp.path());
    ASSERT_TRUE(result.exited());
    // Exit code 1 means the check ran and found something, 0 that it found nothing.
    EXPECT_EQ(result.exit_code(), 1);
    for (std::size_t i = 0; i < forms.size(); ++i) {
        // The closing colon makes the whole line number match: ":1:" is not found inside ":10:".
        EXPECT_NE(result.err.find("src/user/bad.cpp:" + std::to_string(i + 1) + ":"), std::string::npos)
            << forms[i] << "\n" << result.err;
    }
    EXPECT_EQ(result.err.find("src/platform/linux/own.cpp"), std::string::npos) << result.err;
    // The report must also name the function to use instead.
    EXPECT_NE(result.err.find("platform::utf8_path"), std::string::npos) << result.err;
}

TEST(PathCheck, PassesConversionsThroughThePlatformLayerAndReviewedLines) {
    TempDir tmp;
    // These lines mention paths without breaking the rule: function signatures, conversions
    // through utf8_path, an empty path, and a direct conversion accepted for its "path-text:
    // reviewed" mark.
    write_file_text(tmp.path() / "src/user/good.cpp",
                    "fs::path settings_path_under(const fs::path& roaming) {\n"
                    "std::filesystem::path resolve(std::string_view text, const fs::path& base);\n"
                    "    fs::path folder = platform::utf8_path(copy.game_path);\n"
                    "    auto blob = root / \"cas\" / platform::utf8_path(fmt::format(\"{}.zst\", hash));\n"
                    "    fs::path empty{};\n"
                    "    return fs::path(u16_text);  // path-text: reviewed\n"
                    "    std::ofstream out(platform::utf8_path(kFile), std::ios::binary);\n");

    testing::ChildResult result = run_check(tmp.path());
    ASSERT_TRUE(result.exited());
    EXPECT_EQ(result.exit_code(), 0) << result.err;
}

// Runs the check on the real sources, so a new direct conversion in product code fails here until
// it goes through the platform layer or carries the mark.
TEST(PathCheck, ThisCheckoutPasses) {
    testing::ChildResult result = run_check(VESNOR_SOURCE_DIR);
    ASSERT_TRUE(result.exited());
    EXPECT_EQ(result.exit_code(), 0) << result.err;
}

}  // namespace
}  // namespace vesnor::platform
