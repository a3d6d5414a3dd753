/*
 * Catches fatal signals, hands a short text about them to one registered handler and then lets the
 * default action end the process. The text is built in a stack buffer without allocating, because
 * the heap may be broken or locked at that point. The raw writers use plain system calls for the
 * same reason, and abort_process ends the process without entering the handler.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/text.hpp"
#include "platform/crash.hpp"

namespace vesnor::platform {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS};

// Atomic because the signal may arrive on a different thread from the one that installed the
// handler.
std::atomic<FatalSignalHandler> g_handler{nullptr};
// A stack overflow leaves no room on the normal stack, so the handler needs one of its own.
alignas(16) char g_alt_stack[64 * 1024];

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGABRT: return "SIGABRT";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGBUS: return "SIGBUS";
        default: return "signal";
    }
}

// Cuts the text off at cap - 1 characters, so the terminator has room.
void append(char* buf, std::size_t cap, std::size_t& len, const char* s) {
    while (*s != '\0' && len + 1 < cap) buf[len++] = *s++;
    buf[len] = '\0';
}

// "0x" and every digit of `v`, leading zeros included.
void append_hex(char* buf, std::size_t cap, std::size_t& len, std::uintptr_t v) {
    std::uint8_t bytes[sizeof(v)];
    // Highest byte first, so the digits read as the number is written.
    for (std::size_t i = 0; i < sizeof(v); ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * (sizeof(v) - 1 - i)));
    char digits[2 + 2 * sizeof(v) + 1] = "0x";
    base::text::hex_lower_into(bytes, digits + 2);
    digits[sizeof(digits) - 1] = '\0';
    append(buf, cap, len, digits);
}

// The longest text, "SIGSEGV", " at address " and 18 characters of a 64-bit address, takes 37 of
// the 96 bytes.
void on_fatal_signal(int sig, siginfo_t* info, void*) {
    int saved_errno = errno;
    char description[96];
    std::size_t len = 0;
    description[0] = '\0';
    append(description, sizeof(description), len, signal_name(sig));
    // A positive si_code means the kernel raised the signal; one sent by kill or raise carries no
    // fault address.
    if ((sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) && info != nullptr && info->si_code > 0) {
        append(description, sizeof(description), len, " at address ");
        append_hex(description, sizeof(description), len, reinterpret_cast<std::uintptr_t>(info->si_addr));
    }
    if (FatalSignalHandler handler = g_handler.load()) handler(description);

    // SA_RESETHAND put the default action back; the signal is blocked until
    // this handler returns, so the raised copy ends the process right after.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    errno = saved_errno;
}

}  // namespace

void install_fatal_signal_handlers(FatalSignalHandler handler) {
    // Stored before the signals are hooked, so a crash right after sigaction already finds it.
    g_handler.store(handler);

    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof(g_alt_stack);
    ss.ss_flags = 0;
    // Holds for the calling thread only; the kernel keeps an alternate stack per thread.
    sigaltstack(&ss, nullptr);

    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
}

void abort_process() noexcept {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // Without this reset, std::abort would run on_fatal_signal and report a deliberate end as a
    // crash.
    sigaction(SIGABRT, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGABRT);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::abort();
}

void write_file_raw(const char* name, const char* data, std::size_t size) noexcept {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // An error ends the loop quietly, and the file keeps the bytes written so far.
        if (n <= 0) break;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void write_stderr_raw(const char* data, std::size_t size) noexcept {
    while (size > 0) {
        ssize_t n = ::write(STDERR_FILENO, data, size);
        // An interrupted write has written nothing, so the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace vesnor::platform
