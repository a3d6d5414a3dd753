// vesnor_check_bundle [--allow-no-release-key] BUNDLE: the build's check of
// the bundle it builds into the launcher. Prints each problem as
// "{file}: {field}: {reason}" on the error stream and exits with 1; exits with
// 0 and prints nothing when there is none; 2 when the file cannot be read or
// the arguments are wrong. --allow-no-release-key is a development build's
// opt-out (VESNOR_UNSIGNED_DEV_BUILD): an empty manifest_public_key passes.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/atomic_file.hpp"
#include "platform/path_text.hpp"
#include "files/bundle_check.hpp"

int main(int argc, char** argv) {
    using namespace vesnor;
    files::BundleCheckOptions options;
    int first = 1;
    if (argc == 3 && std::string_view(argv[1]) == "--allow-no-release-key") {
        options.allow_no_release_key = true;
        first = 2;
    }
    if (argc != first + 1) {
        std::fprintf(stderr, "usage: vesnor_check_bundle [--allow-no-release-key] BUNDLE.toml\n");
        return 2;
    }
    const char* path = argv[first];
    auto text = platform::read_file(platform::utf8_path(path));
    if (!text) {
        std::fprintf(stderr, "%s: %s\n", path, text.error().chain().c_str());
        return 2;
    }
    const auto problems = files::bundle_problems(*text, options);
    for (const std::string& problem : problems) std::fprintf(stderr, "%s: %s\n", path, problem.c_str());
    return problems.empty() ? 0 : 1;
}
