#pragma once
// Last-resort facilities for fatal faults. Everything here except the
// installer is async-signal-safe.

#include <cstddef>

namespace vesnor::platform {

// Called on the faulting thread, in signal context, with a short fixed text
// naming the fault ("SIGSEGV at address 0x0000000000000010"). It may do only
// async-signal-safe work. When it returns the process ends with the fault's
// default action (Linux) or the system's fast-fail abort (Windows).
using FatalSignalHandler = void (*)(const char* description) noexcept;

// Linux: SIGSEGV, SIGABRT, SIGFPE, SIGILL and SIGBUS, on an alternate stack
// for the calling thread so a stack overflow there is reported too.
// Windows: unhandled structured exceptions and the C runtime's SIGABRT.
void install_fatal_signal_handlers(FatalSignalHandler handler);

// Ends the process at once as aborted: no exit handlers, no handler of ours.
[[noreturn]] void abort_process() noexcept;

// Creates or truncates `name` (relative to the working directory) and writes
// the bytes; failures are ignored.
void write_file_raw(const char* name, const char* data, std::size_t size) noexcept;
// Writes the bytes to the standard error stream unbuffered; failures are ignored.
void write_stderr_raw(const char* data, std::size_t size) noexcept;

}  // namespace vesnor::platform
