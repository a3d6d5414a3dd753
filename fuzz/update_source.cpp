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

// Passes one input through the source rules, the path confinement and the address parser in turn.
// A refused input is a normal outcome and the run goes on; abort marks a broken promise.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesnor;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)settings::parse_update_source(text);
    auto confined = settings::confine_local_update_path("root", text);
    if (confined.ok()) {
        for (const auto& part : *confined) {
            // Compares whole parts, so a name such as "a..b" passes.
            if (part == "..") std::abort();
        }
    }
    (void)settings::resolve_update_file("root", text);

    auto parsed = base::url::parse(text);
    if (parsed.ok()) {
        // The address is rebuilt from its parsed parts, the port with its colon only when there is
        // one.
        const std::string again_text = parsed->scheme + "://" + parsed->host +
                                       (parsed->port ? ":" + std::to_string(*parsed->port) : std::string()) +
                                       parsed->path;
        auto again = base::url::parse(again_text);
        // A rebuilt address that no longer parses is let through; only a changed path counts.
        if (again.ok() && again->path != parsed->path) std::abort();
        (void)base::url::windows_path_from_file_url(*parsed);
        (void)base::url::posix_path_from_file_url(*parsed);
    }
    (void)base::url::utf8_error_text(text);
    const std::string decoded = base::url::percent_decode(text);
    // Encoding must also cover the percent sign itself: "%41" has to come back as "%41", not as
    // "A".
    if (base::url::percent_decode(base::url::percent_encode_segment(text)) != text) std::abort();

    shared::FileEntry entry;
    entry.path = std::string(text);
    (void)settings::game_file_url("https://cdn.example/base", "", entry);
    (void)settings::manifest_url_candidates(text, settings::ClientKind::Interlude);
    return 0;
}
