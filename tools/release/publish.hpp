#pragma once
// One publication of the release tool: the game release, the edition's mods
// and the launcher update, written onto an update server's folder. Every
// input is checked before anything is written; the folder is locked while a
// publication runs; the pointer is written last.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "release/release_writer.hpp"

namespace vesnor::release {

struct PublishRequest {
    std::filesystem::path files;     // the client files; empty: no game release
    std::filesystem::path out;       // the update server's folder
    std::filesystem::path key_file;  // the private key file
    std::filesystem::path mods;      // one folder per mod; empty: no mods
    std::filesystem::path launcher;  // the launcher program; empty: no launcher update
    std::string launcher_version;    // empty: the version built into the program
    bool launcher_dev = false;       // "updater/dev" instead of "updater"
    bool rotate_key = false;         // sign over a site signed with another key
    ReleaseSpec spec;                // base address, edition, version and flags
};

// What a publication did.
struct PublishReport {
    std::string public_key;
    std::size_t files = 0;
    std::string pointer_path;  // empty: none written
    std::uint64_t bytes = 0;
    std::string legacy_path;
    std::size_t new_blobs = 0;  // the others held their content already
    std::string launcher_descriptor;
    std::size_t mods = 0;
    std::string launcher_version;
    std::size_t stale_files = 0;  // temporary files a stopped publication left, removed
    std::uint64_t stale_bytes = 0;
    double seconds = 0;
    std::vector<std::string> warnings;  // for the operator; the publication went ahead
};

// True for an "http://" or "https://" address with something after the scheme.
bool is_web_base_address(std::string_view text);

// Why `text` cannot be the base address of a site ("" when it can): no
// scheme, a blank or control character, a query or a fragment.
std::string base_address_fault(std::string_view text);

// True for a release version: decimal numbers, each one that fits 64 bits,
// joined by single dots ("1.0.2"); the form the launchers compare.
bool is_release_version(std::string_view text);

// Checks, then publishes. Throws std::runtime_error naming the path and the
// reason; nothing is written when a check fails.
PublishReport publish(const PublishRequest& request);

}  // namespace vesnor::release
