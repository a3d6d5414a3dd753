// Stands in for Microsoft's web-view runtime installer in the provisioning
// tests. Driven by the environment, which it inherits from the launcher:
//   VESNOR_FAKE_INSTALLER_DIR      folder for its reports (required)
//   VESNOR_FAKE_INSTALLER_EXIT     exit code, decimal, as Windows would see it (default 0)
//   VESNOR_FAKE_INSTALLER_VERSION  when set, the runtime version it "installs"
//   VESNOR_FAKE_INSTALLER_HANG     when "1", never ends on its own
// It writes "args.txt" (one argument a line) and "exit_code.txt" (the full
// code: a POSIX exit status keeps only its low 8 bits), then "version.txt",
// each whole through a temporary file, and exits with the code.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/atomic_file.hpp"
#include "platform/env.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
    using namespace vesnor;
    const auto dir_text = platform::get_env_nonempty("VESNOR_FAKE_INSTALLER_DIR");
    if (!dir_text) return 2;
    const auto dir = platform::utf8_path(*dir_text);

    std::string args;
    for (const std::string& arg : platform::command_line_args(argc, argv)) args += arg + "\n";
    if (!platform::replace_file_durably(dir / "args.txt", args)) return 2;

    if (platform::get_env("VESNOR_FAKE_INSTALLER_HANG") == "1") {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    const auto code_text = platform::get_env("VESNOR_FAKE_INSTALLER_EXIT");
    const std::uint32_t code = code_text ? static_cast<std::uint32_t>(std::stoul(*code_text)) : 0;
    if (!platform::replace_file_durably(dir / "exit_code.txt", std::to_string(code))) return 2;
    if (auto version = platform::get_env("VESNOR_FAKE_INSTALLER_VERSION")) {
        if (!platform::replace_file_durably(dir / "version.txt", *version)) return 2;
    }
    return static_cast<int>(code);  // the system keeps what it keeps of it
}
