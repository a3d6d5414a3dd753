// The "new launcher" of the self-update tests: writes "update_marker.txt"
// beside its own executable with the number of its arguments and its path:
//   args={count}
//   exe={path}
// The file is written whole (temporary file, then rename), so a reader never
// sees half of it. Exit code 0, or 2 when its own path is unknown.
#include <string>

#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

int main(int argc, char**) {
    using namespace vesnor;
    const auto self = platform::executable_path();
    if (!self) return 2;
    const std::string text =
        "args=" + std::to_string(argc - 1) + "\nexe=" + platform::path_to_utf8(*self) + "\n";
    return platform::replace_file_durably(self->parent_path() / "update_marker.txt", text) ? 0 : 2;
}
