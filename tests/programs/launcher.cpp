// testprog_launcher <windows-version|unknown> [--bundle FILE] [arguments...]: the launcher's main body
// with the given Windows version ("6.1.7601"), or with a version that cannot be read, and with the
// bundle of a test deployment read from FILE instead of the built-in one. Started without arguments,
// as a self-update starts its successor, it takes them from "launcher_args.txt" beside itself, one a line.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/process_end.hpp"
#include "platform/os_version.hpp"
#include "platform/process.hpp"
#include "settings/bundle.hpp"
#include "app/launcher_main.hpp"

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

bool set_bundle(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    vesnor::settings::set_builtin_bundle_text_for_testing(std::string(std::istreambuf_iterator<char>(in), {}));
    return true;
}

// The program name, then the arguments given or those in "launcher_args.txt".
std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (argc > 1) return args;
    const auto self = vesnor::platform::executable_path();
    if (!self) return args;
    std::ifstream in(self->parent_path() / "launcher_args.txt");
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = arguments(argc, argv);
    if (args.size() < 2 || !set_version(args[1])) return 2;
    std::size_t first = 1;  // args[first] stands where the program name would be
    if (args.size() >= 4 && args[2] == "--bundle") {
        if (!set_bundle(args[3])) return 2;
        first = 3;
    }
    vesnor::base::end_process_now(vesnor::app::launcher_main(std::vector<std::string>(args.begin() + first + 1, args.end())));
}
