/*
 * Builds a signed release from a ReleaseSpec in three steps that must run in order.
 * prepare_release checks paths, hashes the files and compares the plan with what is already
 * published, writing nothing. publish_release then stores the blobs, the manifest that names them
 * and, when asked, the older manifest with its plain files; it signs the pointer but keeps it in
 * memory. publish_pointer stores it last. BuiltRelease carries the results from step to step, and
 * its digests match spec.files by index, so the same unchanged spec must be passed throughout.
 */
#include "release/release_writer.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <stdexcept>

#include <fmt/format.h>
#include <zstd.h>

#include "base/hash.hpp"
#include "base/json.hpp"
#include "platform/atomic_file.hpp"
#include "platform/input_file.hpp"
#include "platform/path_text.hpp"
#include "release/launcher_rules.hpp"
#include "release/parallel.hpp"
#include "release/release_folder.hpp"
#include "release/tool_error.hpp"
#include "shared/manifest_v2_read.hpp"
#include "shared/version_order.hpp"

namespace vesnor::release {

namespace fs = std::filesystem;

namespace {

using platform::utf8_path;

// The result is empty or ends in "/", so callers append a file name directly: edition "main" gives
// "game/main/" and then "game/main/current.json".
std::string folder_of(ReleasePlace place, const std::string& edition) {
    switch (place) {
        case ReleasePlace::Edition: return "game/" + edition + "/";
        case ReleasePlace::Game: return "game/";
        case ReleasePlace::Root: return "";
    }
    return "";
}

std::string strip_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Needed before joining to the root: std::filesystem drops the left side when the right side is an
// absolute path, so "/game/a.json" would otherwise land outside the release folder.
std::string strip_leading_slashes(std::string s) {
    while (!s.empty() && s.front() == '/') s.erase(0, 1);
    return s;
}

std::string upper_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// Counters the workers of one step share; told to the release request's progress from
// the thread that runs the step.
class StepProgress {
public:
    StepProgress(const ProgressFn& fn, std::string_view step, std::size_t files, std::uint64_t bytes)
        : fn_(fn), step_(step), files_(files), bytes_(bytes) {}
    void add_bytes(std::uint64_t n) { bytes_done_ += n; }
    void file_done() { ++files_done_; }
    // The counters are read one after another while workers may still be adding, so a report can
    // mix slightly different moments. The hashing and writing steps call tell() once more after
    // the workers finish, for the final numbers.
    void tell() const {
        if (fn_) fn_(Progress{step_, files_done_.load(), files_, bytes_done_.load(), bytes_});
    }

private:
    const ProgressFn& fn_;
    std::string_view step_;
    std::size_t files_;
    std::uint64_t bytes_;
    std::atomic<std::size_t> files_done_{0};
    std::atomic<std::uint64_t> bytes_done_{0};
};

// Feeds the progress total and nothing else, so unreadable metadata counts as 0 here; a file that
// cannot be opened raises its error later, in digest_content.
std::uint64_t listed_size(const ReleaseFile& file) {
    if (file.source.empty()) return file.content.size();
    const auto meta = platform::file_meta(file.source);
    return meta ? meta->size : 0;
}

// The digests of every file, on a few threads.
std::vector<ContentDigest> hash_files(const ReleaseSpec& spec) {
    std::uint64_t total = 0;
    for (const ReleaseFile& file : spec.files) total += listed_size(file);
    StepProgress progress(spec.progress, "hashing", spec.files.size(), total);
    // Sized in advance so that each worker writes its own slot and no lock is needed. The order is
    // that of spec.files, whichever thread finishes first.
    std::vector<ContentDigest> digests(spec.files.size());
    for_each_in_parallel(
        spec.files.size(), release_workers(),
        [&](std::size_t i) {
            // SHA-256 is computed just for the older manifest, the one place its value is used;
            // the blobs and the newer manifest go by BLAKE3.
            digests[i] = digest_content(source_of(spec.files[i]), spec.write_legacy,
                                        [&](std::size_t n) { progress.add_bytes(n); });
            progress.file_done();
        },
        [&] { progress.tell(); });
    progress.tell();
    return digests;
}

void check_release_paths(const ReleaseSpec& spec) {
    std::vector<std::string> paths;
    for (const ReleaseFile& file : spec.files) {
        if (auto refused = refused_release_path(file.path)) {
            fail(fmt::format("{}: the launcher refuses this path: {}", file.path, *refused));
        }
        paths.push_back(file.path);
    }
    // The first check looks at one path at a time; this one needs the complete list, so it runs
    // after the loop.
    if (auto refused = refused_on_windows(paths)) fail(*refused);
}

// Where the blobs are stored under the root: where data_base_url points when it lies under the base address.
std::string blob_folder(const ReleaseSpec& spec, const std::string& base) {
    // The "/" is part of the comparison so that a sibling such as base + "2/blobs" is not taken
    // for a folder of this site. With base + "/files/blobs/" the blobs go to "files/blobs"; an
    // address elsewhere falls back to "cas".
    if (!spec.data_base_url.empty() && spec.data_base_url.starts_with(base + "/")) {
        return strip_trailing_slashes(spec.data_base_url.substr(base.size() + 1));
    }
    return "cas";
}

// A hash starting "3fa9" in folder "cas" is stored as "cas/3f/3fa9….zst". The two hex digits
// spread the blobs over up to 256 folders instead of one huge one.
std::string blob_path(const std::string& folder, const std::string& hash) {
    return fmt::format("{}/{}/{}.zst", folder, hash.substr(0, 2), hash);
}

// The manifest without its blob sizes, which only writing the blobs tells.
shared::ManifestV2 manifest_of(const ReleaseSpec& spec, const std::vector<ContentDigest>& digests) {
    const std::string base = strip_trailing_slashes(spec.base_url);
    shared::ManifestV2 v2;
    v2.schema = spec.manifest_schema;
    v2.version = spec.version;
    v2.data_base_url = spec.data_base_url.empty() ? base + "/cas" : spec.data_base_url;
    v2.mandatory_update = spec.mandatory_update;
    v2.prune_extra_client_files = spec.prune_extra_client_files;
    // Entry i describes spec.files[i]; publish_manifest relies on this when it fills in the blob
    // sizes. The 0 stands in for the size not yet known.
    for (std::size_t i = 0; i < spec.files.size(); ++i) {
        const ReleaseFile& file = spec.files[i];
        v2.files.push_back({file.path, digests[i].blake3, digests[i].size, 0, file.last_update, file.force});
    }
    // Appended after the real files so their indexes stay valid. The entry has the hash and the
    // length, 5, of the text "extra", but publish_blobs goes through spec.files and stores nothing
    // for it.
    if (spec.extra_entry_path) {
        v2.files.push_back({*spec.extra_entry_path, base::hash::blake3_hex("extra"), 5, 14, 1, false});
    }
    return v2;
}

// Takes both manifests by value because it clears their blob sizes; the planned one has zeros
// there anyway, since nothing has been compressed yet.
bool same_release(shared::ManifestV2 a, shared::ManifestV2 b) {
    for (auto* m : {&a, &b}) {
        for (auto& file : m->files) file.archiveSize = 0;  // another compressor may pack the same files otherwise
    }
    return a == b;
}

// The published manifest `pointer` names, when it can be read from `root`.
std::optional<shared::ManifestV2> published_manifest(const fs::path& root, const shared::ReleasePointer& pointer) {
    auto bytes = platform::read_file(root / utf8_path(strip_leading_slashes(pointer.manifest_url)));
    if (!bytes) return std::nullopt;
    auto manifest = shared::parse_manifest_v2(*bytes);
    if (!manifest) return std::nullopt;
    return std::move(*manifest);
}

// Refuses to put `planned` in place of a newer version or of another release
// of the same version that the pointer at `root` names.
void check_published_pointer(const fs::path& root, const std::string& pointer_path, const shared::ManifestV2& planned) {
    const fs::path at = root / utf8_path(pointer_path);
    const std::string shown = platform::path_utf8_lossy(at);
    if (!platform::file_meta(at)) return;  // nothing published there yet
    auto bytes = platform::read_file(at);
    if (!bytes) fail(fmt::format("cannot read {}: {}", shown, bytes.error().message()));
    auto pointer = shared::parse_release_pointer(*bytes);
    if (!pointer) {
        fail(fmt::format("{} is not a release pointer ({}); --replace-release publishes over it", shown,
                         pointer.error().message()));
    }
    const std::string& published = pointer->manifest_version;
    // With 1.0.2 planned, a published 1.0.3 is refused here, a published 1.0.1 passes at the next
    // test, and a published 1.0.2 goes on to the comparison of the two manifests.
    if (shared::is_newer_version(published, planned.version)) {
        fail(fmt::format("{} names version {}, newer than {}: publishing {} would take every player back to it. "
                         "Raise --version, or add --replace-release to publish it anyway",
                         shown, published, planned.version, planned.version));
    }
    if (published != planned.version) return;
    auto manifest = published_manifest(root, *pointer);
    // Publishing the same release again is allowed, so a run that stopped halfway or is simply
    // repeated goes through.
    if (manifest && same_release(*manifest, planned)) return;
    fail(fmt::format("{} already names another release of version {} (its files differ from these). Raise "
                     "--version, or add --replace-release to replace it",
                     shown, published));
}

std::string read_whole(const ReleaseFile& file) {
    if (file.source.empty()) return file.content;
    auto bytes = platform::read_file(file.source);
    if (!bytes) fail(fmt::format("cannot read {}: {}", platform::path_utf8_lossy(file.source), bytes.error().message()));
    return std::move(*bytes);
}

// The blobs, each content once, on a few threads; the blob size of each content.
std::map<std::string, std::uint64_t> publish_blobs(BuiltRelease& built, const ReleaseSpec& spec,
                                                   const std::string& folder) {
    std::vector<std::size_t> unique;
    std::map<std::string, std::uint64_t> sizes;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < spec.files.size(); ++i) {
        // emplace succeeds for the first file with a given hash and fails for its duplicates. Of
        // three files where two are equal, `unique` gets two indexes and the total counts the
        // shared content once. It also keeps two workers from writing the same blob.
        if (sizes.emplace(built.digests[i].blake3, 0).second) {
            unique.push_back(i);
            total += built.digests[i].size;
        }
    }
    StepProgress progress(spec.progress, "writing", unique.size(), total);
    std::atomic<std::size_t> written{0};
    std::vector<Stored> stored(unique.size());
    for_each_in_parallel(
        unique.size(), release_workers(),
        [&](std::size_t u) {
            const std::size_t i = unique[u];
            const ContentDigest& digest = built.digests[i];
            const fs::path target = built.root / utf8_path(blob_path(folder, digest.blake3));
            // File 0 is the first to be seen, so its index is in `unique` whenever there are
            // files. The blob decodes to the content plus "!", which no longer matches the hash in
            // its name; it is written without looking at what was there.
            if (spec.corrupt_first_blob && i == 0) {
                const std::string blob = zstd_compress(read_whole(spec.files[i]) + "!");
                write_file(target, blob);
                stored[u] = Stored{blob.size(), true};
                progress.add_bytes(digest.size);
            } else {
                stored[u] = store_compressed(source_of(spec.files[i]), target, digest,
                                             [&](std::size_t n) { progress.add_bytes(n); });
            }
            if (stored[u].written) ++written;
            // store_compressed reports no blocks for a blob that was already there, so its whole
            // size is added here; without this the progress would stop short of the total.
            if (!stored[u].written) progress.add_bytes(digest.size);
            progress.file_done();
        },
        [&] { progress.tell(); });
    progress.tell();
    // The map is filled in after the workers are done, from this thread alone, which is why it
    // needs no lock. A blob already in place contributes the size of the existing file.
    for (std::size_t u = 0; u < unique.size(); ++u) sizes[built.digests[unique[u]].blake3] = stored[u].stored_size;
    built.new_blobs += written;
    return sizes;
}

// The blobs and the file-level manifest; its body, digest and place go to `built`.
void publish_manifest(BuiltRelease& built, const ReleaseSpec& spec) {
    const std::string base = strip_trailing_slashes(spec.base_url);
    const std::string folder = blob_folder(spec, base);
    // The blobs come first for two reasons: their sizes go into the manifest, and the manifest is
    // not stored before the files it names are in place.
    const std::map<std::string, std::uint64_t> sizes = publish_blobs(built, spec, folder);
    shared::ManifestV2 v2 = manifest_of(spec, built.digests);
    for (std::size_t i = 0; i < spec.files.size(); ++i) {
        // The loop covers spec.files and not v2.files, leaving the extra entry as it is. `at`
        // finds each hash because publish_blobs entered the hash of every file; files with equal
        // content share one size and repeat the same blob path.
        v2.files[i].archiveSize = sizes.at(v2.files[i].hash);
        built.blob_paths.push_back(blob_path(folder, v2.files[i].hash));
    }
    built.manifest_body = base::json::write_pretty(v2);
    // The digest is taken over the very text that is stored below. Changing or reformatting the
    // body after this point would break the match with the pointer.
    built.manifest_blake3 = base::hash::blake3_hex(built.manifest_body);
    store_text(built.root / utf8_path(strip_leading_slashes(built.manifest_path)), built.manifest_body);
    built.expected_manifest = shared::manifest_from_v2(v2);
}

// The signed release pointer "current.json" naming the manifest `built` holds.
void sign_pointer(BuiltRelease& built, const ReleaseSpec& spec, const Ed25519Key& key) {
    shared::ReleasePointer& pointer = built.pointer;
    pointer.schema = spec.pointer_schema;
    pointer.manifest_version = spec.version;
    switch (spec.pointer_digest) {
        case PointerDigest::Exact: pointer.manifest_blake3 = built.manifest_blake3; break;
        case PointerDigest::UpperWithBlanks: pointer.manifest_blake3 = " " + upper_ascii(built.manifest_blake3) + "\t"; break;
        // A well-formed digest, but of the body with "stale" added, so it does not match the
        // manifest that was stored.
        case PointerDigest::Wrong: pointer.manifest_blake3 = base::hash::blake3_hex(built.manifest_body + "stale"); break;
    }
    pointer.manifest_url = built.manifest_path;
    // Taken after the fields above are filled in: a field that enters the signed text must not
    // change between here and the end of the signing.
    const std::string signed_text = shared::release_pointer_signed_text(pointer);
    pointer.sig = key.sign_base64(spec.bad_pointer_signature ? signed_text + "!" : signed_text);
    built.pointer_json = base::json::write_pretty(pointer);
}

// One entry of the older manifest; the file itself (and its ".zst") goes under "game/".
shared::FileEntry write_legacy_file(const fs::path& root, const ReleaseSpec& spec, const ReleaseFile& file,
                                         const ContentDigest& digest) {
    shared::FileEntry entry;
    entry.path = file.path;
    entry.size = digest.size;
    entry.sha256 = digest.sha256;
    entry.blake3 = digest.blake3;
    entry.force = file.force;
    entry.lastUpdateFile = file.last_update;
    const fs::path plain = root / "game" / utf8_path(file.path);
    // The plain copy and the ".zst" beside it are each checked against the same digest and read
    // the source separately, so one can be kept while the other is rewritten.
    store_plain(source_of(file), plain, digest);
    if (spec.legacy_compressed) {
        fs::path zst = plain;
        // Adds to the full name, so "data.pak" becomes "data.pak.zst"; replacing the extension
        // would let "data.pak" and "data.txt" collide.
        zst += ".zst";
        entry.compressed = true;
        entry.compressed_size = store_compressed(source_of(file), zst, digest).stored_size;
    }
    return entry;
}

// The older "manifest.json" with its "manifest.sig" and the files under "game/".
void write_legacy(BuiltRelease& built, const ReleaseSpec& spec, const Ed25519Key& key) {
    shared::Manifest legacy;
    legacy.version = spec.version;
    legacy.base_url = spec.legacy_base_url;
    legacy.mandatory_update = spec.mandatory_update;
    legacy.prune_extra_client_files = spec.prune_extra_client_files;
    // The files go out before the manifest that lists them is stored, as with the blobs of the
    // newer form.
    for (std::size_t i = 0; i < spec.files.size(); ++i) {
        legacy.files.push_back(write_legacy_file(built.root, spec, spec.files[i], built.digests[i]));
    }
    if (spec.extra_entry_path) {
        shared::FileEntry extra;
        extra.path = *spec.extra_entry_path;
        extra.size = 5;
        extra.sha256 = base::hash::sha256_hex("extra");
        legacy.files.push_back(std::move(extra));
    }
    built.legacy_body = base::json::write_pretty(legacy);
    built.expected_legacy_manifest = legacy;
    built.legacy_path = folder_of(spec.legacy_place, spec.edition) + "manifest.json";
    store_text(built.root / utf8_path(built.legacy_path), built.legacy_body);
    if (spec.write_legacy_signature) {
        // The signature covers the exact bytes of the body stored above. The line break is added
        // to the base64 text afterwards and is not part of what is signed; the bad variant signs
        // the body with one more blank.
        built.legacy_signature =
            key.sign_base64(spec.bad_legacy_signature ? built.legacy_body + " " : built.legacy_body) + "\n";
        store_text(built.root / utf8_path(folder_of(spec.legacy_place, spec.edition) + "manifest.sig"),
                   built.legacy_signature);
    }
}

}  // namespace

