/*
 * Holds the portable half of durable replacement: temporary names, the retry over them and the
 * test hook. The overload without a temporary path picks a name and hands it to the one that does
 * the writing, which calls back through detail::before_replace_rename.
 */
#include "platform/atomic_file.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

#include <fmt/format.h>

#include "platform/detail.hpp"

namespace vesnor::platform {

namespace {

std::uint64_t random_tag() {
    static std::atomic<std::uint64_t> counter{0};
    std::random_device device;
    std::uint64_t tag = (std::uint64_t{device()} << 32) ^ device();
    // Some random devices repeat themselves; the clock and a counter keep calls apart anyway.
    tag ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // Each call gets its own count, and multiplying by an odd constant modulo 2^64 keeps different
    // counts different.
    tag ^= (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull;
    return tag;
}

// Access takes no lock, which is why the hook has to be set before replacements start.
std::function<void(const std::filesystem::path&)>& before_rename_hook() {
    static std::function<void(const std::filesystem::path&)> hook;
    return hook;
}

}  // namespace

void set_before_replace_rename_hook_for_testing(std::function<void(const std::filesystem::path& temp)> hook) {
    before_rename_hook() = std::move(hook);
}

void detail::before_replace_rename(const std::filesystem::path& temp) {
    if (before_rename_hook()) before_rename_hook()(temp);
}

std::filesystem::path sibling_temp_path(const std::filesystem::path& target) {
    std::filesystem::path temp = target;
    // Appending to the file name keeps the temporary file in the target's folder, so the rename
    // stays within one folder.
    temp += fmt::format(".{:016x}.tmp", random_tag());
    return temp;
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& file) {
    auto bytes = read_file(file);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

base::Status replace_file_durably(const std::filesystem::path& target, std::string_view bytes, FileMode mode) {
    base::Status written;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        written = replace_file_durably(target, sibling_temp_path(target), bytes, mode);
        // Only a taken name is worth another try; success or any other error returns at once.
        if (written.ok() || !detail::is_name_taken(written.error())) return written;
    }
    return written;  // every name tried was taken
}

}  // namespace vesnor::platform
