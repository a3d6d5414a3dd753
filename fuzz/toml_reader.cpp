// Feeds arbitrary bytes to the TOML record reader.
#include <cstddef>
#include <cstdint>

#include "base/toml.hpp"

namespace {
struct Entry {
    std::string name;
    std::string url;
};
constexpr auto describe(vesnor::rec::Tag<Entry>) {
    using namespace vesnor;
    return rec::record<Entry>("Entry", rec::opt("name", &Entry::name), rec::opt("url", &Entry::url));
}
struct Doc {
    std::string title;
    std::uint32_t width = 0;
    std::uint16_t port = 0;
    std::uint64_t big = 0;
    bool flag = false;
    std::vector<std::string> list;
    std::vector<Entry> entries;
    Entry links;
};
constexpr auto describe(vesnor::rec::Tag<Doc>) {
    using namespace vesnor;
    return rec::record<Doc>("Doc", rec::opt("title", &Doc::title), rec::opt("width", &Doc::width),
                            rec::opt("port", &Doc::port), rec::opt("big", &Doc::big), rec::opt("flag", &Doc::flag),
                            rec::opt("list", &Doc::list), rec::opt("entries", &Doc::entries),
                            rec::req("links", &Doc::links));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vesnor::toml_record::read<Doc>(text);
    return 0;
}
