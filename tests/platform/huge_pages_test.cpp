// Large buffers in huge pages, where the system gives them.

#include "platform/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vesnor::platform {
namespace {

#ifdef __linux__
// The kB of huge pages in the mapping that holds `address` (/proc/self/smaps).
long huge_kb_around(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("AnonHugePages:", 0) == 0) {
            return std::stol(line.substr(14));
        }
    }
    return -1;
}

bool huge_pages_on_request() {
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(setting, text);
    return text.find("[madvise]") != std::string::npos || text.find("[always]") != std::string::npos;
}
#endif

TEST(PlatformHugePages, ABufferReservedForThemKeepsItsBytesAndGetsThem) {
    constexpr std::size_t kBytes = 8u << 20;
    std::vector<std::uint64_t> buffer;
    reserve_in_huge_pages(buffer, kBytes / sizeof(std::uint64_t));
    ASSERT_GE(buffer.capacity(), kBytes / sizeof(std::uint64_t));
    for (std::size_t k = 0; k < kBytes / sizeof(std::uint64_t); ++k) buffer.push_back(k * 7);
    for (std::size_t k = 0; k < buffer.size(); k += 4099) ASSERT_EQ(buffer[k], k * 7);
#ifdef __linux__
    if (!huge_pages_on_request()) GTEST_SKIP() << "this kernel gives no huge pages on request";
    // 8 MiB hold at least three whole 2 MiB blocks wherever they start.
    EXPECT_GE(huge_kb_around(buffer.data() + buffer.size() / 2), 2048);
#endif
}

// A manifest's entries are read on threads of their own, each entry a few
// small texts: that memory too should come in huge pages. The heap's first
// few MiB, made when the process starts, are ordinary pages; a model's worth
// of texts (about 13 MiB, as for 20,000 files) lies mostly past them, so the
// text looked at is one three quarters in.
TEST(PlatformHugePages, AThreadsSmallAllocationsComeInHugePagesWhereTheHeapTakesThem) {
    if (!prefer_huge_pages_for_heap()) GTEST_SKIP() << "this program's heap has no such setting";
#ifdef __linux__
    if (!huge_pages_on_request()) GTEST_SKIP() << "this kernel gives no huge pages on request";
    long huge_kb = -1;
    std::thread([&] {
        std::vector<std::string> texts(120'000);
        for (std::size_t k = 0; k < texts.size(); ++k) texts[k] = std::string(96, static_cast<char>('a' + k % 26));
        huge_kb = huge_kb_around(texts[texts.size() * 3 / 4].data());
    }).join();
    EXPECT_GE(huge_kb, 2048);
#endif
}

}  // namespace
}  // namespace vesnor::platform
