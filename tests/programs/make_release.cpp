// Builds an update-server folder for one release from a folder of client files:
//
//   make_release --files DIR --out DIR --base-url URL --key FILE
//                [--edition interlude|classic] [--version TEXT] [--legacy edition|game|root]
//                [--no-pointer] [--prune] [--mandatory]
//
// FILE holds the private Ed25519 seed as 64 hex characters; it is created with
// a new key when missing. The public key, the value for `manifest_public_key`,
// is printed as "public_key={hex}". With --legacy the older "manifest.json"
// and "manifest.sig" are written too (a local update folder reads
// "game/manifest.json": use --legacy game).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "support/release_builder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vesnor::testsupport;

int usage(const char* why) {
    std::cerr << "make_release: " << why << "\n"
              << "usage: make_release --files DIR --out DIR --base-url URL --key FILE [--edition interlude|classic]\n"
              << "                    [--version TEXT] [--legacy edition|game|root] [--no-pointer] [--prune] [--mandatory]\n";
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

int main(int argc, char** argv) {
    fs::path files, out, key_file;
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
        } else {
            return usage(("unexpected argument " + std::string(arg)).c_str());
        }
    }
    if (files.empty() || out.empty() || key_file.empty()) return usage("--files, --out and --key are required");
    if (spec.write_pointer && spec.base_url.empty()) return usage("--base-url is required for the release pointer");
    try {
        const Ed25519TestKey key = load_or_create_key(key_file);
        spec.files = read_release_files(files);
        const BuiltRelease built = write_release(out, spec, key);
        std::cout << "public_key=" << key.public_key_hex() << "\n";
        if (!built.pointer_path.empty()) std::cout << "pointer=" << built.pointer_path << "\n";
        if (!built.legacy_path.empty()) std::cout << "legacy_manifest=" << built.legacy_path << "\n";
        std::cout << "files=" << spec.files.size() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "make_release: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
