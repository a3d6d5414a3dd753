// Feeds arbitrary bytes to the strict JSON reader: typed, lenient and dynamic.
#include <cstddef>
#include <cstdint>

#include "base/json.hpp"

namespace {
// Item is read under both rule sets: as an element of Doc::items, and leniently as
// LenientDoc::item and in its fitting list. The describe functions tie each member to its key and
// mark it req, opt or loose, so a new member needs an entry there too.
struct Item {
    std::string name;
    std::uint32_t n = 0;
    std::optional<std::string> o;
};
constexpr auto describe(vesnor::base::rec::Tag<Item>) {
    using namespace vesnor;
    return base::rec::record<Item>("Item", base::rec::req("name", &Item::name), base::rec::opt("n", &Item::n), base::rec::opt("o", &Item::o));
}
struct Doc {
    std::string a;
    std::uint64_t b = 0;
    bool c = false;
    double d = 0;
    std::vector<Item> items;
    std::map<std::string, std::int64_t> m;
    vesnor::base::json::Value any;
};
constexpr auto describe(vesnor::base::rec::Tag<Doc>) {
    using namespace vesnor;
    return base::rec::record<Doc>("Doc", base::rec::req("a", &Doc::a), base::rec::opt("b", &Doc::b), base::rec::opt("c", &Doc::c),
                            base::rec::opt("d", &Doc::d), base::rec::opt("items", &Doc::items), base::rec::opt("m", &Doc::m),
                            base::rec::opt("any", &Doc::any));
}
// The lenient forms: loose fields, and a list that keeps the elements that fit.
struct LenientDoc {
    std::string a;
    // Not zero, so a field left at its default can be told from one read as 0.
    std::uint32_t n = 7;
    std::optional<Item> item;
    vesnor::base::rec::FittingList<Item> items;
};
constexpr auto describe(vesnor::base::rec::Tag<LenientDoc>) {
    using namespace vesnor;
    return base::rec::record<LenientDoc>("LenientDoc", base::rec::req("a", &LenientDoc::a), base::rec::loose("n", &LenientDoc::n),
                                   base::rec::loose("item", &LenientDoc::item), base::rec::loose("items", &LenientDoc::items));
}
}  // namespace

// The three readers run one after another on the same bytes, and a refusal by one does not stop
// the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto typed = vesnor::base::json::read<Doc>(text);
    if (typed.ok()) (void)vesnor::base::json::write_pretty(*typed);
    auto lenient = vesnor::base::json::read_fitting<LenientDoc>(text);
    // Two checks come before the double dereference: the read can succeed and still hold no
    // document.
    if (lenient.ok() && *lenient) (void)vesnor::base::json::write_pretty(**lenient);
    auto dynamic = vesnor::base::json::parse(text);
    if (dynamic.ok()) (void)vesnor::base::json::write_pretty(*dynamic);
    return 0;
}
