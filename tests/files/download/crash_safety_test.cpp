// A download killed with SIGKILL in the middle of a transfer: every client
// file holds its old or its new content at every moment, before, during and
// after the kill, and the next run resumes the interrupted transfer with a
// byte range and brings the folder to the new release exactly.

#ifndef _WIN32

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.hpp"
#include "support/piped_child.hpp"
#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "files/download/download_test_support.hpp"

namespace vesnor::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::download::sample_content;
using testsupport::BuiltRelease;
using testsupport::Ed25519TestKey;
using testsupport::HttpReply;
using testsupport::HttpTestServer;
using testsupport::ReleaseFile;
using testsupport::ReleaseSpec;

constexpr auto kPatience = 60s;

// The install helper as a child process, its output in a file.
class Installer : public testing::PipedChild {
public:
    Installer(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              const fs::path& output)
        : PipedChild(VESNOR_TESTPROG_install_release, args, testing::PipedChildOptions{env, output, false}),
          output_(output) {}

    // The wait status; nullopt when the child did not end in time (it is then killed).
    std::optional<int> wait() { return wait_within(kPatience); }

    std::string output() const { return testing::read_file_text(output_); }

private:
    fs::path output_;
};

bool is_temporary(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.ends_with(".download") || name.ends_with(".download.zst");
}

// Keeps reading every client file and notes each read that is neither the
// file's old content nor its new one. A missing file is fine only where the
// old release had none.
class Watcher {
public:
    Watcher(fs::path folder, std::map<std::string, std::optional<std::string>> old_content,
            std::map<std::string, std::string> new_content)
        : folder_(std::move(folder)), old_(std::move(old_content)), new_(std::move(new_content)) {
        thread_ = std::thread([this] { watch(); });
    }
    ~Watcher() { stop(); }

    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    // Waits until at least `more` further rounds over all files are done.
    bool wait_rounds(int more) {
        const int target = rounds_.load() + more;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (rounds_.load() < target && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return rounds_.load() >= target;
    }

    std::vector<std::string> violations() const {
        std::lock_guard lock(mutex_);
        return violations_;
    }
    // Reads that found the old or the new content, per path.
    std::map<std::string, std::pair<int, int>> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void watch() {
        while (!stop_) {
            for (const auto& [path, expected_new] : new_) check(path, expected_new);
            ++rounds_;
        }
    }

    void check(const std::string& path, const std::string& expected_new) {
        const fs::path file = folder_ / path;
        std::error_code ec;
        const bool exists = fs::exists(file, ec);
        const std::optional<std::string>& expected_old = old_.at(path);
        std::lock_guard lock(mutex_);
        if (!exists) {
            if (expected_old) violations_.push_back(path + ": missing");
            return;
        }
        const std::string content = testing::read_file_text(file);
        if (content == expected_new) {
            ++seen_[path].second;
        } else if (expected_old && content == *expected_old) {
            ++seen_[path].first;
        } else if (violations_.size() < 20) {
            violations_.push_back(fmt::format("{}: {} bytes, neither the old nor the new content", path,
                                              content.size()));
        }
    }

    fs::path folder_;
    std::map<std::string, std::optional<std::string>> old_;
    std::map<std::string, std::string> new_;
    std::atomic<bool> stop_{false};
    std::atomic<int> rounds_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> violations_;
    std::map<std::string, std::pair<int, int>> seen_;
    std::thread thread_;
};

struct ReleaseKind {
    const char* name;
    bool legacy;  // the older manifest with plain files under "game/", else blobs of the file-level manifest
};

class CrashSafetyTest : public ::testing::TestWithParam<ReleaseKind> {
protected:
    static constexpr const char* kLarge = "system/engine.dll";

