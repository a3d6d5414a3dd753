#pragma once
// The web view's page processes that this test process started, for tests
// that end one as a crash would.

#include <sys/types.h>

#include <vector>

namespace vesnor::test {

// The WebKitWebProcess children of this process.
std::vector<pid_t> page_processes();

// Kills every page process of this process with SIGKILL; answers how many.
int kill_page_processes();

}  // namespace vesnor::test
