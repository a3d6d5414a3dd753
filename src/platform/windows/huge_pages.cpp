#include "platform/huge_pages.hpp"

namespace vesnor::platform {

// Windows gives large pages only to allocations made for them, with a
// privilege that players' accounts lack.
void prefer_huge_pages(void*, std::size_t) {}

bool prefer_huge_pages_for_heap() { return false; }

}  // namespace vesnor::platform