    std::vector<ReleaseFile> old_files() const {
        return {{kLarge, sample_content(1'500'000, 1)},
                {"data/map.dat", sample_content(200'000, 2)},
                {"data/readme.txt", "old readme"},
                {"system/gone.ini", "kept by the user's copy"}};
    }
    std::vector<ReleaseFile> new_files() const {
        return {{kLarge, sample_content(1'600'000, 11)},
                {"data/map.dat", sample_content(180'000, 12)},
                {"data/readme.txt", "new readme, longer than the old one"},
                {"data/added.txt", "a file the old release did not have"}};
    }

    BuiltRelease publish() {
        ReleaseSpec spec;
        spec.base_url = server_.base_url();
        spec.files = new_files();
        if (GetParam().legacy) {
            spec.write_pointer = false;
            spec.write_legacy = true;
            spec.legacy_compressed = false;
        }
        BuiltRelease built = testsupport::write_release(tmp_.path() / "cdn", spec, key_);
        testsupport::serve_folder(server_, built.root);
        return built;
    }

    // Where the large file travels, and its body as served.
    std::pair<std::string, std::string> large_route(const BuiltRelease& built) const {
        const std::string relative = GetParam().legacy ? std::string("game/") + kLarge : built.blob_paths[0];
        return {"/" + relative, testing::read_file_text(built.root / relative)};
    }
    fs::path large_temporary() const {
        return client_ / (std::string(kLarge) + (GetParam().legacy ? ".download" : ".download.zst"));
    }

    std::unique_ptr<Installer> start_installer(const std::string& output_name) {
        return std::make_unique<Installer>(
            std::vector<std::string>{server_.base_url(), client_.string(), key_.public_key_hex()},
            std::map<std::string, std::string>{{"LOCALAPPDATA", (tmp_.path() / "local").string()},
                                               {"APPDATA", (tmp_.path() / "roaming").string()}},
            tmp_.path() / output_name);
    }

    TempDir tmp_{"crash_safety_"};
    fs::path client_ = tmp_.path() / "client";
    HttpTestServer server_;
    Ed25519TestKey key_ = Ed25519TestKey::generate();
};

TEST_P(CrashSafetyTest, KilledDownloadLeavesWholeFilesAndTheNextRunResumesIt) {
    for (const auto& file : old_files()) testsupport::write_file(client_ / file.path, file.content);
    testsupport::write_file(client_ / "option.ini", "user settings");
    const BuiltRelease built = publish();

    const auto [large_path, large_body] = large_route(built);
    HttpReply stalled{200, large_body};
    stalled.stall_after = large_body.size() / 3;
    server_.serve(large_path, stalled);

    std::map<std::string, std::optional<std::string>> old_content;
    std::map<std::string, std::string> new_content;
    for (const auto& file : new_files()) {
        new_content[file.path] = file.content;
        old_content[file.path] = std::nullopt;
    }
    for (const auto& file : old_files()) {
        if (new_content.count(file.path)) old_content[file.path] = file.content;
    }
    Watcher watcher(client_, old_content, new_content);
    ASSERT_TRUE(watcher.wait_rounds(1));

    // First run: killed while the large file is on its way.
    auto first = start_installer("first.out");
    ASSERT_TRUE(first->started());
    const fs::path partial = large_temporary();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::error_code ec;
    while (std::chrono::steady_clock::now() < deadline && first->running()) {
        if (fs::exists(partial, ec) && fs::file_size(partial, ec) > 0 && !ec) break;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(first->running()) << first->output();
    ASSERT_GT(fs::file_size(partial, ec), 0u) << first->output();
    first->kill_hard();
    ASSERT_TRUE(watcher.wait_rounds(3));

    const std::uint64_t resumed_from = fs::file_size(partial);
    EXPECT_LT(resumed_from, large_body.size());
    EXPECT_EQ(testing::read_file_text(client_ / kLarge), old_files()[0].content);
    EXPECT_EQ(server_.request_count(large_path), 1u);

    // Second run: the server is healthy again, and the transfer continues where it stopped.
    server_.serve(large_path, HttpReply{200, large_body});
    auto second = start_installer("second.out");
    ASSERT_TRUE(second->started());
    const std::optional<int> status = second->wait();
    ASSERT_TRUE(status) << "the second run did not end\n" << second->output();
    ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << second->output();
    ASSERT_TRUE(watcher.wait_rounds(2));
    watcher.stop();

    EXPECT_EQ(watcher.violations(), std::vector<std::string>{});
    // The watcher saw the interrupted file old, and every file new in the end.
    auto seen = watcher.seen();
    EXPECT_GT(seen[kLarge].first, 0);
    for (const auto& [path, content] : new_content) EXPECT_GT(seen[path].second, 0) << path;
    const auto requests = server_.requests(large_path);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), std::nullopt);
    EXPECT_EQ(requests[1].header("Range"), fmt::format("bytes={}-", resumed_from));

    // The new release exactly, the user's files kept, no temporary file left.
    std::vector<ReleaseFile> expected = new_files();
    expected.push_back({"option.ini", "user settings"});
    expected.push_back({"system/gone.ini", "kept by the user's copy"});
    std::map<std::string, std::string> want;
    for (const auto& file : expected) want[file.path] = file.content;
    std::map<std::string, std::string> have;
    for (const auto& file : testsupport::read_release_files(client_)) have[file.path] = file.content;
    EXPECT_EQ(have.size(), want.size());
    for (const auto& [path, content] : want) {
        EXPECT_TRUE(have.count(path) && have[path] == content) << path;
    }
    for (const auto& [path, content] : have) {
        EXPECT_FALSE(is_temporary(path)) << path;
        EXPECT_TRUE(want.count(path)) << "unexpected " << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Releases, CrashSafetyTest,
                         ::testing::Values(ReleaseKind{"Blobs", false}, ReleaseKind{"PlainFiles", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesnor::files

#endif  // _WIN32
