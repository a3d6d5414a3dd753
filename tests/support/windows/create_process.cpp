/*
 * Starts a process with inherited handles and a Unicode environment, trying again only after
 * ERROR_INTERNAL_ERROR.
 */
#include "support/windows/create_process.hpp"

#include <chrono>
#include <thread>

namespace vesnor::testing {

bool create_test_process(const std::filesystem::path& program, std::wstring& command_line, std::wstring& environment,
                         const wchar_t* folder, STARTUPINFOW& startup, PROCESS_INFORMATION& info) {
    constexpr int kTries = 5;
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                           environment.data(), folder, &startup, &info)) {
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == kTries) {
            // Sets the code again as the last step, so the caller's GetLastError sees it.
            SetLastError(error);
            return false;
        }
        // Waits 50, 100, 150 and 200 ms between the five tries.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
    }
}

}  // namespace vesnor::testing
