// Feeds arbitrary bytes to the TOML record reader.
#include <cstddef>
#include <cstdint>

#include "base/toml.hpp"

namespace {
// Entry is used in two shapes: as an element of the list Doc::entries and as the single value
// Doc::links.
struct Entry {
    std::string name;
    std::string url;
};
constexpr auto describe(vesnor::base::rec::Tag<Entry>) {
    using namespace vesnor;
    return base::rec::record<Entry>("Entry", base::rec::opt("name", &Entry::name), base::rec::opt("url", &Entry::url));
}
struct Doc {
    std::string title;
    // The three integer widths differ, so one number can fit one field and not another: 70000 fits
    // width but is over the 65535 that port can hold.
    std::uint32_t width = 0;
    std::uint16_t port = 0;
    std::uint64_t big = 0;
    bool flag = false;
    std::vector<std::string> list;
    std::vector<Entry> entries;
    Entry links;
};
// Only links is req; the other seven fields are opt and have defaults to fall back on.
constexpr auto describe(vesnor::base::rec::Tag<Doc>) {
    using namespace vesnor;
    return base::rec::record<Doc>("Doc", base::rec::opt("title", &Doc::title), base::rec::opt("width", &Doc::width),
                            base::rec::opt("port", &Doc::port), base::rec::opt("big", &Doc::big), base::rec::opt("flag", &Doc::flag),
                            base::rec::opt("list", &Doc::list), base::rec::opt("entries", &Doc::entries),
                            base::rec::req("links", &Doc::links));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vesnor::base::toml_record::read<Doc>(text);
    return 0;
}
