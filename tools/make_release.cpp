// vesnor_make_release: builds an update-server folder for one release from a
// folder of client files.
//
//   vesnor_make_release --files DIR --out DIR --base-url URL --key FILE
//                       [--edition interlude|classic] [--version TEXT] [--legacy edition|game|root]
//                       [--no-pointer] [--prune] [--mandatory]
//                       [--launcher FILE --launcher-version TEXT [--launcher-dev]]
//                       [--mods DIR]
//
// FILE holds the private Ed25519 seed as 64 hex characters; it is created with
// a new key (readable by its owner only) when missing. The public key, the
// value for the bundle's `manifest_public_key`, is printed as "public_key={hex}".
// With --legacy the older "manifest.json" and "manifest.sig" are written too
// (a local update folder reads "game/manifest.json": use --legacy game).
//
// With --launcher the launcher update is written as well: FILE as
// "updater/Launcher.exe" and "updater/version.json" with its SHA-256 and
// "sig" ("updater/dev/" with --launcher-dev); --files may then be left out to
// write only the launcher update.
//
// With --mods the edition's mods are published under "game/{edition}/mods/":
// DIR holds one folder per mod id with the mod's files by client path (a file
// the release also has replaces it, any other is added) and optionally
// "mod.json" {"revision", "title", "description", "exclusive_group"} and
// "card.png", the picture of the mod's card; the signed catalog, each mod's
// manifest, its picture and the zstd blobs are written.
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/atomic_file.hpp"
#include "platform/path_text.hpp"
#include "release/mods_writer.hpp"
#include "release/release_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vesnor::release;
using vesnor::platform::utf8_path;

struct Options {
    fs::path files, out, key_file, launcher, mods;
    std::string launcher_version;
    bool launcher_dev = false;
    ReleaseSpec spec;
};

int usage(std::string_view why) {
    std::cerr << "vesnor_make_release: " << why << "\n"
              << "usage: vesnor_make_release --files DIR --out DIR --base-url URL --key FILE\n"
              << "           [--edition interlude|classic] [--version TEXT] [--legacy edition|game|root]\n"
              << "           [--no-pointer] [--prune] [--mandatory]\n"
              << "           [--launcher FILE --launcher-version TEXT [--launcher-dev]] [--mods DIR]\n";
    return 2;
}

// The options, or the reason they are not usable.
std::optional<std::string> parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--files" && (v = value())) {
            o.files = utf8_path(v);
        } else if (arg == "--out" && (v = value())) {
            o.out = utf8_path(v);
        } else if (arg == "--base-url" && (v = value())) {
            o.spec.base_url = v;
        } else if (arg == "--key" && (v = value())) {
            o.key_file = utf8_path(v);
        } else if (arg == "--edition" && (v = value())) {
            o.spec.edition = v;
            if (o.spec.edition != "interlude" && o.spec.edition != "classic") return "unknown edition";
        } else if (arg == "--version" && (v = value())) {
            o.spec.version = v;
        } else if (arg == "--legacy" && (v = value())) {
            const std::string_view place = v;
            o.spec.write_legacy = true;
            if (place == "edition") o.spec.legacy_place = ReleasePlace::Edition;
            else if (place == "game") o.spec.legacy_place = ReleasePlace::Game;
            else if (place == "root") o.spec.legacy_place = ReleasePlace::Root;
            else return "--legacy takes edition, game or root";
        } else if (arg == "--no-pointer") {
            o.spec.write_pointer = false;
        } else if (arg == "--prune") {
            o.spec.prune_extra_client_files = true;
        } else if (arg == "--mandatory") {
            o.spec.mandatory_update = true;
        } else if (arg == "--launcher" && (v = value())) {
            o.launcher = utf8_path(v);
        } else if (arg == "--launcher-version" && (v = value())) {
            o.launcher_version = v;
        } else if (arg == "--mods" && (v = value())) {
            o.mods = utf8_path(v);
        } else if (arg == "--launcher-dev") {
            o.launcher_dev = true;
        } else {
            return "unexpected argument " + std::string(arg);
        }
    }
    if ((o.files.empty() && o.launcher.empty()) || o.out.empty() || o.key_file.empty()) {
        return "--files, --out and --key are required";
    }
    if (!o.files.empty() && o.spec.write_pointer && o.spec.base_url.empty()) {
        return "--base-url is required for the release pointer";
    }
    if (!o.launcher.empty() && o.launcher_version.empty()) return "--launcher needs --launcher-version";
    if (!o.mods.empty() && (o.files.empty() || o.spec.base_url.empty())) return "--mods needs --files and --base-url";
    return std::nullopt;
}

std::string read_bytes(const fs::path& file) {
    auto bytes = vesnor::platform::read_file(file);
    if (!bytes) throw std::runtime_error("cannot read " + vesnor::platform::path_utf8_lossy(file) + ": " +
                                         bytes.error().message());
    return std::move(*bytes);
}

// The signing key: the seed in `file`, or a new key written there first.
Ed25519Key load_or_create_key(const fs::path& file) {
    if (fs::exists(file)) return Ed25519Key::from_seed_hex(read_bytes(file));
    Ed25519Key key = Ed25519Key::generate();
    // The private seed is readable by its owner only, before it is written.
    write_file(file, "");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    write_file(file, key.seed_hex() + "\n");
    return key;
}

void build(Options& o) {
    const Ed25519Key key = load_or_create_key(o.key_file);
    std::cout << "public_key=" << key.public_key_hex() << "\n";
    if (!o.files.empty()) {
        o.spec.files = read_release_files(o.files);
        const BuiltRelease built = write_release(o.out, o.spec, key);
        if (!built.pointer_path.empty()) std::cout << "pointer=" << built.pointer_path << "\n";
        if (!built.legacy_path.empty()) std::cout << "legacy_manifest=" << built.legacy_path << "\n";
        std::cout << "files=" << o.spec.files.size() << "\n";
    }
    if (!o.mods.empty()) {
        ModsSpec mods;
        mods.base_url = o.spec.base_url;
        while (!mods.base_url.empty() && mods.base_url.back() == '/') mods.base_url.pop_back();
        mods.edition = o.spec.edition;
        mods.mods = read_mods_folder(o.mods, o.spec.files);
        const BuiltMods built = write_mods(o.out, mods, key);
        std::cout << "mods=" << built.catalog.mods.size() << "\n";
    }
    if (!o.launcher.empty()) {
        const std::string channel = o.launcher_dev ? "updater/dev" : "updater";
        write_launcher_update(o.out, channel, o.launcher_version, read_bytes(o.launcher), &key);
        std::cout << "launcher_descriptor=" << channel << "/version.json\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (auto why = parse(argc, argv, options)) return usage(*why);
    try {
        build(options);
    } catch (const std::exception& e) {
        std::cerr << "vesnor_make_release: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
