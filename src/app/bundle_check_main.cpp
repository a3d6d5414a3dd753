// vesnor_check_bundle BUNDLE: the build's check of the bundle it builds into
// the launcher. Prints each problem as "{file}: {field}: {reason}" on the
// error stream and exits with 1; exits with 0 and prints nothing when there
// is none; 2 when the file cannot be read or the arguments are wrong.
#include <cstdio>
#include <string>

#include "platform/atomic_file.hpp"
#include "platform/path_text.hpp"
#include "files/bundle_check.hpp"

int main(int argc, char** argv) {
    using namespace vesnor;
    if (argc != 2) {
        std::fprintf(stderr, "usage: vesnor_check_bundle BUNDLE.toml\n");
        return 2;
    }
    auto text = platform::read_file(platform::utf8_path(argv[1]));
    if (!text) {
        std::fprintf(stderr, "%s: %s\n", argv[1], text.error().chain().c_str());
        return 2;
    }
    const auto problems = bundle_problems(*text);
    for (const std::string& problem : problems) std::fprintf(stderr, "%s: %s\n", argv[1], problem.c_str());
    return problems.empty() ? 0 : 1;
}
