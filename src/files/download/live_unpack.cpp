#include "files/download/live_unpack.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace vesnor::files {

namespace {

// Bytes of the blob read at once: zstd's own input block.
constexpr std::size_t kLiveReadSize = 128 * 1024;
// The decoding waits for this much more of the blob, or its end, before it
// goes on: a wake-up per piece the transfer writes cost more than the overlap won.
constexpr std::uint64_t kLiveWakeBytes = 1024 * 1024;

}  // namespace

LiveUnpack::LiveUnpack(const std::filesystem::path& blob, fileio::StreamFile& output, std::uint64_t limit)
    : blob_(blob), output_(output), limit_(limit) {}

LiveUnpack::~LiveUnpack() { stop(); }

void LiveUnpack::opened(std::uint64_t on_disk) {
    if (began_) {
        // The blob's bytes are no longer the ones the decoding has read.
        stop();
        spoiled_ = true;
        return;
    }
    {
        std::lock_guard lock(mutex_);
        on_disk_ = on_disk;
    }
    began_ = true;
    thread_ = std::thread([this] { follow(); });
}

void LiveUnpack::reached(std::uint64_t on_disk) {
    {
        std::lock_guard lock(mutex_);
        if (on_disk <= on_disk_) return;
        on_disk_ = on_disk;
        if (on_disk_ < wanted_) return;
    }
    moved_.notify_one();
}

void LiveUnpack::ended() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    moved_.notify_one();
}

std::optional<std::string> LiveUnpack::digest() {
    if (!began_ || spoiled_) return std::nullopt;
    bool ended = false;
    {
        std::lock_guard lock(mutex_);
        ended = ended_;
    }
    if (!ended) {
        stop();
        return std::nullopt;
    }
    if (thread_.joinable()) thread_.join();
    return std::exchange(digest_, std::nullopt);
}

void LiveUnpack::stop() {
    stopping_ = true;
    // Taken once, so a decoding thread about to wait has either seen the flag or is waiting for the wake-up.
    { std::lock_guard lock(mutex_); }
    moved_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void LiveUnpack::follow() {
    try {
        ZstdBlake3Stream stream(output_, limit_);
        if (!decode_all(stream)) return;
        auto digest = stream.finish();
        if (!digest) return;
        std::lock_guard lock(mutex_);
        digest_ = std::move(*digest);
    } catch (...) {
        // Nothing is lost: the blob is decoded again from its file.
    }
}

bool LiveUnpack::decode_all(ZstdBlake3Stream& stream) {
    auto source = fileio::StreamFile::open(blob_, fileio::OpenMode::Read, 0);
    if (!source) return false;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kLiveReadSize);
    std::uint64_t position = 0;
    for (;;) {
        const std::optional<std::uint64_t> on_disk = wait_past(position);
        if (!on_disk) return false;
        if (*on_disk <= position) return true;  // the body ended and every byte of it is decoded
        while (position < *on_disk) {
            if (stopping_) return false;
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(*on_disk - position, kLiveReadSize));
            auto n = source->read({buffer.get(), want});
            if (!n || *n == 0) return false;
            if (!stream.feed({buffer.get(), *n})) return false;
            position += *n;
        }
    }
}

std::optional<std::uint64_t> LiveUnpack::wait_past(std::uint64_t position) {
    std::unique_lock lock(mutex_);
    wanted_ = position + kLiveWakeBytes;
    moved_.wait(lock, [&] { return stopping_ || ended_ || on_disk_ >= wanted_; });
    if (stopping_) return std::nullopt;
    return on_disk_;
}

}  // namespace vesnor::files
