#pragma once
// The executable file names of the processes running on the machine.

#include <string>
#include <vector>

namespace vesnor::platform {

// One name per process, as UTF-8 (invalid text made valid), not lower-cased.
// Linux: the file name of /proc/<pid>/exe, else of the first word of its
// command line (never the 15-character "comm"). Windows: the Toolhelp
// snapshot's executable names. Empty when the list cannot be read.
std::vector<std::string> running_process_names();

}  // namespace vesnor::platform
