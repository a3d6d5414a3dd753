// The file check of a client folder, for the check benchmark:
//
//   bench_check make --game DIR --list FILE --count N --size BYTES [--seed N]
//       writes N files of BYTES pseudo-random bytes under DIR (100 files per
//       folder) and FILE, one "path size blake3" line per file;
//   bench_check manifest --list FILE --manifest FILE
//       writes the release manifest of that list as the release tool
//       publishes it (schema 3, pretty JSON);
//   bench_check run --game DIR --manifest FILE --local DIR (--full | --quick)
//       reads that manifest as the launcher reads a fetched one, then runs
//       the launcher's full check over DIR against it, as the prepare-client
//       job would (LOCALAPPDATA=DIR holds the file-state cache), while a
//       thread takes the UI events off the channel every 50 ms as the main
//       window does. Exit code 0 when the check succeeded and found every
//       file correct, 1 otherwise.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/process_end.hpp"
#include "base/runtime.hpp"
#include "platform/atomic_file.hpp"
#include "platform/env.hpp"
#include "platform/huge_pages.hpp"
#include "platform/input_file.hpp"
#include "platform/path_text.hpp"
#include "shared/manifest_v2.hpp"
#include "shared/manifest_v2_read.hpp"
#include "controller/context.hpp"
#include "controller/file_jobs.hpp"
#include "files/verify.hpp"
#include "files/paths.hpp"
#include "files/verify.hpp"
#include "settings/settings.hpp"
#include "failure.hpp"
#include "ui_drain.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vesnor;

constexpr bench::Failure fail("bench_check");

struct Args {
    fs::path game, list, manifest, local;
    std::uint64_t count = 0, size = 0, seed = 7;
    bool full = false, quick = false;
};

// xorshift64*: fast, deterministic, incompressible enough for hashing.
class Bytes {
public:
    explicit Bytes(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull | 1) {}
    void fill(std::string& out) {
        for (std::size_t i = 0; i < out.size(); i += 8) {
            state_ ^= state_ >> 12;
            state_ ^= state_ << 25;
            state_ ^= state_ >> 27;
            const std::uint64_t v = state_ * 0x2545F4914F6CDD1Dull;
            for (std::size_t b = 0; b < 8 && i + b < out.size(); ++b) out[i + b] = static_cast<char>(v >> (8 * b));
        }
    }

private:
    std::uint64_t state_;
};

int make(const Args& args) {
    std::error_code ec;
    fs::remove_all(args.game, ec);
    std::ofstream list(args.list, std::ios::trunc);
    Bytes bytes(args.seed);
    constexpr std::size_t kBlock = 1 << 20;
    std::string block;
    for (std::uint64_t i = 0; i < args.count; ++i) {
        const std::string path = fmt::format("d{:04}/f{:06}.dat", i / 100, i);
        fs::create_directories((args.game / path).parent_path(), ec);
        std::ofstream out(args.game / path, std::ios::binary | std::ios::trunc);
        base::hash::Blake3Hasher hasher;
        for (std::uint64_t left = args.size; left > 0;) {
            block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock)));
            bytes.fill(block);
            hasher.update(block);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            left -= block.size();
        }
        if (!out) return fail(fmt::format("cannot write {}", path));
        list << path << ' ' << args.size << ' ' << hasher.finalize_hex() << '\n';
    }
    return list ? 0 : fail("cannot write the list");
}

// CPU time of the calling thread: the manifest's reading is timed by it too,
// as the machine's other load disturbs it less than the wall clock.
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The list's lines as the release tool would publish them: one entry per
// file, its blob as large as the file (the check never looks at it).
int write_manifest(const Args& args) {
    auto input = platform::InputFile::open(args.list);
    if (!input) return fail(fmt::format("cannot open {}", args.list.string()));
    shared::ManifestV2 manifest;
    manifest.schema = shared::kManifestV2Schema;
    manifest.version = "1.0.0";
    manifest.data_base_url = "https://cdn.example.net/vesnor/cas";
    std::string malformed;
    const base::Status read = platform::read_lines(*input, [&](std::string_view line) {
        if (line.empty()) return;
        const auto first = line.find(' ');
        const auto second = line.find(' ', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) {
            if (malformed.empty()) malformed = line;
            return;
        }
        auto& entry = manifest.files.emplace_back();
        entry.relativePath = line.substr(0, first);
        std::from_chars(line.data() + first + 1, line.data() + second, entry.size);
        entry.hash = line.substr(second + 1);
        entry.archiveSize = entry.size;
        entry.lastUpdateFile = 1;
    });
    if (!read) return fail(fmt::format("cannot read {}: {}", args.list.string(), read.error().message()));
    if (!malformed.empty()) return fail("malformed list line: " + malformed);
    std::ofstream out(args.manifest, std::ios::binary | std::ios::trunc);
    out << base::json::write_pretty(manifest);
    return out ? 0 : fail("cannot write the manifest");
}

