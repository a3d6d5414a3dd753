/*
 * Judges colour support by whether the chosen stream is a terminal.
 */
#include <unistd.h>

#include "platform/console.hpp"

namespace vesnor::platform {

bool stream_supports_colour(bool to_stderr) { return ::isatty(to_stderr ? STDERR_FILENO : STDOUT_FILENO) == 1; }

}  // namespace vesnor::platform
