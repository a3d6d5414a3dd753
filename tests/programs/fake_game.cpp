// A stand-in for the game client: records its arguments, working folder and
// the size of its own executable file (which tells builds of it apart) as
// JSON {"cwd": ..., "args": [...], "exe_size": ...} (program name left out of
// "args") into the file named by VESNOR_FAKE_GAME_RECORD, else
// "fake_game_record.json" beside itself, and exits. The record is written
// whole under a temporary name, then renamed, so a reader never sees half of it.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    nlohmann::json record;
    std::error_code ec;
    record["cwd"] = fs::current_path(ec).string();
    record["args"] = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) record["args"].push_back(argv[i]);

    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return 2;
    record["exe_size"] = fs::file_size(self, ec);
    if (ec) return 2;

    fs::path target;
    if (const char* named = std::getenv("VESNOR_FAKE_GAME_RECORD"); named != nullptr && *named != '\0') {
        target = named;
    } else {
        target = self.parent_path() / "fake_game_record.json";
    }
    fs::path temp = target;
    temp += ".partial";
    std::string text = record.dump();
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) return 3;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return 4;
    fs::rename(temp, target, ec);
    return ec ? 5 : 0;
}
