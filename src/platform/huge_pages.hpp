#pragma once
// Large buffers that are filled soon after they are made: where the system
// can, their memory comes in huge pages, one page fault for 2 MiB instead of
// one for every 4 KiB. A release manifest of many files and its model are
// such buffers; on a virtual machine each page fault costs a trip through the
// hypervisor.

#include <cstddef>

namespace vesnor::platform {

// Asks for huge pages over the whole 2 MiB blocks within [data, data + size),
// before those bytes are first written; where the system has no such pages,
// or refuses, nothing changes. Only a call to the system: no byte is touched.
void prefer_huge_pages(void* data, std::size_t size);

// Whether the heap takes its memory from the system in huge pages: every
// thread's small allocations as well as large blocks, past the heap's first
// few MiB, which it makes in ordinary pages when the process starts. Where
// it can, the setting holds from the process start, and a program calls this
// first thing in main, which also brings the setting into it. False where the
// heap has no such setting (Windows' own heap, the sanitizers' allocator).
bool prefer_huge_pages_for_heap();

// reserve(count) on a vector or a string, with its room in huge pages; room
// it already has is left as it is.
template <class Container>
void reserve_in_huge_pages(Container& container, std::size_t count) {
    if (count <= container.capacity()) return;
    container.reserve(count);
    prefer_huge_pages(container.data(), container.capacity() * sizeof(*container.data()));
}

}  // namespace vesnor::platform
