// Feeds the manifest readers documents long enough to be read in slices on
// several threads, made from a small input: the input is a head, an entry, an
// odd entry and a tail, apart by a byte 0x01; the document is the head, the
// entry a few thousand times with the odd one among them, all apart by
// commas, and the tail. Both readers must give what the one-thread reader
// gives: the same manifest, or the same error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shared/manifest_v2.hpp"
#include "shared/manifest_v2_read.hpp"

namespace {

// Enough for the split readers (2048 entries) and a few slices more.
constexpr std::size_t kLeastEntries = 2048;
constexpr std::size_t kEntrySpread = 512;

// The next part of the input, up to the next 0x01 or its end.
std::string_view next_part(std::string_view& rest) {
    const std::size_t end = rest.find('\x01');
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return part;
}

std::string expand(std::string_view input) {
    std::string_view rest = input;
    const std::string_view head = next_part(rest);
    const std::string_view entry = next_part(rest);
    const std::string_view odd = next_part(rest);
    const std::string_view tail = next_part(rest);
    // Taken from the input, so that the fuzzer moves them too.
    const std::size_t count = kLeastEntries + input.size() * 131 % kEntrySpread;
    const std::size_t odd_at = input.size() * 7919 % count;
    std::string text(head);
    text.reserve(head.size() + count * (entry.size() + 1) + odd.size() + tail.size());
    for (std::size_t k = 0; k < count; ++k) {
        if (k > 0) text += ',';
        text += k == odd_at ? odd : entry;
    }
    text += tail;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesnor::shared;
    const std::string text = expand(std::string_view(reinterpret_cast<const char*>(data), size));

    auto whole = parse_manifest_v2_one_thread(text);
    auto v2 = parse_manifest_v2(text);
    auto model = parse_manifest_v2_model(text);
    if (v2.ok() != whole.ok() || model.ok() != whole.ok()) std::abort();
    if (!whole.ok()) {
        if (v2.error().message() != whole.error().message()) std::abort();
        if (model.error().message() != whole.error().message()) std::abort();
        return 0;
    }
    if (!(*v2 == *whole)) std::abort();
    if (model->schema != whole->schema || !(model->manifest == manifest_from_v2(*whole))) std::abort();
    return 0;
}