// ---------------------------------------------------------------- files

std::string zstd_compress(std::string_view data) {
    // ZSTD_compressBound gives the largest size the result can take, so a single call is enough;
    // the string is then cut to the bytes really used. Empty input still gives a small frame.
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(n)) fail(std::string("zstd: ") + ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

std::vector<ReleaseFile> read_release_files(const fs::path& folder) {
    std::vector<ReleaseFile> out = list_release_files(folder);
    for (ReleaseFile& file : out) {
        file.content = read_whole(file);
        // Cleared after the content is loaded: source_of and read_whole prefer `source` when it is
        // set, and would go back to the disk and ignore `content`.
        file.source.clear();
    }
    return out;
}

// ---------------------------------------------------------------- release

BuiltRelease prepare_release(const fs::path& root, const ReleaseSpec& spec) {
    if (spec.check_paths) check_release_paths(spec);
    BuiltRelease built;
    built.root = root;
    built.manifest_path = spec.manifest_url.empty()
                              ? fmt::format("game/manifests/{}-{}.json", spec.edition, spec.version)
                              : spec.manifest_url;
    built.pointer_path = folder_of(spec.pointer_place, spec.edition) + "current.json";
    built.digests = hash_files(spec);
    // Counts each file, so content shared by two files is added twice, unlike the total in
    // publish_blobs.
    for (const ContentDigest& digest : built.digests) built.bytes += digest.size;
    // This check needs the digests, hence its place after the hashing. It is skipped when no
    // pointer will be written or when replacing was asked for; then a newer published version does
    // not stop the release.
    if (spec.write_pointer && !spec.replace_release) {
        check_published_pointer(root, built.pointer_path, manifest_of(spec, built.digests));
    }
    return built;
}

// `built` has to come from prepare_release with the same spec, since its root, manifest path and
// digests are used here unchecked. The finished pointer is left in built.pointer_json.
void publish_release(BuiltRelease& built, const ReleaseSpec& spec, const Ed25519Key& key) {
    if (base::Status made = platform::create_folders(built.root, platform::FileMode::Shared); !made) {
        fail(fmt::format("cannot create {}: {}", platform::path_utf8_lossy(built.root), made.error().message()));
    }
    if (spec.write_pointer) {
        publish_manifest(built, spec);
        sign_pointer(built, spec, key);
    } else {
        // An empty path is the sign by which publish_pointer knows there is nothing to write.
        built.pointer_path.clear();
    }
    if (spec.write_legacy) write_legacy(built, spec, key);
}

// Kept apart from publish_release so that a caller can finish other work in between. If a run
// stops before this call, the earlier pointer stays as it was.
void publish_pointer(const BuiltRelease& built) {
    if (built.pointer_path.empty()) return;
    store_text(built.root / utf8_path(built.pointer_path), built.pointer_json);
}

// The three steps in one go, for callers with nothing to do between them. An exception in one step
// skips the rest, so a failed check leaves the folder unwritten and a failed write leaves the
// pointer alone.
BuiltRelease write_release(const fs::path& root, const ReleaseSpec& spec, const Ed25519Key& key) {
    BuiltRelease built = prepare_release(root, spec);
    publish_release(built, spec, key);
    publish_pointer(built);
    return built;
}

}  // namespace vesnor::release
