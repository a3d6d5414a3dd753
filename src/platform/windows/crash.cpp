/*
 * Reports an unhandled exception or an abort to one registered handler, then ends the process.
 * install_fatal_signal_handlers stores the handler and hooks both events; each hook loads it,
 * passes it a short text and calls fail_fast, so neither hook returns. The raw write functions use
 * plain Win32 calls and stop silently on failure, having no result to report it through.
 */
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "base/text.hpp"
#include "platform/crash.hpp"

namespace vesnor::platform {
namespace {

// Atomic because a crash can come on any thread; null means the process ends without a report.
std::atomic<FatalSignalHandler> g_handler{nullptr};

// Ends the process at once, with no handler, unwinding or exit code of ours
// running. The intrinsic __fastfail is not declared by mingw-w64, the API call
// is; it does not return, but its declaration does not say so.
[[noreturn]] void fail_fast() noexcept {
    RaiseFailFastException(nullptr, nullptr, FAIL_FAST_GENERATE_EXCEPTION_ADDRESS);
    std::_Exit(3);
}

// Needs `len` below `cap` on entry. Text that does not fit is cut, and the buffer stays
// terminated.
void append(char* buf, std::size_t cap, std::size_t& len, const char* s) {
    while (*s != '\0' && len + 1 < cap) buf[len++] = *s++;
    buf[len] = '\0';
}

// "0x" and the last `digits` digits of `v`: an even count, at most 16.
void append_hex(char* buf, std::size_t cap, std::size_t& len, std::uint64_t v, int digits) {
    const auto count = static_cast<std::size_t>(digits / 2);
    std::uint8_t bytes[sizeof(v)];
    // Highest byte first: 0xC0000005 with 8 digits gives count 4, shifts of 24, 16, 8 and 0, and
    // the text "0xc0000005".
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * (count - 1 - i)));
    char out[2 + 2 * sizeof(v) + 1] = "0x";
    base::text::hex_lower_into({bytes, count}, out + 2);
    out[2 + 2 * count] = '\0';
    append(buf, cap, len, out);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    // The longest text takes 50 characters (10 + 10 + 12 + 18). It lives on this stack frame, so
    // the handler must not keep the pointer.
    char description[96];
    std::size_t len = 0;
    description[0] = '\0';
    append(description, sizeof(description), len, "exception ");
    DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
    append_hex(description, sizeof(description), len, code, 8);
    if (info && info->ExceptionRecord) {
        append(description, sizeof(description), len, " at address ");
        append_hex(description, sizeof(description), len,
                   reinterpret_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionAddress), 16);
    }
    if (FatalSignalHandler handler = g_handler.load()) handler(description);
    fail_fast();
}

void on_abort_signal(int) {
    if (FatalSignalHandler handler = g_handler.load()) handler("SIGABRT");
    fail_fast();
}

}  // namespace

void install_fatal_signal_handlers(FatalSignalHandler handler) {
    // Stored before the hooks are set, so a crash right after finds it.
    g_handler.store(handler);
    SetUnhandledExceptionFilter(on_unhandled_exception);
    std::signal(SIGABRT, on_abort_signal);
}

void abort_process() noexcept { fail_fast(); }

void write_file_raw(const char* name, const char* data, std::size_t size) noexcept {
    HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    // A write may take fewer bytes than asked, so the rest is sent again; a write of zero bytes
    // ends the loop.
    while (size > 0 && WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written > 0) {
        data += written;
        size -= written;
    }
    CloseHandle(file);
}

void write_stderr_raw(const char* data, std::size_t size) noexcept {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    while (size > 0 && WriteFile(err, data, static_cast<DWORD>(size), &written, nullptr) && written > 0) {
        data += written;
        size -= written;
    }
}

}  // namespace vesnor::platform
