// Feeds arbitrary text to the update-source rules and the address parser
// behind them: nothing may crash, a confined path never holds a ".." part, and
// a parsed address keeps its path when parsed again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.hpp"
#include "shared/manifest_v2.hpp"
#include "settings/update_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesnor;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)patcher::parse_update_source(text);
    auto confined = patcher::confine_local_update_path("root", text);
    if (confined.ok()) {
        for (const auto& part : *confined) {
            if (part == "..") std::abort();
        }
    }
    (void)patcher::resolve_update_file("root", text);

    auto parsed = url::parse(text);
    if (parsed.ok()) {
        const std::string again_text = parsed->scheme + "://" + parsed->host +
                                       (parsed->port ? ":" + std::to_string(*parsed->port) : std::string()) +
                                       parsed->path;
        auto again = url::parse(again_text);
        if (again.ok() && again->path != parsed->path) std::abort();
        (void)url::windows_path_from_file_url(*parsed);
        (void)url::posix_path_from_file_url(*parsed);
    }
    (void)url::utf8_error_text(text);
    const std::string decoded = url::percent_decode(text);
    if (url::percent_decode(url::percent_encode_segment(text)) != text) std::abort();

    manifest_v2::FileEntry entry;
    entry.path = std::string(text);
    (void)patcher::game_file_url("https://cdn.example/base", "", entry);
    (void)patcher::manifest_url_candidates(text, ClientKind::Interlude);
    return 0;
}
