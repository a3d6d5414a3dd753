#include "platform/atomic_file.hpp"

#include <fstream>
#include <iterator>

namespace vesnor::platform {

std::filesystem::path sibling_temp_path(const std::filesystem::path& target) {
    std::filesystem::path temp = target;
    temp += ".tmp";
    return temp;
}

Status replace_file_durably(const std::filesystem::path& target, std::string_view bytes) {
    return replace_file_durably(target, sibling_temp_path(target), bytes);
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string out;
    char buf[16384];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        out.append(buf, static_cast<std::size_t>(in.gcount()));
        if (!in) break;
    }
    if (in.bad()) return std::nullopt;
    return out;
}

}  // namespace vesnor::platform
