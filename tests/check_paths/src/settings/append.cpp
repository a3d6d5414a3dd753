// Narrow text joined to a path: operator/, /=, += and their named forms.
#include <filesystem>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

fs::path joined(const fs::path& folder, const std::string& name, std::string_view hash) {
    auto target = folder / name;  // refused
    auto blob = folder / (std::string(hash) + ".zst");  // refused
    fs::path p = folder;
    p /= hash;  // refused
    p += name;  // refused
    p.append(name);  // refused
    p.concat(hash.data());  // refused
    return target / blob / p;
}
