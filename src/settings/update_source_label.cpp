/*
 * Picks the label by trying answers in order: a matching mirror's name, then what
 * parse_update_source makes of the trimmed text. Mirrors come first, so even a text the parser
 * would refuse can show a name. Refused text is itself shown, shortened.
 */
#include "settings/update_source_label.hpp"

#include "base/text.hpp"
#include "base/url.hpp"
#include "settings/i18n_launcher.hpp"
#include "settings/update_source.hpp"
#include "settings/utils.hpp"

namespace vesnor::settings {

namespace {

constexpr std::size_t kMaxLabelBytes = 48;
constexpr std::size_t kLabelTailBytes = 47;

// The host of an address the URL parser refuses: the text between the
// scheme and the first "/".
std::string rough_host(std::string_view address) {
    while (address.starts_with("https://")) address.remove_prefix(8);
    while (address.starts_with("http://")) address.remove_prefix(7);
    return std::string(address.substr(0, address.find('/')));
}

// "…" and at most the last 47 bytes, starting on a character boundary.
std::string shorten(std::string_view label) {
    if (label.size() <= kMaxLabelBytes) return std::string(label);
    // A 60-byte label starts at byte 13; skipping continuation bytes can only make the tail
    // shorter.
    std::size_t start = label.size() - kLabelTailBytes;
    while (start < label.size() && (static_cast<unsigned char>(label[start]) & 0xC0) == 0x80) ++start;
    return "…" + std::string(label.substr(start));
}

}  // namespace

std::string update_source_label(std::string_view language, std::string_view source,
                                const std::vector<UpdateMirrorEntry>& mirrors) {
    const std::string wanted = trim_trailing_slash(source);
    for (const auto& mirror : mirrors) {
        if (trim_trailing_slash(mirror.url) != wanted) continue;
        const std::string_view name = base::text::trim(mirror.name);
        // A blank name does not end the search: a later mirror with the same address may supply
        // one.
        if (!name.empty()) return std::string(name);
    }

    const std::string_view trimmed = base::text::trim(source);
    if (trimmed.empty()) return translate(language, "launcherUpdateSourceUnknown");

    auto parsed = settings::parse_update_source(trimmed);
    if (!parsed) return shorten(trimmed);
    if (parsed->local() != nullptr) return translate(language, "launcherUpdateSourceLocalLabel");

    const std::string& base = parsed->remote()->base_url;
    if (auto address = base::url::parse(base); address && !address->host.empty()) return address->host;
    return rough_host(base);
}

}  // namespace vesnor::settings
