#pragma once
// CreateProcessW as the tests' child runners call it: handles inherited, the
// environment a Unicode block. Wine, busy starting many processes, now and
// then fails a start with ERROR_INTERNAL_ERROR that a second try does not
// meet; Windows does not, so the tries only ever repeat under Wine.

#include <windows.h>

#include <filesystem>
#include <string>

namespace vesnor::testing {

// True when the child started (its handles in `info`); else GetLastError() tells why.
bool create_test_process(const std::filesystem::path& program, std::wstring& command_line, std::wstring& environment,
                         const wchar_t* folder, STARTUPINFOW& startup, PROCESS_INFORMATION& info);

}  // namespace vesnor::testing
