// The desktop layer's portable code is checked like any other.
#include <filesystem>
#include <string>

std::filesystem::path page_folder(const std::string& name) {
    return std::filesystem::path(name);  // refused
}
