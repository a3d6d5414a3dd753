#pragma once
// The launcher's own update as an update source offers it: the program at
// "{channel}/Launcher.exe" and its descriptor "{channel}/version.json"
// ("updater" or "updater/dev"), signed with the release key. The version
// offered is the one built into the program (its version marker): a launcher
// that offers a version other than its own would update itself at every start.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "release/release_blobs.hpp"
#include "release/signing_key.hpp"

namespace vesnor::release {

// A launcher update descriptor "version.json" as an update source offers it.
struct LauncherVersionSpec {
    std::string version = "1.0.0";
    std::string url;     // blank: "updater/Launcher.exe" of the source
    std::string sha256;  // written as given
    std::string changelog;
    // How "sig" is written when a key is given.
    enum class Signature {
        Valid,      // over "{version}\n{sha256}"
        OtherText,  // over other text
        Missing,    // no "sig" at all
    };
    Signature signature = Signature::Valid;
};

// The text the "sig" of a launcher descriptor signs: "{version}\n{sha256}".
std::string launcher_version_signed_text(std::string_view version, std::string_view sha256);

// The descriptor's JSON text (pretty, keys sorted); "sig" only with a key.
std::string launcher_version_json(const LauncherVersionSpec& spec, const Ed25519Key* key);

// Writes the launcher update of an update source under `root`: the program
// bytes at "{channel}/Launcher.exe" and "{channel}/version.json" naming their
// SHA-256 with an empty `url`. Returns the descriptor's text. Throws on I/O failure.
std::string write_launcher_update(const std::filesystem::path& root, std::string_view channel,
                                  std::string_view version, std::string_view program, const Ed25519Key* key);

// The folder a development build takes its own updates from.
inline constexpr std::string_view kDevChannel = "updater/dev";

// The version in the program's version marker. Throws std::runtime_error
// naming the file when it cannot be read, holds no marker or holds two
// different ones.
std::string read_launcher_version_marker(const std::filesystem::path& program);

// What the build wrote into the program from its bundle.
struct LauncherMarkers {
    std::string version;
    std::string channel;  // "updater", "updater/dev"; empty: no channel marker
};

// The program's markers; throws as read_launcher_version_marker does, and
// when it holds two different channel markers.
LauncherMarkers read_launcher_markers(const std::filesystem::path& program);

// Throws std::runtime_error naming the file and what is wrong unless its
// headers are those of a 64-bit Windows GUI program: "MZ", the header offset
// e_lfanew, "PE\0\0", machine AMD64, an executable image and no DLL, an
// optional header of PE32+ and the Windows GUI subsystem.
void check_windows_program(const std::filesystem::path& program);

// A launcher update ready to be written.
struct PreparedLauncherUpdate {
    std::filesystem::path program;
    std::string channel;
    std::string version;
    std::string descriptor;  // "version.json"
    ContentDigest digest;
};

// Checks that the program is a 64-bit Windows GUI program and, for the
// players' channel, no development build; reads its version and SHA-256.
// `version`, when not empty, must equal the version built into the program.
// Throws std::runtime_error naming the file and the reason.
PreparedLauncherUpdate prepare_launcher_update(const std::filesystem::path& program, std::string_view channel,
                                               std::string_view version, const Ed25519Key& key);

// Writes the program, then its descriptor.
void publish_launcher_update(const std::filesystem::path& root, const PreparedLauncherUpdate& update);

}  // namespace vesnor::release
