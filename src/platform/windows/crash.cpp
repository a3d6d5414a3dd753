#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "platform/crash.hpp"

namespace vesnor::platform {
namespace {

std::atomic<FatalSignalHandler> g_handler{nullptr};

// Ends the process at once, with no handler, unwinding or exit code of ours
// running. The intrinsic __fastfail is not declared by mingw-w64, the API call
// is; it does not return, but its declaration does not say so.
[[noreturn]] void fail_fast() noexcept {
    RaiseFailFastException(nullptr, nullptr, FAIL_FAST_GENERATE_EXCEPTION_ADDRESS);
    std::_Exit(3);
}

void append(char* buf, std::size_t cap, std::size_t& len, const char* s) {
    while (*s != '\0' && len + 1 < cap) buf[len++] = *s++;
    buf[len] = '\0';
}

void append_hex(char* buf, std::size_t cap, std::size_t& len, std::uint64_t v, int digits) {
    char text[2 + 16 + 1] = "0x";
    for (int i = 0; i < digits; ++i) text[2 + i] = "0123456789abcdef"[(v >> (4 * (digits - 1 - i))) & 0xf];
    text[2 + digits] = '\0';
    append(buf, cap, len, text);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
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
    g_handler.store(handler);
    SetUnhandledExceptionFilter(on_unhandled_exception);
    std::signal(SIGABRT, on_abort_signal);
}

void abort_process() noexcept { fail_fast(); }

void write_file_raw(const char* name, const char* data, std::size_t size) noexcept {
    HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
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
