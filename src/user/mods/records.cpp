#include "user/mods/records.hpp"

#include "core/text.hpp"

namespace vesnor::mods {

ClientKind parse_client_kind(std::string_view text) {
    const std::string lowered = text::to_lower_ascii(text::trim(text));
    if (lowered == "classic") return ClientKind::Classic;
    return ClientKind::Interlude;  // "il", "interlude" and anything unknown
}

}  // namespace vesnor::mods
