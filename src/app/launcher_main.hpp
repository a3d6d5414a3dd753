#pragma once
// The process's main body: logger, panic hook, start-up (app/startup.hpp)
// and the fatal report.

#include <string>
#include <string_view>
#include <vector>

namespace vesnor::app {

inline constexpr std::string_view kFatalErrorFile = "fatal_error.txt";
inline constexpr std::string_view kFatalErrorCaption = "Launcher — ошибка запуска";

// The fatal start-up report: "КРИТИЧЕСКАЯ ОШИБКА: {text}" in the log, the
// text alone in "fatal_error.txt" in the working directory (replacing an
// older one), then a message box with the caption kFatalErrorCaption.
void report_fatal_error(const std::string& text);

// The body of main(): logger, panic hook, start-up, and the fatal report
// ("КРИТИЧЕСКАЯ ОШИБКА: {}" in the log, the text alone in "fatal_error.txt"
// in the working directory, a message box). Returns the process exit code:
// 0 for a normal end, 1 after a fatal start-up error.
int launcher_main(const std::vector<std::string>& args);

}  // namespace vesnor::app
