// Builds an update-server folder for one release from a folder of client files:
//
//   make_release --files DIR --out DIR --base-url URL --key FILE
//                [--edition interlude|classic] [--version TEXT] [--legacy edition|game|root]
//                [--no-pointer] [--prune] [--mandatory]
//                [--launcher FILE --launcher-version TEXT [--launcher-dev]]
//
// FILE holds the private Ed25519 seed as 64 hex characters; it is created with
// a new key when missing. The public key, the value for `manifest_public_key`,
// is printed as "public_key={hex}". With --legacy the older "manifest.json"
// and "manifest.sig" are written too (a local update folder reads
// "game/manifest.json": use --legacy game).
//
// With --launcher the launcher update is written as well: FILE as
// "updater/Launcher.exe" and "updater/version.json" with its SHA-256 and
// "sig" ("updater/dev/" with --launcher-dev); --files may then be left out to
// write only the launcher update.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/release_builder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vesnor::testsupport;

int usage(const char* why) {
    std::cerr << "make_release: " << why << "\n"
              << "usage: make_release --files DIR --out DIR --base-url URL --key FILE [--edition interlude|classic]\n"
              << "                    [--version TEXT] [--legacy edition|game|root] [--no-pointer] [--prune]\n"
              << "                    [--mandatory]\n"
              << "                    [--launcher FILE --launcher-version TEXT [--launcher-dev]]\n";
    return 2;
}

Ed25519TestKey load_or_create_key(const fs::path& file) {
    if (fs::exists(file)) {
        std::ifstream in(file);
        std::string seed;
        std::getline(in, seed);
        return Ed25519TestKey::from_seed_hex(seed);
    }
    Ed25519TestKey key = Ed25519TestKey::generate();
    write_file(file, key.seed_hex() + "\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    return key;
}

}  // namespace

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int main(int argc, char** argv) {
    fs::path files, out, key_file, launcher;
    std::string launcher_version;
    bool launcher_dev = false;
    ReleaseSpec spec;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--files" && (v = value())) {
            files = v;
        } else if (arg == "--out" && (v = value())) {
            out = v;
        } else if (arg == "--base-url" && (v = value())) {
            spec.base_url = v;
        } else if (arg == "--key" && (v = value())) {
            key_file = v;
        } else if (arg == "--edition" && (v = value())) {
            spec.edition = v;
            if (spec.edition != "interlude" && spec.edition != "classic") return usage("unknown edition");
        } else if (arg == "--version" && (v = value())) {
            spec.version = v;
        } else if (arg == "--legacy" && (v = value())) {
            const std::string_view place = v;
            spec.write_legacy = true;
            if (place == "edition") spec.legacy_place = ReleasePlace::Edition;
            else if (place == "game") spec.legacy_place = ReleasePlace::Game;
            else if (place == "root") spec.legacy_place = ReleasePlace::Root;
            else return usage("--legacy takes edition, game or root");
        } else if (arg == "--no-pointer") {
            spec.write_pointer = false;
        } else if (arg == "--prune") {
            spec.prune_extra_client_files = true;
        } else if (arg == "--mandatory") {
            spec.mandatory_update = true;
        } else if (arg == "--launcher" && (v = value())) {
            launcher = v;
        } else if (arg == "--launcher-version" && (v = value())) {
            launcher_version = v;
        } else if (arg == "--launcher-dev") {
            launcher_dev = true;
        } else {
            return usage(("unexpected argument " + std::string(arg)).c_str());
        }
    }
    if ((files.empty() && launcher.empty()) || out.empty() || key_file.empty()) {
        return usage("--files, --out and --key are required");
    }
    if (!files.empty() && spec.write_pointer && spec.base_url.empty()) {
        return usage("--base-url is required for the release pointer");
    }
    if (!launcher.empty() && launcher_version.empty()) return usage("--launcher needs --launcher-version");
    try {
        const Ed25519TestKey key = load_or_create_key(key_file);
        std::cout << "public_key=" << key.public_key_hex() << "\n";
        if (!files.empty()) {
            spec.files = read_release_files(files);
            const BuiltRelease built = write_release(out, spec, key);
            if (!built.pointer_path.empty()) std::cout << "pointer=" << built.pointer_path << "\n";
            if (!built.legacy_path.empty()) std::cout << "legacy_manifest=" << built.legacy_path << "\n";
            std::cout << "files=" << spec.files.size() << "\n";
        }
        if (!launcher.empty()) {
            const std::string channel = launcher_dev ? "updater/dev" : "updater";
            write_launcher_update(out, channel, launcher_version, read_bytes(launcher), &key);
            std::cout << "launcher_descriptor=" << channel << "/version.json\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "make_release: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
