/*
 * Builds the bytes of a small 64-bit Windows executable in memory. windows_program() writes the
 * headers into a zeroed Image at their fixed offsets and puts the caller's bytes in the only
 * section; fields it does not write stay zero. windows_launcher() feeds it the version and channel
 * markers with filler text around them.
 */
#include "support/windows_program.hpp"

#include "settings/updater_version.hpp"

namespace vesnor::testsupport {

namespace {

constexpr std::uint32_t kHeaderOffset = 0x80;  // e_lfanew: after the DOS header and a short stub
constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint16_t kOptionalHeaderSize = 240;  // PE32+ with its 16 data directories

std::uint32_t aligned(std::uint32_t value, std::uint32_t alignment) {
    // Rounds up to the next multiple: 700 at 0x200 gives (700 + 511) / 512 * 512 = 1024, while 512
    // stays 512 and 0 stays 0.
    return (value + alignment - 1) / alignment * alignment;
}

// Little-endian fields written at their offsets.
class Image {
public:
    explicit Image(std::size_t size) : bytes_(size, '\0') {}
    void put(std::size_t at, std::uint64_t value, int width) {
        // The lowest byte goes first: 0x20b in width 2 is stored as 0b 02. The offset plus the
        // width must lie inside the image.
        for (int i = 0; i < width; ++i) bytes_[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
    // As many bytes are replaced as are written, so the image keeps its size and later offsets
    // hold.
    void put_text(std::size_t at, std::string_view text) { bytes_.replace(at, text.size(), text); }
    std::string& bytes() { return bytes_; }

private:
    std::string bytes_;
};

}  // namespace

std::string windows_program(std::string_view section, const WindowsProgramFields& fields) {
    const auto raw_size = aligned(static_cast<std::uint32_t>(section.size()), kFileAlignment);
    // One file alignment is room enough for the headers, which end at 0x80 + 24 + 240 + 40 = 432
    // of 512 bytes.
    Image image(kFileAlignment + raw_size);
    image.put_text(0, "MZ");
    image.put(0x3c, kHeaderOffset, 4);
    image.put_text(0x40, "This program cannot be run in DOS mode.");

    const std::size_t pe = kHeaderOffset;
    // The length is given because the two NULs belong to the signature and would end a plain
    // literal early.
    image.put_text(pe, std::string_view("PE\0\0", 4));
    image.put(pe + 4, fields.machine, 2);
    image.put(pe + 6, 1, 2);  // one section
    image.put(pe + 20, kOptionalHeaderSize, 2);
    image.put(pe + 22, fields.characteristics, 2);

    const std::size_t opt = pe + 24;
    image.put(opt + 0, fields.magic, 2);
    image.put(opt + 4, raw_size, 4);                  // SizeOfCode
    image.put(opt + 16, kSectionAlignment, 4);        // AddressOfEntryPoint
    image.put(opt + 20, kSectionAlignment, 4);        // BaseOfCode
    image.put(opt + 24, 0x140000000ull, 8);           // ImageBase
    image.put(opt + 32, kSectionAlignment, 4);
    image.put(opt + 36, kFileAlignment, 4);
    image.put(opt + 40, 6, 2);                        // Windows 7: 6.1
    image.put(opt + 42, 1, 2);
    image.put(opt + 48, 6, 2);
    image.put(opt + 50, 1, 2);
    // Headers take one section alignment in memory and the section the rest: a raw size of 0x400
    // gives 0x1000 + 0x1000 = 0x2000.
    image.put(opt + 56, kSectionAlignment + aligned(raw_size, kSectionAlignment), 4);  // SizeOfImage
    image.put(opt + 60, kFileAlignment, 4);           // SizeOfHeaders
    image.put(opt + 68, fields.subsystem, 2);
    image.put(opt + 70, 0x8160, 2);                   // high-entropy ASLR, ASLR, NX, terminal-server aware
    image.put(opt + 72, 0x100000, 8);                 // stack reserve, commit; heap reserve, commit
    image.put(opt + 80, 0x1000, 8);
    image.put(opt + 88, 0x100000, 8);
    image.put(opt + 96, 0x1000, 8);
    image.put(opt + 108, 16, 4);                      // NumberOfRvaAndSizes

    const std::size_t header = opt + kOptionalHeaderSize;
    image.put_text(header, ".text");
    // This is the section's true length, while SizeOfRawData below includes the padding.
    image.put(header + 8, section.size(), 4);         // VirtualSize
    image.put(header + 12, kSectionAlignment, 4);     // VirtualAddress
    image.put(header + 16, raw_size, 4);              // SizeOfRawData
    image.put(header + 20, kFileAlignment, 4);        // PointerToRawData
    image.put(header + 36, 0x60000020, 4);            // code, readable, executable

    image.put_text(kFileAlignment, section);
    // bytes() returns a reference, so without the move the whole image would be copied.
    return std::move(image.bytes());
}

std::string launcher_markers(std::string_view version, std::string_view channel) {
    std::string out(settings::kUpdaterVersionMarkerPrefix);
    // The NUL marks where the version ends, as more text follows it directly.
    out.append(version).push_back('\0');
    out.append(settings::kUpdaterChannelMarkerPrefix).append(channel).push_back('\0');
    return out;
}

std::string windows_launcher(std::string_view version, std::string_view channel) {
    return windows_program("launcher code " + launcher_markers(version, channel) + " more code");
}

}  // namespace vesnor::testsupport
