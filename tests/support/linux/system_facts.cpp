/*
 * Gives the Linux answers to questions that tests ask about the system, mostly as constants, and
 * implements the loopback listener. A function that returns an optional reason gives nullopt here
 * because Linux has nothing to report. HeldFile, ReadOnlyFolder and SilentListener each tie a
 * system resource to an object's lifetime: the constructor acquires it, a failure is kept in the
 * object instead of thrown, and the destructor releases what was acquired.
 */
#include "support/system_facts.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "support/silent_listener.hpp"

namespace vesnor::testing::os {

const ErrorCodes& error_codes() {
    // The values are matched to the fields of ErrorCodes by position, so their order must follow
    // that type.
    static const ErrorCodes codes{ENOENT, ENOENT, EISDIR, EISDIR, EEXIST, EINVAL, ENOENT, ECONNREFUSED, ENOTDIR, ENOTDIR};
    return codes;
}

bool folder_opens_for_reading() { return true; }

// Files under /proc report a size of 0 and produce their text when read; this one starts with
// "Name:".
std::optional<UnsizedFile> file_of_unknown_size() { return UnsizedFile{"/proc/self/status", "Name:"}; }

std::filesystem::path harmless_program() { return "/bin/true"; }

bool has_windows_shell() { return false; }

bool has_posix_modes() { return true; }

bool raised_fault_signals_reach_handlers() { return true; }

bool under_wine() { return false; }

std::optional<std::string> replace_of_open_file_refused_reason(int) { return std::nullopt; }

std::string unknown_host_text_start() { return "failed to lookup address information: "; }

std::optional<std::string> no_symbolic_links_reason() { return std::nullopt; }

std::optional<std::string> no_linux_programs_reason() { return std::nullopt; }

// A failed open leaves -1 in handle_, which is_open() reports and the destructor skips.
HeldFile::HeldFile(const std::filesystem::path& path) : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

HeldFile::~HeldFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool HeldFile::is_open() const { return handle_ >= 0; }

std::string HeldFile::read_start(std::size_t size) const {
    std::string bytes(size, '\0');
    // pread takes its own offset and leaves the file position alone, so each call reads from the
    // start. A file of 3 bytes asked for 10 gives a string of 3, and a failed read gives an empty
    // one.
    const ssize_t got = ::pread(static_cast<int>(handle_), bytes.data(), size, 0);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    // A read-only bind takes two calls. This one makes the folder a mount point of its own, and
    // the remount below makes it read-only, because Linux ignores MS_RDONLY in the first bind.
    if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        reason_ = std::strerror(errno);
        return;
    }
    // MS_BIND together with MS_REMOUNT changes the flags of this mount point only, not those of
    // the whole file system under it.
    if (::mount(nullptr, folder_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        // The reason is taken before umount2, which may change errno.
        reason_ = std::strerror(errno);
        ::umount2(folder_.c_str(), MNT_DETACH);
        return;
    }
    active_ = true;
}

ReadOnlyFolder::~ReadOnlyFolder() {
    // MNT_DETACH takes the mount away even while something in it is still open.
    if (active_) ::umount2(folder_.c_str(), MNT_DETACH);
}

std::filesystem::path running_image_after_replace(const std::filesystem::path&) { return "/proc/self/exe"; }

const char* temp_folder_variable() { return "TMPDIR"; }

std::string tls_loopback_host() { return "127.0.0.1"; }

TrustedAuthority::TrustedAuthority(const std::filesystem::path&)
    : refused_("the launcher's TLS here (libcurl over OpenSSL) trusts the system's bundle file only, "
               "which a test does not change") {}

TrustedAuthority::~TrustedAuthority() = default;

base::Result<std::string> protect_for_user(std::string_view) {
    return base::Error("Linux has no per-user data protection");
}

bool socket_is_blocking(std::uintptr_t socket) {
    // A failed fcntl gives -1, which has every bit set, so a bad descriptor is reported as not
    // blocking.
    return (::fcntl(static_cast<int>(socket), F_GETFL, 0) & O_NONBLOCK) == 0;
}

void bound_process_memory(std::uint64_t bytes) {
    // The hard limit is set along with the soft one, so a process without privileges cannot raise
    // it again. RLIMIT_AS counts address space, not resident memory.
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    ::setrlimit(RLIMIT_AS, &limit);
}

}  // namespace vesnor::testing::os

namespace vesnor::testsupport {

namespace {

sockaddr_in loopback_address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes bind choose a free port, which bound_port() then reads back.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

int bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    return ntohs(address.sin_port);
}

}  // namespace

SilentListener::SilentListener(int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The descriptor is stored even when it is -1; close() casts it back to int to tell. port_
    // stays 0 when the socket, bind or listen fails.
    socket_ = static_cast<std::uintptr_t>(fd);
    sockaddr_in address = loopback_address(0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, backlog) == 0) {
        port_ = bound_port(fd);
    }
}

void SilentListener::close() {
    for (std::uintptr_t fd : pending_) ::close(static_cast<int>(fd));
    pending_.clear();
    if (static_cast<int>(socket_) >= 0) ::close(static_cast<int>(socket_));
    // With socket_ at -1 and pending_ empty, the destructor has nothing left to do after an
    // explicit close().
    socket_ = static_cast<std::uintptr_t>(-1);
}

void SilentListener::start_connections(int count) {
    const sockaddr_in address = loopback_address(port_);
    for (int i = 0; i < count; ++i) {
        // On a non-blocking socket connect returns before the connection is made, so a full queue
        // cannot hold up this loop. The result is ignored for that reason.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        pending_.push_back(static_cast<std::uintptr_t>(fd));
    }
}

int SilentListener::unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback_address(0);
    int port = -1;
    // The socket is bound but never listens, and closing it gives the port back, so another
    // process may take the port before the caller uses it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) port = bound_port(fd);
    ::close(fd);
    return port;
}

}  // namespace vesnor::testsupport
