#include "release/publish.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "base/byte_text.hpp"
#include "base/text.hpp"
#include "platform/path_text.hpp"
#include "release/launcher_update.hpp"
#include "release/mods_writer.hpp"
#include "release/release_folder.hpp"
#include "release/site_key.hpp"
#include "release/site_lock.hpp"
#include "release/tool_error.hpp"

namespace vesnor::release {

namespace fs = std::filesystem;

namespace {

// An existing folder, or the reason it is not one.
void require_folder(const fs::path& folder, std::string_view option) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    const std::string shown = platform::path_utf8_lossy(folder);
    if (ec) fail(fmt::format("{} {}: {}", option, shown, base::Error::from_error_code(ec).message()));
    if (!fs::is_directory(status)) fail(fmt::format("{} {}: not a folder", option, shown));
}

// The update server's folder: a folder, or nothing yet.
void check_out_folder(const fs::path& out) {
    std::error_code ec;
    const fs::file_status status = fs::status(out, ec);
    if (fs::exists(status) && !fs::is_directory(status)) {
        fail(fmt::format("--out {}: not a folder", platform::path_utf8_lossy(out)));
    }
}

// The folder as the system resolves it, links followed, parts that do not exist yet kept as given.
fs::path resolved(const fs::path& folder) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    if (ec) return folder.lexically_normal();
    fs::path out = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : out;
}

// True when `inner` is `outer` or lies somewhere beneath it.
bool lies_within(const fs::path& inner, const fs::path& outer) {
    const auto outer_end = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first;
    if (outer_end == outer.end()) return true;
    // "a/b/" ends with an empty part: "a/b" holds everything "a/b/" does.
    return std::next(outer_end) == outer.end() && outer_end->empty();
}

// Neither of the update server's folder and a released folder may hold the
// other: the site would be published into the game, or the game into the site.
void check_apart(const fs::path& out, const fs::path& released, std::string_view option) {
    if (released.empty()) return;
    const fs::path site = resolved(out);
    const fs::path source = resolved(released);
    if (lies_within(site, source)) {
        fail(fmt::format("--out {} lies inside {} {}: the update server's folder would be published as client "
                         "files. Choose an --out outside it",
                         shown(out), option, shown(released)));
    }
    if (lies_within(source, site)) {
        fail(fmt::format("{} {} lies inside --out {}: the update server's own files would be published. Keep "
                         "them apart",
                         option, shown(released), shown(out)));
    }
}

void check_request(const PublishRequest& request) {
    const ReleaseSpec& spec = request.spec;
    if (!is_release_version(spec.version)) {
        fail(fmt::format("--version \"{}\": a version is numbers joined by dots, such as 1.0.2", spec.version));
    }
    const bool needs_address = (!request.files.empty() && spec.write_pointer) || !request.mods.empty();
    if (needs_address || !spec.base_url.empty()) {
        if (const std::string fault = base_address_fault(spec.base_url); !fault.empty()) {
            fail(fmt::format("--base-url {}: {}", spec.base_url, fault));
        }
    }
    if (!request.files.empty()) require_folder(request.files, "--files");
    if (!request.mods.empty()) require_folder(request.mods, "--mods");
    check_out_folder(request.out);
    check_apart(request.out, request.files, "--files");
    check_apart(request.out, request.mods, "--mods");
}

std::vector<fs::path> sources_of(const std::vector<ReleaseFile>& files) {
    std::vector<fs::path> out;
    for (const ReleaseFile& file : files) out.push_back(file.source);
    return out;
}

std::vector<ReleaseFile> listed_release(const PublishRequest& request) {
    std::vector<ReleaseFile> files = list_release_files(request.files);
    if (files.empty()) fail(fmt::format("--files {}: the folder holds no files", platform::path_utf8_lossy(request.files)));
    refuse_private_keys(sources_of(files), request.key_file);
    return files;
}

// The mods of the mods folder, checked with the launcher's rules.
ModsSpec listed_mods(const PublishRequest& request, const ReleaseSpec& spec, const BuiltRelease& release) {
    ModsSpec mods;
    mods.base_url = std::string(base::text::strip_trailing_slashes(spec.base_url));
    mods.edition = spec.edition;
    mods.generated_at = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    mods.check_records = true;
    mods.mods = read_mods_folder(request.mods, spec.files, release);
    for (const ModSpec& mod : mods.mods) {
        std::vector<fs::path> sources;
        for (const ModFileSpec& file : mod.files) sources.push_back(file.source);
        refuse_private_keys(sources, request.key_file);
    }
    return mods;
}

