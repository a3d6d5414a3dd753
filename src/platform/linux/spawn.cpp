/*
 * Starts a program that runs on its own and returns its process id. spawn_detached checks the
 * arguments, makes the program path absolute, has the child change folder through a file action
 * and leaves reaping to a background thread. The shell and short-name functions only answer that
 * the feature is unavailable.
 */
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/linux/spawn_args.hpp"
#include "platform/spawn.hpp"

extern char** environ;

namespace vesnor::platform {

namespace fs = std::filesystem;

base::Result<std::uint64_t> spawn_detached(const fs::path& program, const std::vector<std::string>& args,
                                     const fs::path& working_dir) {
    for (const auto& arg : args) {
        // Arguments are passed as C strings, so a NUL inside one would silently cut it there.
        if (arg.find('\0') != std::string::npos) return base::Error::from_os(EINVAL);
    }
    // The child changes folder before exec: a relative program is meant from ours.
    std::error_code ec;
    // Started from /opt with "bin/x" and the working folder /tmp, this must run /opt/bin/x and not
    // /tmp/bin/x.
    fs::path absolute = program.is_relative() ? fs::absolute(program, ec) : program;
    if (ec) return base::Error::from_error_code(ec);
    linux_detail::SpawnArgv argv(absolute.native(), args);

    posix_spawn_file_actions_t actions;
    // The posix_spawn family returns the error number instead of setting errno, hence from_os(rc).
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return base::Error::from_os(rc);
    if (!working_dir.empty()) {
        if (int rc = posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str()); rc != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return base::Error::from_os(rc);
        }
    }
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv.program(), &actions, nullptr, argv.argv(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return base::Error::from_os(rc);

    linux_detail::reap_in_background(pid);  // nothing of the child is kept
    // Once the child has ended and been reaped, the system may give this number to another
    // process.
    return static_cast<std::uint64_t>(pid);
}

bool shell_execute_available() { return false; }

base::Result<std::int64_t> shell_execute(const std::optional<std::string>&, const fs::path&, const std::optional<std::string>&,
                                   const fs::path&) {
    return base::Error("запуск через оболочку Windows (ShellExecute) в этой системе недоступен");
}

bool has_short_path_names() { return false; }

std::uint32_t short_path_name(const std::u16string&, char16_t*, std::uint32_t) { return 0; }

}  // namespace vesnor::platform
