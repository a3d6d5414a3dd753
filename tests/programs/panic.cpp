// testprog_panic <mode>: installs the panic hook the way the launcher does, then panics in the given way.
// For "invariant" and "thread" it first writes the report it expects to "expected.txt".
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/log.hpp"
#include "core/panic.hpp"

namespace {

[[noreturn]] void broken_invariant() {
    const auto here = vesnor::core::SourceLocation::current();
    std::ofstream("expected.txt", std::ios::binary)
        << vesnor::core::panic_report_text(here.file_name(), here.line(), here.column(), "сломан инвариант: 3 > 2");
    vesnor::core::panic("сломан инвариант: 3 > 2", here);
}

}  // namespace

int main(int argc, char** argv) {
    vesnor::core::log::install();
    vesnor::core::install_panic_hook();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "invariant") broken_invariant();
    if (mode == "thread") std::thread(broken_invariant).join();
    if (mode == "exception") throw std::runtime_error("нет данных");
    if (mode == "non_text_exception") throw 42;
    if (mode == "segv") std::raise(SIGSEGV);
    if (mode == "segv_at_0x10") *reinterpret_cast<volatile int*>(std::uintptr_t{0x10}) = 1;
    if (mode == "fpe") std::raise(SIGFPE);
    if (mode == "abort") std::abort();
    return 3;
}
