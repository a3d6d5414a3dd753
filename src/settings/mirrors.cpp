/*
 * Builds the list of update servers in two stages, the second run only when the first yields
 * nothing. Both stages compare addresses after trimming, so of two that differ only in a trailing
 * slash the first one stays, with its label.
 */
#include "settings/mirrors.hpp"

#include <set>
#include <string_view>

#include <fmt/format.h>

#include "base/text.hpp"
#include "settings/utils.hpp"

namespace vesnor::settings {

std::vector<UpdateMirrorEntry> update_mirror_entries(const LauncherBundle& bundle) {
    std::vector<UpdateMirrorEntry> out;
    std::set<std::string> seen;
    for (const auto& entry : bundle.update_mirrors) {
        std::string url = trim_trailing_slash(entry.url);
        if (url.empty() || !seen.insert(url).second) continue;
        std::string label(base::text::trim(entry.name));
        // The label copies the address here, before `url` is moved from below.
        if (label.empty()) label = url;
        out.push_back({std::move(label), std::move(url)});
    }
    if (!out.empty()) return out;

    // No usable named server: the primary source and the plain mirrors. Entries
    // dropped above do not count as seen.
    seen.clear();
    std::string primary = trim_trailing_slash(bundle.update_server_url);
    if (!primary.empty()) {
        // `seen` needs its copy before `primary` is moved, so that a plain mirror repeating the
        // primary address is dropped.
        seen.insert(primary);
        out.push_back({"Primary", std::move(primary)});
    }
    for (std::size_t i = 0; i < bundle.mirrors.size(); ++i) {
        std::string url = trim_trailing_slash(bundle.mirrors[i]);
        // With the first mirror blank and the second usable, the list shows "Mirror 2".
        if (url.empty() || !seen.insert(url).second) continue;  // its number stays used
        out.push_back({fmt::format("Mirror {}", i + 1), std::move(url)});
    }
    return out;
}

std::vector<std::string> update_mirror_urls(const std::vector<UpdateMirrorEntry>& entries) {
    std::vector<std::string> urls;
    urls.reserve(entries.size());
    for (const auto& entry : entries) urls.push_back(entry.url);
    return urls;
}

}  // namespace vesnor::settings
