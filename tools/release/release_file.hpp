#pragma once
// One file of a release as the writers take it: its client path, and its
// content in memory or the file on disk that holds it.

#include <cstdint>
#include <filesystem>
#include <string>

namespace vesnor::release {

struct ReleaseFile {
    std::string path;     // client-relative, "/" between segments
    std::string content;  // unless `source` is given
    bool force = false;
    std::uint64_t last_update = 1'700'000'000;
    std::filesystem::path source{};  // when given, the content is this file's, read as a stream
};

}  // namespace vesnor::release
