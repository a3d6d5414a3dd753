/*
 * Failures leave through fail as a std::runtime_error; fail_on first builds the text, passing the
 * path through shown.
 */
#include "release/tool_error.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "platform/path_text.hpp"

namespace vesnor::release {

void fail(const std::string& what) { throw std::runtime_error(what); }

// Never returns, as its [[noreturn]] declaration requires, because fail throws.
void fail_on(std::string_view what, const std::filesystem::path& path, const base::Error& reason) {
    fail(fmt::format("cannot {} {}: {}", what, shown(path), reason.message()));
}

std::string shown(const std::filesystem::path& path) { return platform::path_utf8_lossy(path); }

}  // namespace vesnor::release
