#pragma once

namespace vesnor::platform {

// True when the standard output (or error) stream is a terminal that shows
// ANSI colour codes; on Windows the console's escape processing is switched
// on for that. Decide once per stream.
bool stream_supports_colour(bool to_stderr);

}  // namespace vesnor::platform
