#pragma once
// Shared bits of the download tests: zstd frames made with the real library,
// file helpers, and a UI-event channel drained into a list.

#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "base/runtime.hpp"
#include "support/queued.hpp"
#include "support/test_files.hpp"
#include "controller/events.hpp"

namespace vesnor::testing::download {

// Client limits of the download tests: a stuck test fails instead of hanging.
inline core::HttpSettings test_http_settings() {
    core::HttpSettings s;
    s.connect_timeout = std::chrono::seconds(5);
    s.read_timeout = std::chrono::seconds(10);
    return s;
}

// One complete zstd frame of `content`, with a content checksum.
inline std::string zstd_frame(std::string_view content, int level = 3) {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1);
    std::string out(ZSTD_compressBound(content.size()), '\0');
    std::size_t n = ZSTD_compress2(ctx, out.data(), out.size(), content.data(), content.size());
    ZSTD_freeCCtx(ctx);
    if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

// Content that compresses only a little, so that frames span several buffers.
inline std::string sample_content(std::size_t size, std::uint32_t seed = 1) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>((i % 64) < 16 ? 'a' + (i % 7) : x & 0xFF);
    }
    return out;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using vesnor::testing::read_file_text;

using vesnor::testing::drain;

template <class T>
std::vector<T> events_of(const std::vector<controller::UiEvent>& events) {
    std::vector<T> out;
    for (const auto& e : events) {
        if (const T* v = std::get_if<T>(&e)) out.push_back(*v);
    }
    return out;
}

}  // namespace vesnor::testing::download