// Everything a publication writes, read, hashed and checked.
struct Plan {
    Ed25519Key key;
    ReleaseSpec spec;
    BuiltRelease release;
    std::optional<ModsSpec> mods;
    std::optional<BuiltMods> built_mods;
    std::optional<PreparedLauncherUpdate> launcher;
    std::vector<std::string> warnings;
};

// Checks every input that is quick to check and lists the files; writes
// nothing. The launcher first: it is quick to read, the release may take long.
Plan check_inputs(const PublishRequest& request) {
    check_request(request);
    Plan plan;
    plan.key = read_key_file(request.key_file);
    if (!request.launcher.empty()) {
        plan.launcher = prepare_launcher_update(request.launcher, request.launcher_dev ? "updater/dev" : "updater",
                                                request.launcher_version, plan.key);
    }
    plan.spec = request.spec;
    plan.spec.check_paths = true;
    if (!request.files.empty()) plan.spec.files = listed_release(request);
    return plan;
}

// The paths under the site a listed release may publish under a temporary
// file's name: the plain copies of the older format.
std::set<std::string> published_paths(const Plan& plan) {
    std::set<std::string> out;
    for (const ReleaseFile& file : plan.spec.files) out.insert("game/" + file.path);
    return out;
}

// Hashes the release and reads the mods, under the site's lock: the version
// guard compares with a pointer no other publication changes meanwhile.
void read_release(const PublishRequest& request, Plan& plan) {
    if (request.files.empty()) return;
    plan.release = prepare_release(request.out, plan.spec);
    if (!request.mods.empty()) {
        plan.mods = listed_mods(request, plan.spec, plan.release);
        plan.built_mods = prepare_mods(*plan.mods);
    }
    plan.warnings = mods_left_behind(request.out, plan.spec.edition, plan.spec.files, plan.release,
                                     plan.mods ? &*plan.mods : nullptr);
}

// Writes the plan, the pointer last.
void write(const PublishRequest& request, Plan& plan) {
    if (!request.files.empty()) publish_release(plan.release, plan.spec, plan.key);
    if (plan.mods) publish_mods(request.out, *plan.mods, *plan.built_mods, plan.key);
    if (plan.launcher) publish_launcher_update(request.out, *plan.launcher);
    publish_pointer(plan.release);
}

PublishReport report_of(const Plan& plan) {
    PublishReport report;
    report.public_key = plan.key.public_key_hex();
    report.pointer_path = plan.release.pointer_path;
    report.legacy_path = plan.release.legacy_path;
    report.files = plan.spec.files.size();
    report.bytes = plan.release.bytes;
    report.new_blobs = plan.release.new_blobs + (plan.built_mods ? plan.built_mods->new_blobs : 0);
    report.mods = plan.mods ? plan.mods->mods.size() : 0;
    report.warnings = plan.warnings;
    if (plan.launcher) {
        report.launcher_descriptor = plan.launcher->channel + "/version.json";
        report.launcher_version = plan.launcher->version;
    }
    return report;
}

}  // namespace

bool is_web_base_address(std::string_view text) {
    const std::string lowered = base::text::to_lower_ascii(text);
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (lowered.starts_with(scheme) && lowered.size() > scheme.size() && lowered[scheme.size()] != '/') return true;
    }
    return false;
}

std::string base_address_fault(std::string_view text) {
    if (!is_web_base_address(text)) return "an address starting with http:// or https:// is needed";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return "an address holds no blank or control character (write a blank as %20)";
        if (c == '?' || c == '#') return "the files' addresses are built onto it, so it may hold no query (?) or fragment (#)";
    }
    return "";
}

bool is_release_version(std::string_view text) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = std::min(text.find('.', start), text.size());
        const std::string_view part = text.substr(start, dot - start);
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return false;
        if (dot == text.size()) return true;
        start = dot + 1;
    }
}

PublishReport publish(const PublishRequest& request) {
    const auto started = std::chrono::steady_clock::now();
    Plan plan = check_inputs(request);
    const Site site = open_site(request.out, published_paths(plan));
    check_site_key(request.out, plan.key, request.key_file, request.rotate_key);
    read_release(request, plan);
    write(request, plan);
    PublishReport report = report_of(plan);
    report.stale_files = site.stale_files;
    report.stale_bytes = site.stale_bytes;
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

}  // namespace vesnor::release
