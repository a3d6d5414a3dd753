// testprog_launcher <windows-version|unknown> [arguments...]: the launcher's main body with the given
// Windows version ("6.1.7601"), or with a version that cannot be read.
#include <cstdio>
#include <string>

#include "platform/os_version.hpp"
#include "platform/process.hpp"
#include "user/launcher_main.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string version = argv[1];
    if (version == "unknown") {
        vesnor::platform::set_os_version_for_testing(std::nullopt);
    } else {
        vesnor::platform::WindowsVersion v;
        if (std::sscanf(version.c_str(), "%u.%u.%u", &v.major, &v.minor, &v.build) != 3) return 2;
        vesnor::platform::set_os_version_for_testing(v);
    }
    // argv[1] stands where the program name would be.
    return vesnor::launcher_main(vesnor::platform::command_line_args(argc - 1, argv + 1));
}
