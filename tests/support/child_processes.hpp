#pragma once
// The programs this process started that still run, by the file names of
// their executables: what a check of running programs sees of a test's own
// children, whatever else runs on the machine. One implementation per system
// (support/linux, support/windows).

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace vesnor::testing {

std::vector<std::string> child_process_names();

// A name no other test process picks at the same time: `prefix`, random hex
// digits, `suffix`.
inline std::string unique_program_name(const std::string& prefix, const std::string& suffix) {
    std::random_device random;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
    return prefix + digits + suffix;
}

}  // namespace vesnor::testing
