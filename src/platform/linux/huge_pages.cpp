#include "platform/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <string_view>

#if VESNOR_JEMALLOC
#include <jemalloc/jemalloc.h>

// jemalloc reads its settings from here when the process starts, before any
// code of ours runs. Its memory comes in huge pages. One arena: memory one
// thread frees is what the next thread's allocations reuse (a second arena
// made the check's workers take fresh pages while the manifest's freed text
// sat idle in the first), and the threads' caches serve most allocations
// without the arena's lock.
extern "C" const char* malloc_conf;
const char* malloc_conf = "thp:always,narenas:1";
#endif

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

bool prefer_huge_pages_for_heap() {
#if VESNOR_JEMALLOC
    const char* mode = nullptr;
    std::size_t size = sizeof mode;
    return ::mallctl("opt.thp", &mode, &size, nullptr, 0) == 0 && mode != nullptr && std::string_view(mode) == "always";
#else
    return false;
#endif
}

}  // namespace vesnor::platform
