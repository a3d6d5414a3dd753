// Narrow text assigned to a path.
#include <filesystem>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

fs::path assigned(const std::string& name, std::string_view other) {
    fs::path p;
    p = name;  // refused
    fs::path q;
    q.assign(other);  // refused
    return p / q;
}
