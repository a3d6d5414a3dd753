#include "platform/input_file.hpp"

#include <algorithm>

namespace vesnor::platform {

base::Result<std::string> read_regular_file_up_to(const std::filesystem::path& path, std::size_t limit) {
    constexpr std::size_t kChunk = 64 * 1024;
    auto file = InputFile::open_regular(path);
    if (!file) return file.error();
    // Grown as the bytes come: a small file costs little, a huge one no more than the limit.
    std::string bytes;
    while (bytes.size() <= limit) {
        const std::size_t have = bytes.size();
        bytes.resize(have + std::min(kChunk, limit + 1 - have));
        auto n = file->read(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + have, bytes.size() - have));
        if (!n) return n.error();
        bytes.resize(have + *n);
        if (*n == 0) break;
    }
    return bytes;
}

}  // namespace vesnor::platform
