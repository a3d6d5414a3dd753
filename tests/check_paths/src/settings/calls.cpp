// Narrow text handed to a call that takes a path or opens a file.
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

bool remember(const fs::path& file);

bool calls(const std::string& name) {
    const bool there = fs::exists(name);  // refused
    std::ofstream out(name);  // refused
    std::ofstream binary(std::string("log.txt"), std::ios::binary);  // refused
    std::ifstream in(name.c_str());  // refused
    std::ifstream later;
    later.open(name);  // refused
    return there && remember(name);  // refused
}
