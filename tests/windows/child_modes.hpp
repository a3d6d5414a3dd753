#pragma once
// The Windows test program doubles as the child process its tests start:
// `vesnor_tests.exe --child <mode> <args...>` runs one of these and exits.
// One executable keeps the Windows build to one link.

#include <filesystem>
#include <string>
#include <vector>

namespace vesnor::testing::windows_child {

// Runs the child mode named by args[1] when args[0] is "--child"; its exit code.
// -1 when the arguments name no child mode (the program then runs the tests).
int run(const std::vector<std::string>& args);

// This program's own path, for starting it as a child.
std::filesystem::path self();

}  // namespace vesnor::testing::windows_child
