/*
 * Joins a program and its arguments into one Windows command line, quoted so that the usual
 * parsing splits them apart again.
 */
#include "platform/spawn.hpp"

namespace vesnor::platform {

std::string windows_quote_argument(std::string_view arg) {
    bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else {
            // The run's backslashes are already in out, so n of them end up as 2n + 1 before the
            // quote: \" becomes \\\".
            if (c == '"') out.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        out += c;
    }
    if (quote) {
        out.append(backslashes, '\\');
        out += '"';
    }
    return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    std::string out = "\"";
    out += program;
    out += '"';
    for (const auto& arg : args) {
        out += ' ';
        out += windows_quote_argument(arg);
    }
    return out;
}

}  // namespace vesnor::platform
