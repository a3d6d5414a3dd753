// testprog_launcher <windows-version|unknown> [--bundle FILE] [arguments...]: the launcher's main body
// with the given Windows version ("6.1.7601"), or with a version that cannot be read, and with the
// bundle of a test deployment read from FILE instead of the built-in one.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/process_end.hpp"
#include "platform/os_version.hpp"
#include "platform/process.hpp"
#include "user/bundle.hpp"
#include "user/launcher_main.hpp"

namespace {

bool set_version(const std::string& version) {
    if (version == "unknown") {
        vesnor::platform::set_os_version_for_testing(std::nullopt);
        return true;
    }
    vesnor::platform::WindowsVersion v;
    if (std::sscanf(version.c_str(), "%u.%u.%u", &v.major, &v.minor, &v.build) != 3) return false;
    vesnor::platform::set_os_version_for_testing(v);
    return true;
}

bool set_bundle(const char* file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    vesnor::set_builtin_bundle_text_for_testing(std::string(std::istreambuf_iterator<char>(in), {}));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !set_version(argv[1])) return 2;
    int first = 1;  // argv[first] stands where the program name would be
    if (argc >= 4 && std::string(argv[2]) == "--bundle") {
        if (!set_bundle(argv[3])) return 2;
        first = 3;
    }
    vesnor::end_process_now(vesnor::launcher_main(vesnor::platform::command_line_args(argc - first, argv + first)));
}
