#include "platform/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace vesnor::platform {

void prefer_huge_pages(void* data, std::size_t size) {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
    // Transparent huge pages set to "madvise" give them only where asked; a
    // kernel without them answers EINVAL, which changes nothing.
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace vesnor::platform
