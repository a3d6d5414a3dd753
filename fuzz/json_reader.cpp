// Feeds arbitrary bytes to the strict JSON reader: typed, lenient and dynamic.
#include <cstddef>
#include <cstdint>

#include "base/json.hpp"

namespace {
struct Item {
    std::string name;
    std::uint32_t n = 0;
    std::optional<std::string> o;
};
constexpr auto describe(vesnor::rec::Tag<Item>) {
    using namespace vesnor;
    return rec::record<Item>("Item", rec::req("name", &Item::name), rec::opt("n", &Item::n), rec::opt("o", &Item::o));
}
struct Doc {
    std::string a;
    std::uint64_t b = 0;
    bool c = false;
    double d = 0;
    std::vector<Item> items;
    std::map<std::string, std::int64_t> m;
    vesnor::json::Value any;
};
constexpr auto describe(vesnor::rec::Tag<Doc>) {
    using namespace vesnor;
    return rec::record<Doc>("Doc", rec::req("a", &Doc::a), rec::opt("b", &Doc::b), rec::opt("c", &Doc::c),
                            rec::opt("d", &Doc::d), rec::opt("items", &Doc::items), rec::opt("m", &Doc::m),
                            rec::opt("any", &Doc::any));
}
// The lenient forms: loose fields, and a list that keeps the elements that fit.
struct LenientDoc {
    std::string a;
    std::uint32_t n = 7;
    std::optional<Item> item;
    vesnor::rec::FittingList<Item> items;
};
constexpr auto describe(vesnor::rec::Tag<LenientDoc>) {
    using namespace vesnor;
    return rec::record<LenientDoc>("LenientDoc", rec::req("a", &LenientDoc::a), rec::loose("n", &LenientDoc::n),
                                   rec::loose("item", &LenientDoc::item), rec::loose("items", &LenientDoc::items));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto typed = vesnor::json::read<Doc>(text);
    if (typed.ok()) (void)vesnor::json::write_pretty(*typed);
    auto lenient = vesnor::json::read_fitting<LenientDoc>(text);
    if (lenient.ok() && *lenient) (void)vesnor::json::write_pretty(**lenient);
    auto dynamic = vesnor::json::parse(text);
    if (dynamic.ok()) (void)vesnor::json::write_pretty(*dynamic);
    return 0;
}
