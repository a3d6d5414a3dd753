/*
 * Runs the shared version comparison over a table of candidate and reference pairs, expecting true
 * just where the candidate is strictly newer.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "shared/version_order.hpp"

namespace vesnor {
namespace {

TEST(VersionOrder, ComparesDotSeparatedNumbers) {
    struct Case {
        std::string_view candidate;
        std::string_view reference;
        bool newer;
    };
    // Parts compare as numbers, not text, so 1.10.0 beats 1.9.0. An empty part reads as 0: 2..1 is
    // taken as 2.0.1, above 2.0.0. The row ending in 615 is the largest 64-bit unsigned value; one
    // more falls back to 0.
    const Case cases[] = {
        {"1.0", "1.0.0", false},
        {"1.0.0.0", "1.0.0", false},
        {"1.0.1", "1.0.0", true},
        {"1.10.0", "1.9.0", true},
        {"1.9.0", "1.10.0", false},
        {"v2.0", "1.0.0", false},         // "v2" reads as 0
        {"1.0.1-beta", "1.0.0", false},   // "1-beta" reads as 0
        {"1.0.+1", "1.0.0", true},
        {"1.0.+", "1.0.0", false},
        {"1.0. 1", "1.0.0", false},
        {"1.0.-1", "1.0.0", false},
        {"0.0.1", "", true},
        {"", "1.0.0", false},
        {"", "", false},
        {"18446744073709551615", "18446744073709551614", true},
        {"18446744073709551616", "1", false},  // too large: 0
        {"2..1", "2.0.0", true},
        {"1.2.0", "1.2.0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shared::is_newer_version(c.candidate, c.reference), c.newer)
            << "'" << c.candidate << "' against '" << c.reference << "'";
    }
}

}  // namespace
}  // namespace vesnor