// The manifest in memory as the launcher makes it of a fetched body (the
// release manifest's steps in manifest_fetch.cpp, its digest already matched).
base::Result<shared::Manifest> read_manifest(const fs::path& file) {
    const auto body = platform::read_file_bytes(file);
    if (!body) return base::Error("cannot read " + file.string());
    auto v2 = shared::parse_manifest_v2_model(*body);
    if (!v2) return v2.error();
    if (v2->schema != shared::kManifestV2Schema) return base::Error("not a schema 3 manifest");
    shared::Manifest manifest = std::move(v2->manifest);
    auto paths = files::check_manifest_paths(manifest.files);
    if (!paths) return paths.error();
    return manifest;
}

int run(Args args) {
    const auto reading = std::chrono::steady_clock::now();
    const double reading_cpu = thread_cpu_seconds();
    auto manifest = read_manifest(args.manifest);
    const double read_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - reading).count();
    const double read_cpu = thread_cpu_seconds() - reading_cpu;
    if (!manifest) return fail(manifest.error().message());
    std::error_code ec;
    fs::create_directories(args.local, ec);
    platform::set_env("LOCALAPPDATA", platform::path_utf8_lossy(fs::absolute(args.local)));

    auto [ui_tx, ui_rx] = base::rt::channel<controller::UiEvent>();
    bench::UiEventDrain ui(std::move(ui_rx));

    controller::ControllerContext context;
    context.ui_events = std::move(ui_tx);
    context.job_update_source = std::make_shared<settings::SharedText>("https://cdn.example.net/vesnor");
    settings::LauncherSettings settings;
    settings.language = "en";
    settings.interlude_game_path = fs::absolute(args.game).string();
    context.settings = std::make_shared<settings::SharedSettings>(settings);
    context.update_mirrors = std::make_shared<settings::UpdateMirrorList>();

    base::Result<std::vector<shared::FileEntry>> result = base::Error("not run");
    double check_seconds = 0;
    {
        base::rt::Runtime runtime;
        const auto started = std::chrono::steady_clock::now();
        auto job = runtime.spawn([&] { return files::full_check(controller::file_job(context), *manifest, args.full); });
        auto joined = job.join();
        check_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        result = joined ? std::move(*joined) : base::Result<std::vector<shared::FileEntry>>(joined.error());
    }
    context = controller::ControllerContext{};
    const std::uint64_t events = ui.stop();
    if (!result) return fail(result.error().message());
    if (!result->empty()) return fail(fmt::format("{} files found different, first {}", result->size(),
                                                  result->front().path));
    std::cout << fmt::format("bench_check: {} files correct, {} UI events, the check itself {:.3f} s, "
                             "the manifest read in {:.4f} s ({:.4f} s of CPU)\n",
                             manifest->files.size(), events, check_seconds, read_seconds, read_cpu);
    // Ended without destructors, as the launcher's process ends: it keeps its
    // manifest after a check, and freeing this one entry by entry, and the
    // language catalog node by node, is no part of a check.
    base::end_process_now(0);
}

}  // namespace

int main(int argc, char** argv) {
    platform::prefer_huge_pages_for_heap();  // as the launcher does
    if (argc < 2) return fail("usage: bench_check make|run ...");
    const std::string_view mode = argv[1];
    Args args;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--full") args.full = true;
        else if (arg == "--quick") args.quick = true;
        else if (arg == "--game") args.game = value, ++i;
        else if (arg == "--list") args.list = value, ++i;
        else if (arg == "--manifest") args.manifest = value, ++i;
        else if (arg == "--local") args.local = value, ++i;
        else if (arg == "--count") args.count = std::strtoull(value, nullptr, 10), ++i;
        else if (arg == "--size") args.size = std::strtoull(value, nullptr, 10), ++i;
        else if (arg == "--seed") args.seed = std::strtoull(value, nullptr, 10), ++i;
        else return fail(fmt::format("unexpected argument {}", arg));
    }
    if (mode == "make" && !args.game.empty() && !args.list.empty()) return make(args);
    if (mode == "manifest" && !args.list.empty() && !args.manifest.empty()) return write_manifest(args);
    if (mode == "run" && !args.game.empty() && !args.manifest.empty() && !args.local.empty() && args.full != args.quick) {
        return run(args);
    }
    return fail("usage: bench_check make --game DIR --list FILE --count N --size BYTES | "
                "manifest --list FILE --manifest FILE | run --game DIR --manifest FILE --local DIR (--full | --quick)");
}
