#pragma once
// Stand-ins for the Windows launcher program, written by the tests: the
// headers of a 64-bit Windows GUI executable (PE32+) with one section that
// holds the given bytes, such as the launcher's version markers.

#include <cstdint>
#include <string>
#include <string_view>

namespace vesnor::testsupport {

// The header fields the release tool checks; the defaults are a 64-bit
// Windows GUI program.
struct WindowsProgramFields {
    std::uint16_t machine = 0x8664;          // AMD64
    std::uint16_t characteristics = 0x0022;  // executable image, large address aware
    std::uint16_t magic = 0x20b;             // PE32+
    std::uint16_t subsystem = 2;             // Windows GUI
};

// The program's bytes: DOS header, "PE\0\0", file and optional headers, one
// section header, then `section` at the file alignment.
std::string windows_program(std::string_view section, const WindowsProgramFields& fields = {});

// The launcher's markers as the build writes them: the version, a NUL, the
// channel ("updater" or "updater/dev"), a NUL.
std::string launcher_markers(std::string_view version, std::string_view channel = "updater");

// A Windows launcher program carrying `version` and `channel`.
std::string windows_launcher(std::string_view version, std::string_view channel = "updater");

}  // namespace vesnor::testsupport
