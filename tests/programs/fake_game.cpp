// A stand-in for the game client: records its arguments, working folder and
// the size of its own executable file (which tells builds of it apart) as
// JSON {"cwd": ..., "args": [...], "exe_size": ...} (program name left out of
// "args") into the file named by VESNOR_FAKE_GAME_RECORD, else
// "fake_game_record.json" beside itself, and exits. The record is written
// whole under a temporary name, then renamed, so a reader never sees half of it.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "platform/env.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
    using namespace vesnor;
    namespace fs = std::filesystem;
    nlohmann::json record;
    std::error_code ec;
    record["cwd"] = platform::path_to_utf8(fs::current_path(ec));
    record["args"] = platform::command_line_args(argc, argv);

    const auto self = platform::executable_path();
    if (!self) return 2;
    record["exe_size"] = fs::file_size(*self, ec);
    if (ec) return 2;

    fs::path target = self->parent_path() / "fake_game_record.json";
    if (auto named = platform::get_env_nonempty("VESNOR_FAKE_GAME_RECORD")) target = platform::utf8_path(*named);
    return platform::replace_file_durably(target, record.dump()) ? 0 : 3;
}
