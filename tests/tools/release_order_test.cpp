// The order in which a publication shows its files to a web server's readers,
// watched through the kernel's file events (inotify) rather than by a reader
// that might look at the wrong moment: blobs and the pointer appear only by a
// rename of a whole file, and the pointer only once the manifest and every
// blob it names are in place.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "files/download/unpack.hpp"
#include "platform/atomic_file.hpp"
#include "release/publish.hpp"
#include "shared/manifest_v2.hpp"
#include "shared/manifest_v2_read.hpp"
#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "tools/release_tool.hpp"

namespace vesnor {
namespace {

using namespace release_tool_test;  // fs, TempDir, read_file_text and the tool's runs

// What happened to a name in a watched folder.
struct FileEvent {
    fs::path folder;
    std::string name;
    std::uint32_t mask = 0;
};

// The writes (IN_CREATE, IN_MODIFY, IN_CLOSE_WRITE) and renames into place
// (IN_MOVED_TO) of the names in some folders, queued by the kernel while the
// test runs and read afterwards.
class FolderWatch {
public:
    static constexpr std::uint32_t kWritten = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE;

    FolderWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    ~FolderWatch() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool watch(const fs::path& folder) {
        const int wd = ::inotify_add_watch(fd_, folder.c_str(), kWritten | IN_MOVED_TO);
        if (wd < 0) return false;
        folders_[wd] = folder;
        return true;
    }

    // Every event queued so far; false when the queue overflowed (some are lost).
    bool read(std::vector<FileEvent>& events) {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n == 0 || errno == EAGAIN;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_Q_OVERFLOW) != 0) return false;
                if (event->len > 0) events.push_back({folders_[event->wd], event->name, event->mask});
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
    std::map<int, fs::path> folders_;
};

// The names that were written to in place, and those renamed into place, among `events` matching `name`.
struct NameEvents {
    std::vector<std::string> written;
    std::vector<std::string> renamed;
};
NameEvents events_named(const std::vector<FileEvent>& events, const std::regex& name) {
    NameEvents out;
    for (const FileEvent& event : events) {
        if (!std::regex_match(event.name, name)) continue;
        if ((event.mask & FolderWatch::kWritten) != 0) out.written.push_back(event.name);
        if ((event.mask & IN_MOVED_TO) != 0) out.renamed.push_back(event.name);
    }
    return out;
}

// Why the release `pointer_json` names is not whole under `root` ("" when it is).
std::string incomplete_release(const fs::path& root, const std::string& pointer_json, const fs::path& scratch) {
    auto pointer = shared::parse_release_pointer(pointer_json);
    if (!pointer) return "the pointer does not read: \"" + pointer_json + "\"";
    auto manifest_bytes = platform::read_file(root / pointer->manifest_url);
    if (!manifest_bytes) return "its manifest is not in place: " + manifest_bytes.error().message();
    if (base::hash::blake3_hex(*manifest_bytes) != pointer->manifest_blake3) return "its manifest is not the one it names";
    auto manifest = shared::parse_manifest_v2(*manifest_bytes);
    if (!manifest) return "its manifest does not read";
    for (const shared::FileEntryV2& file : manifest->files) {
        const fs::path blob = root / "cas" / file.hash.substr(0, 2) / (file.hash + ".zst");
        auto unpacked = files::unpack_zstd_file_blake3(blob, scratch);
        if (!unpacked || *unpacked != file.hash) return "the blob of " + file.relativePath + " is not whole";
    }
    return "";
}

class ReleaseOrder : public ::testing::Test {
protected:
    ReleaseOrder() {
        dir_.write("game/system/a.dat", "alpha");
        dir_.write("game/system/b.dat", std::string(3 * 1024 * 1024 + 5, 'b'));
        dir_.write("game/data/c.bin", "charlie");
        testsupport::write_new_key_file(key_file_);
    }

    release::PublishRequest request(const std::string& version) const {
        release::PublishRequest r;
        r.files = game_;
        r.out = out_;
        r.key_file = key_file_;
        r.spec.base_url = "http://127.0.0.1:1";
        r.spec.version = version;
        return r;
    }

    TempDir dir_;
    fs::path game_ = dir_.path() / "game";
    fs::path out_ = dir_.path() / "out";
    fs::path key_file_ = dir_.path() / "release.key";
};

// Every time the pointer is about to be renamed into place, the release it
// names is already whole; and it never appears, empty or not, any other way.
TEST_F(ReleaseOrder, ThePointerAppearsOnlyByRenameOnceItsReleaseIsWhole) {
    fs::create_directories(out_ / "game/interlude");
    FolderWatch watch;
    ASSERT_TRUE(watch.watch(out_ / "game/interlude"));
    std::vector<std::string> faults;
    int pointers = 0;
    platform::set_before_replace_rename_hook_for_testing([&](const fs::path& temp) {
        if (!temp.filename().string().starts_with("current.json.")) return;
        ++pointers;
        const std::string why = incomplete_release(out_, read_file_text(temp), dir_.path() / "unpacked");
        if (!why.empty()) faults.push_back(why);
    });
    release::publish(request("1.0.0"));
    dir_.write("game/system/a.dat", "alpha, changed");
    dir_.write("game/data/d.bin", "delta");
    release::publish(request("1.0.1"));
    platform::set_before_replace_rename_hook_for_testing(nullptr);

    EXPECT_EQ(pointers, 2);
    EXPECT_EQ(faults, std::vector<std::string>{});
    std::vector<FileEvent> events;
    ASSERT_TRUE(watch.read(events));
    const NameEvents pointer = events_named(events, std::regex("current\\.json"));
    EXPECT_EQ(pointer.written, std::vector<std::string>{});
    EXPECT_EQ(pointer.renamed.size(), 2u);
    EXPECT_EQ(incomplete_release(out_, read_file_text(out_ / "game/interlude/current.json"), dir_.path() / "u"), "");
}

// A blob is written under a temporary name and renamed into place: a reader
// never finds a blob's own name holding part of it.
TEST_F(ReleaseOrder, EveryBlobAppearsOnlyByRename) {
    FolderWatch watch;
    for (int i = 0; i < 256; ++i) {
        const fs::path folder = out_ / "cas" / fmt::format("{:02x}", i);
        fs::create_directories(folder);
        ASSERT_TRUE(watch.watch(folder));
    }
    std::vector<std::string> args = {"--files", game_.string(), "--out", out_.string(), "--base-url",
                                     "http://127.0.0.1:1", "--key", key_file_.string(), "--version", "1.0.0"};
    auto first = run_tool(args);
    ASSERT_TRUE(succeeded(first)) << first.err;
    dir_.write("game/system/a.dat", "alpha, changed");
    args.back() = "1.0.1";
    auto second = run_tool(args);
    ASSERT_TRUE(succeeded(second)) << second.err;

    std::vector<FileEvent> events;
    ASSERT_TRUE(watch.read(events));
    const NameEvents blobs = events_named(events, std::regex("[0-9a-f]{64}\\.zst"));
    EXPECT_EQ(blobs.written, std::vector<std::string>{});
    std::set<std::string> published;
    for (const std::string& file : files_under(out_ / "cas")) published.insert(fs::path(file).filename().string());
    EXPECT_EQ(std::set<std::string>(blobs.renamed.begin(), blobs.renamed.end()), published);
    EXPECT_EQ(blobs.renamed.size(), std::stoul(printed(first, "new_blobs")) + std::stoul(printed(second, "new_blobs")));
    EXPECT_EQ(published.size(), 4u);
}

}  // namespace
}  // namespace vesnor
