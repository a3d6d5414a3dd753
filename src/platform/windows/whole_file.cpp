#include "platform/whole_file.hpp"

namespace vesnor::platform {

// Windows has no unnamed files: the caller writes a temporary and renames it.
WholeFile write_whole_new_file(const std::filesystem::path&, std::string_view) { return WholeFile::NotWritten; }

}  // namespace vesnor::platform
