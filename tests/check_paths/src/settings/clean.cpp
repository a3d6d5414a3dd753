// Conversions the check accepts: through the platform layer, from the
// program's own literals, from text that is Unicode by its type, and paths.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/path_text.hpp"

namespace fs = std::filesystem;
using vesnor::platform::utf8_path;

constexpr std::string_view kFolderName = "VesnorLauncher";
constexpr const char* kFileName = "launcher_settings.toml";

fs::path clean(const fs::path& roaming, const std::string& name, std::string_view hash, const std::u16string& wide) {
    fs::path folder = utf8_path(name);
    auto blob = roaming / "cas" / utf8_path(std::string(hash) + ".zst");
    fs::path empty{};
    fs::path literal = "launcher.toml";
    fs::path unicode(u8"Игры");
    fs::path from_utf16(wide);
    folder /= "mods";
    folder += ".bak";
    const fs::path own = roaming / kFolderName / kFileName;
    folder.replace_extension("sig");
    std::ofstream out(utf8_path(name), std::ios::binary);
    std::ifstream in(roaming / "settings.json");
    const bool there = fs::exists(folder) || folder.extension() == ".zst";
    return there ? folder / blob / empty / literal / unicode / from_utf16 / own : fs::path();
}
