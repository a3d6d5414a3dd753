#pragma once
// A blob decoded while it downloads: a thread of its own follows the blob's
// temporary file as the transfer writes it and decodes it into an output the
// caller holds open, hashing on the way. The transfer and the decoding overlap
// instead of following one another; the decoded bytes and their BLAKE3 are
// those of unpack_zstd_blake3_into over the finished blob.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "files/download/fetch_file.hpp"
#include "files/file_io.hpp"
#include "files/download/unpack.hpp"

namespace vesnor::files {

class LiveUnpack final : public BodyWatcher {
public:
    // `blob`: the temporary the transfer writes; `output`: open, empty, and
    // left to this object from the first transfer's opening until digest();
    // `limit`: the decoded bytes at most (the file's size).
    LiveUnpack(const std::filesystem::path& blob, fileio::StreamFile& output, std::uint64_t limit);
    ~LiveUnpack() override;  // stops the decoding and waits for it
    LiveUnpack(const LiveUnpack&) = delete;
    LiveUnpack& operator=(const LiveUnpack&) = delete;

    // The first transfer starts the decoding; a later one (another address,
    // the body written again) makes it useless.
    void opened(std::uint64_t on_disk) override;
    void reached(std::uint64_t on_disk) override;
    void ended() override;

    // After the transfer that finished the blob: the BLAKE3 of the whole blob
    // decoded into the output, or nullopt when the decoding did not serve
    // (never started, gave up, or saw more than one transfer); the output may
    // then hold some bytes and must be made anew.
    std::optional<std::string> digest();
    // Whether the decoding started, so the output may hold some of its bytes.
    bool touched_output() const { return began_; }

private:
    void follow();
    // Decodes the blob as far as the transfer has written it, to its end; false when it gave up.
    bool decode_all(ZstdBlake3Stream& stream);
    // How far the blob is written once it is well past `position` or ended; nullopt when told to stop.
    std::optional<std::uint64_t> wait_past(std::uint64_t position);
    void stop();

    const std::filesystem::path& blob_;
    fileio::StreamFile& output_;
    const std::uint64_t limit_;
    std::thread thread_;
    bool began_ = false;    // the decoding thread was started (the transfer's thread only)
    bool spoiled_ = false;  // a second transfer came (the transfer's thread only)

    std::mutex mutex_;
    std::condition_variable moved_;
    std::uint64_t on_disk_ = 0;
    std::uint64_t wanted_ = 0;  // how far the blob must be written before the waiting decoding is woken
    bool ended_ = false;
    std::atomic<bool> stopping_{false};
    std::optional<std::string> digest_;  // set by the decoding thread when it got through
};

}  // namespace vesnor::files
