#pragma once
// What the platform tests expect differently on Linux and on Windows, so one
// test file runs on both: the system's codes for one failure, POSIX modes,
// symbolic links, and a file held open the way a running program holds its
// image. One implementation per system (support/linux, support/windows),
// chosen by the build.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vesnor::testing::os {

// The system's codes for the failures the tests provoke: errno on Linux,
// GetLastError / WSAGetLastError on Windows.
struct ErrorCodes {
    int file_not_found;      // the file is not there
    int folder_not_found;    // a folder on the path is not there
    int is_a_folder;         // a file renamed over a folder
    int folder_as_file;      // a folder read as a file (see folder_opens_for_reading)
    int name_taken;          // exclusive creation where something already is
    int invalid_argument;    // an argument the system refuses
    int no_working_folder;   // a program started in a folder that is not there
    int connection_refused;  // nothing listens at the address
    int file_as_folder;      // a file opened as a folder
    int below_a_file;        // a path that goes on below a file
};
const ErrorCodes& error_codes();

// Whether a folder opens as a file for reading, so that only the read fails
// (Linux); Windows refuses the open itself.
bool folder_opens_for_reading();

// A file whose size the system reports as 0 although it has content, and a
// text it holds; nullopt where the system has none.
struct UnsizedFile {
    std::filesystem::path path;
    std::string holds;
};
std::optional<UnsizedFile> file_of_unknown_size();

// A program of the system that ends at once and harms nothing when started.
std::filesystem::path harmless_program();

// Whether std::raise of a fault signal (SIGSEGV, SIGFPE) reaches the handlers
// the panic hook installs: on Linux it does; Windows' C runtime ends the
// process with exit code 3 instead, and real faults reach the hook as
// exceptions.
bool raised_fault_signals_reach_handlers();

// Whether this is Windows, with the shell's launch and short (8.3) names.
bool has_windows_shell();

// Whether files carry POSIX permission bits (Windows keeps only a read-only flag).
bool has_posix_modes();

// True when the program runs under Wine rather than Windows (false on Linux).
bool under_wine();

// Why a replacement of a file that another handle reads was refused here
// although the system allows it, for GTEST_SKIP; nullopt elsewhere and for
// any other error code.
std::optional<std::string> replace_of_open_file_refused_reason(int os_code);

// How the text of a failed host name lookup starts.
std::string unknown_host_text_start();

// Why no symbolic link can be made here, for GTEST_SKIP; nullopt where one can.
std::optional<std::string> no_symbolic_links_reason();

// Why the Linux programs some tests run as helpers (the proxies) cannot be
// used here, for GTEST_SKIP; nullopt where they can.
std::optional<std::string> no_linux_programs_reason();

// A file held open for reading, sharing delete, while the test renames or
// replaces its path, as a running program holds its own image.
class HeldFile {
public:
    explicit HeldFile(const std::filesystem::path& path);
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();

    bool is_open() const;
    // Up to `size` bytes from the start of the file as it was opened.
    std::string read_start(std::size_t size) const;

private:
    std::intptr_t handle_;
};

// The folder made read-only where it stands, as a read-only disk is: Linux
// bind-mounts it over itself read-only (it takes root and a system that lets
// it mount). reason() says why not when it is not active.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::filesystem::path folder);
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    ~ReadOnlyFolder();

    bool active() const { return active_; }
    const std::string& reason() const { return reason_; }

private:
    std::filesystem::path folder_;
    bool active_ = false;
    std::string reason_;
};

// Where this process can read the image it runs once its executable's path
// holds a replacement: Linux "/proc/self/exe", Windows the file renamed aside.
std::filesystem::path running_image_after_replace(const std::filesystem::path& executable);

// The environment variable that names the temporary folder (platform::temp_dir).
const char* temp_folder_variable();

// The host name by which the tests reach their HTTPS server on 127.0.0.1.
std::string tls_loopback_host();

// The authority of the PEM certificate file trusted by the system's TLS for
// the current user while the value lives (Windows: the user's root store).
// Where a test cannot change what the system trusts, refused() says why.
class TrustedAuthority {
public:
    explicit TrustedAuthority(const std::filesystem::path& pem);
    TrustedAuthority(const TrustedAuthority&) = delete;
    TrustedAuthority& operator=(const TrustedAuthority&) = delete;
    ~TrustedAuthority();

    const std::optional<std::string>& refused() const { return refused_; }

private:
    std::optional<std::string> refused_;
    [[maybe_unused]] std::intptr_t added_ = 0;  // the certificate as added to the store (Windows)
};

// `bytes` protected for the current user by the system's per-user data
// protection (Windows: CryptProtectData, no entropy); an error where the
// system has none.
base::Result<std::string> protect_for_user(std::string_view bytes);

// Whether the connected socket is in blocking mode.
bool socket_is_blocking(std::uintptr_t socket);

// Bounds this process's memory to `bytes`, so that a larger allocation fails
// (std::bad_alloc) instead of taking the machine's memory. Linux: the address
// space limit; Windows: a job object's process memory limit.
void bound_process_memory(std::uint64_t bytes);

}  // namespace vesnor::testing::os
