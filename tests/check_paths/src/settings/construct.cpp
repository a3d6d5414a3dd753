// Paths constructed from narrow text.
#include <filesystem>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

// The members are plain strings in spite of their names, so a path made from one is made from
// narrow text.
struct Copy {
    std::string a_path;
    std::string b_path;
};

fs::path from_string(const std::string& text) {
    return fs::path(text);  // refused
}

void constructions(std::string_view name, const char* c_name, const Copy& copy, bool a) {
    std::filesystem::path file{name};  // refused
    // Both arms are strings, so the whole conditional is narrow text.
    const fs::path folder(a ? copy.a_path : copy.b_path);  // refused
    fs::path p = std::string("x");  // refused
    fs::path from_pointer(c_name);  // refused
    // Filled from a literal, but the path below is made from the char array, not from the literal
    // itself.
    char buffer[16] = "game";
    fs::path from_array(buffer);  // refused
    (void)file, (void)folder, (void)p, (void)from_pointer, (void)from_array;
}
