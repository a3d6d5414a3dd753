/*
 * Builds and publishes the launcher's own update, and refuses a program that is not fit to be
 * offered. Preparing reads the program's headers, then the markers the build left in its bytes,
 * then its digest; from these it makes the signed descriptor without writing anything. Publishing
 * takes that prepared value and stores the program before the descriptor that names its hash. A
 * second path writes an update straight from bytes in memory, without the header and marker
 * checks. Failed checks are thrown as std::runtime_error with the program's path in the text.
 */
#include "release/launcher_update.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/hash.hpp"
#include "base/json.hpp"
#include "platform/input_file.hpp"
#include "platform/path_text.hpp"
#include "settings/updater_version.hpp"

namespace vesnor::release {

namespace fs = std::filesystem;

namespace {

// A version longer than this is no version marker.
constexpr std::size_t kLongestVersion = 64;

// The fields of a Windows program's headers that tell a 64-bit GUI executable.
constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kNewHeaderOffsetField = 0x3c;    // e_lfanew
constexpr std::size_t kCoffEnd = 24;                   // "PE\0\0" and the file header
constexpr std::size_t kSubsystemField = 68;            // in the optional header
constexpr std::size_t kOptionalUpToSubsystem = kSubsystemField + 2;
// The bytes read from the new header on: 24 before the optional header, then 68 + 2 so that the
// subsystem field itself is covered, 94 in all.
constexpr std::size_t kHeadersUpToSubsystem = kCoffEnd + kOptionalUpToSubsystem;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kExecutableImage = 0x0002;
constexpr std::uint16_t kDll = 0x2000;
constexpr std::uint16_t kMagicPe32Plus = 0x20b;
constexpr std::uint16_t kSubsystemGui = 2;
constexpr std::uint16_t kSubsystemConsole = 3;

// Control characters and an empty text are refused, so bytes that follow a chance match of the
// prefix are less likely to be taken for a version. Bytes from 0x80 up pass, because the cast
// makes them compare as unsigned; without it they would be negative where char is signed, and be
// refused.
bool is_version_text(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// Adds the values of the `prefix` markers complete in `window` to `found`;
// the number of leading bytes no later marker can start in.
std::size_t scan_markers(std::string_view window, std::string_view prefix, std::set<std::string>& found) {
    for (std::size_t at = window.find(prefix); at != std::string_view::npos; at = window.find(prefix, at + 1)) {
        const std::size_t start = at + prefix.size();
        const std::size_t end = window.find('\0', start);
        // With no NUL yet and at most 64 bytes after the prefix, the value may still end in the
        // next block, so the caller must keep everything from this match on. With 65 bytes and no
        // NUL it is already too long and is skipped below.
        if (end == std::string_view::npos && window.size() - start <= kLongestVersion) return at;  // goes on in the next block
        if (end == std::string_view::npos || end - start > kLongestVersion) continue;
        if (const std::string_view version = window.substr(start, end - start); is_version_text(version)) {
            found.emplace(version);
        }
    }
    // The last prefix.size() - 1 bytes may hold a prefix cut by the end of the window: for a
    // 10-byte prefix and a window of 100 bytes the result is 91, and 9 bytes stay.
    return window.size() < prefix.size() ? 0 : window.size() - prefix.size() + 1;
}

// The values of the version and the channel markers anywhere in the program.
struct FoundMarkers {
    std::set<std::string> versions;
    std::set<std::string> channels;
};

// Reads the program block by block and carries over the unfinished tail, so a marker that spans
// two blocks is found without holding the whole file in memory.
FoundMarkers scan_program(const fs::path& program, const std::string& shown) {
    auto in = platform::InputFile::open(program);
    if (!in) throw std::runtime_error(fmt::format("cannot read {}: {}", shown, in.error().message()));
    FoundMarkers found;
    std::string window;
    std::vector<std::uint8_t> block(kContentBlock);
    for (;;) {
        auto n = in->read(block);
        if (!n) throw std::runtime_error(fmt::format("cannot read {}: {}", shown, n.error().message()));
        // A prefix whose NUL has not come by the end of the file is not recorded.
        if (*n == 0) break;
        window.append(reinterpret_cast<const char*>(block.data()), *n);
        // Both scans share one window, so the smaller count decides what may go. A marker one scan
        // has finished can therefore stay and be found again; the sets absorb the repeat.
        const std::size_t done = std::min(scan_markers(window, settings::kUpdaterVersionMarkerPrefix, found.versions),
                                          scan_markers(window, settings::kUpdaterChannelMarkerPrefix, found.channels));
        window.erase(0, done);
    }
    return found;
}

// The one value of a marker; throws when there is none or more than one.
std::string only_value(const std::set<std::string>& found, std::string_view what, std::string_view prefix,
                       const std::string& shown) {
    if (found.empty()) {
        throw std::runtime_error(fmt::format("{} holds no {} marker (\"{}\"): it is not a Launcher built by this "
                                             "project's current sources",
                                             shown, what, prefix));
    }
    // The set holds distinct values, so the same marker embedded twice counts once; "1.2" and
    // "1.3" together are refused, as nothing here tells which one is meant.
    if (found.size() > 1) {
        throw std::runtime_error(
            fmt::format("{} holds more than one {} marker: {}", shown, what, fmt::join(found, ", ")));
    }
    return *found.begin();
}

// Put together byte by byte, so neither the host's byte order nor the alignment of `p` matters:
// 0x64, 0x86 gives 0x8664.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(le16(p)) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}

// Bytes of the program from `offset` on, fewer at its end.
std::vector<std::uint8_t> read_bytes(platform::InputFile& in, std::uint64_t offset, std::size_t size,
                                     const std::string& shown) {
    std::vector<std::uint8_t> bytes(size);
    auto n = in.read_at(offset, bytes);
    if (!n) throw std::runtime_error(fmt::format("cannot read {}: {}", shown, n.error().message()));
    // A short read is not an error here; the caller tells a truncated file by the size of the
    // result.
    bytes.resize(*n);
    return bytes;
}

// What makes the program no 64-bit Windows GUI executable; nullopt when it is one.
std::optional<std::string> not_a_windows_program(platform::InputFile& in, const std::string& shown) {
    const std::vector<std::uint8_t> dos = read_bytes(in, 0, kDosHeaderSize, shown);
    if (dos.size() < 2 || dos[0] != 'M' || dos[1] != 'Z') {
        const bool elf = dos.size() >= 4 && dos[0] == 0x7f && dos[1] == 'E' && dos[2] == 'L' && dos[3] == 'F';
        if (elf) return "it is an ELF program, as Linux builds are: publish the Windows build";
        return "it does not begin with \"MZ\"";
    }
    if (dos.size() < kDosHeaderSize) return "it ends inside its DOS header";
    const std::uint32_t header_at = le32(dos.data() + kNewHeaderOffsetField);
    const std::vector<std::uint8_t> nt = read_bytes(in, header_at, kHeadersUpToSubsystem, shown);
    // The machine, the optional header's size and the characteristics, at offsets 4, 20 and 22,
    // lie within these 24 bytes, so reading them needs no further check.
    if (nt.size() < kCoffEnd) return fmt::format("its header offset (e_lfanew) {} lies outside the file", header_at);
    if (nt[0] != 'P' || nt[1] != 'E' || nt[2] != 0 || nt[3] != 0) {
        return fmt::format("it holds no \"PE\\0\\0\" signature at its header offset (e_lfanew) {}", header_at);
    }
    if (const std::uint16_t machine = le16(nt.data() + 4); machine != kMachineAmd64) {
        return fmt::format("its machine is 0x{:04x}, not AMD64 (0x8664)", machine);
    }
    const std::uint16_t characteristics = le16(nt.data() + 22);
    if ((characteristics & kExecutableImage) == 0) return "it is not marked as an executable image";
    if ((characteristics & kDll) != 0) return "it is a DLL, not a program";
    // Both sizes count: the one the file header declares at offset 20 and the bytes really read.
    // Past this line the magic at 24 and the subsystem at 92 are within `nt`.
    if (le16(nt.data() + 20) < kOptionalUpToSubsystem || nt.size() < kHeadersUpToSubsystem) {
        return "its optional header ends before the subsystem";
    }
    if (const std::uint16_t magic = le16(nt.data() + kCoffEnd); magic != kMagicPe32Plus) {
        return fmt::format("its optional header magic is 0x{:x}, not PE32+ (0x20b)", magic);
    }
    if (const std::uint16_t subsystem = le16(nt.data() + kCoffEnd + kSubsystemField); subsystem != kSubsystemGui) {
        return fmt::format("its subsystem is {}{}, not Windows GUI (2)", subsystem,
                           subsystem == kSubsystemConsole ? " (a console program)" : "");
    }
    return std::nullopt;
}

std::string channel_file(std::string_view channel, std::string_view name) { return fmt::format("{}/{}", channel, name); }

// A development build takes its own updates from "updater/dev" and shows
// itself as "DEV": players must never be offered one.
void check_channel(const fs::path& program, const LauncherMarkers& markers, std::string_view channel) {
    const std::string shown = platform::path_utf8_lossy(program);
    if (markers.channel.empty()) {
        throw std::runtime_error(fmt::format("{} does not tell whether it is a development build (it holds no \"{}\" "
                                             "marker): build it with this project's current sources",
                                             shown, settings::kUpdaterChannelMarkerPrefix));
    }
    // A build with another channel marker passes for whatever channel is asked for; only the
    // development build is tied to its own.
    if (markers.channel == kDevChannel && channel != kDevChannel) {
        throw std::runtime_error(fmt::format(
            "{} is a development build (its bundle says dev_mode = true): it shows itself as \"v{} DEV\" and takes "
            "its own updates from {}/, so players must not be offered it. Publish it with --launcher-dev, or build the "
            "players' launcher with dev_mode = false",
            shown, markers.version, kDevChannel));
    }
}

}  // namespace

std::string launcher_version_signed_text(std::string_view version, std::string_view sha256) {
    return fmt::format("{}\n{}", version, sha256);
}

std::string launcher_version_json(const LauncherVersionSpec& spec, const Ed25519Key* key) {
    base::json::Value doc = base::json::Value::object();
    doc["version"] = spec.version;
    doc["url"] = spec.url;
    doc["sha256"] = spec.sha256;
    doc["changelog"] = spec.changelog;
    if (key != nullptr && spec.signature != LauncherVersionSpec::Signature::Missing) {
        const std::string signed_text = launcher_version_signed_text(spec.version, spec.sha256);
        // The "!" makes a well-formed signature over text the descriptor does not hold, so
        // checking it against the version and hash fails.
        doc["sig"] = key->sign_base64(spec.signature == LauncherVersionSpec::Signature::Valid ? signed_text
                                                                                              : signed_text + "!");
    }
    return base::json::write_pretty(doc);
}

std::string write_launcher_update(const fs::path& root, std::string_view channel, std::string_view version,
                                  std::string_view program, const Ed25519Key* key) {
    LauncherVersionSpec spec;
    spec.version = std::string(version);
    spec.sha256 = base::hash::sha256_hex(program);
    write_file(root / platform::utf8_path(channel_file(channel, "Launcher.exe")), program);
    std::string text = launcher_version_json(spec, key);
    write_file(root / platform::utf8_path(channel_file(channel, "version.json")), text);
    return text;
}

std::string read_launcher_version_marker(const fs::path& program) { return read_launcher_markers(program).version; }

LauncherMarkers read_launcher_markers(const fs::path& program) {
    const std::string shown = platform::path_utf8_lossy(program);
    const FoundMarkers found = scan_program(program, shown);
    LauncherMarkers markers;
    markers.version = only_value(found.versions, "launcher version", settings::kUpdaterVersionMarkerPrefix, shown);
    // No channel marker leaves `channel` empty instead of throwing, so reading the version alone
    // still works; check_channel refuses the empty value later.
    if (!found.channels.empty()) {
        markers.channel = only_value(found.channels, "launcher channel", settings::kUpdaterChannelMarkerPrefix, shown);
    }
    return markers;
}

void check_windows_program(const fs::path& program) {
    const std::string shown = platform::path_utf8_lossy(program);
    auto in = platform::InputFile::open(program);
    if (!in) throw std::runtime_error(fmt::format("cannot read {}: {}", shown, in.error().message()));
    if (auto why = not_a_windows_program(*in, shown)) {
        throw std::runtime_error(
            fmt::format("{} is not a 64-bit Windows GUI program, as Launcher.exe must be: {}", shown, *why));
    }
}

PreparedLauncherUpdate prepare_launcher_update(const fs::path& program, std::string_view channel,
                                               std::string_view version, const Ed25519Key& key) {
    PreparedLauncherUpdate out;
    out.program = program;
    out.channel = std::string(channel);
    // The headers come first, so a file of the wrong kind is reported as such and not as one
    // without a version marker.
    check_windows_program(program);
    const LauncherMarkers markers = read_launcher_markers(program);
    out.version = markers.version;
    check_channel(program, markers, channel);
    // An empty `version` means the built-in one is taken. With "1.4.0" asked for and "1.3.0" built
    // in, this throws before the digest is computed.
    if (!version.empty() && version != out.version) {
        throw std::runtime_error(fmt::format(
            "--launcher-version {} differs from the version built into {} ({}, the bundle's updater_version it "
            "was built with): the launcher would offer itself an update at every start. Build the launcher with "
            "updater_version = \"{}\", or publish it as {}",
            version, platform::path_utf8_lossy(program), out.version, version, out.version));
    }
    out.digest = digest_content(ContentSource{{}, program}, true);
    LauncherVersionSpec spec;
    spec.version = out.version;
    spec.sha256 = out.digest.sha256;
    out.descriptor = launcher_version_json(spec, &key);
    return out;
}

void publish_launcher_update(const fs::path& root, const PreparedLauncherUpdate& update) {
    // The program's bytes are read again from its path, so the file must still be there and
    // unchanged since it was prepared: the signed hash is that of the earlier read.
    store_plain(ContentSource{{}, update.program}, root / platform::utf8_path(channel_file(update.channel, "Launcher.exe")),
                update.digest);
    store_text(root / platform::utf8_path(channel_file(update.channel, "version.json")), update.descriptor);
}

}  // namespace vesnor::release
