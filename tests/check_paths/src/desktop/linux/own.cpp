// The desktop layer's system backends read the system's own names: left alone.
#include <filesystem>
#include <string>

std::filesystem::path chosen_folder(const std::string& name) {
    return std::filesystem::path(name);
}
