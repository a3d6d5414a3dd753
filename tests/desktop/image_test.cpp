/*
 * Builds small PNG and icon files in memory and checks what decode_image_rgba makes of them. For a
 * PNG, the scanlines are wrapped uncompressed and each chunk gets its length and checksum, so the
 * expected pixels can be read straight from the test's bytes. The logo test runs the other way as
 * well: it decodes the PNG, writes the pixels out as an icon, decodes that and expects the same
 * pixels again.
 */
#include "desktop/image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/test_files.hpp"

namespace vesnor::platform {
namespace {

// Highest byte first, the order PNG uses: 2 becomes 00 00 00 02.
void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

std::uint32_t crc32_of(const std::string& data) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char byte : data) {
        crc ^= byte;
        // Subtracting the low bit from zero gives all ones or all zeros, so the polynomial is
        // applied only when that bit is set, without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// zlib data in one stored (uncompressed) block.
std::string zlib_stored(const std::string& data) {
    std::string out = "\x78\x01\x01";
    // A stored block has a 16-bit length, so data must not exceed 65535 bytes.
    auto len = static_cast<std::uint16_t>(data.size());
    // The length and then its complement, low byte first: 9 bytes of data give 09 00 F6 FF.
    out += {static_cast<char>(len & 0xff), static_cast<char>(len >> 8), static_cast<char>(~len & 0xff),
            static_cast<char>((~len >> 8) & 0xff)};
    out += data;
    std::uint32_t a = 1, b = 0;
    // The Adler-32 sums. The order matters: b adds the a that was just updated. A single zero byte
    // leaves both at 1.
    for (unsigned char byte : data) a = (a + byte) % 65521, b = (b + a) % 65521;
    put32(out, (b << 16) | a);
    return out;
}

void chunk(std::string& out, const char* type, const std::string& data) {
    // The length counts the data alone, while the checksum below covers the type and the data.
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, crc32_of(body));
}

// A 2x1 PNG of the given colour type (2: RGB, 6: RGBA) from raw scanlines.
std::string png(std::uint8_t colour_type, const std::string& scanlines) {
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32(header, 2);
    put32(header, 1);
    // Eight bits per channel, the colour type, then zero for compression, filter and interlacing.
    // With the two sizes the header comes to 13 bytes.
    header += std::string{'\x08', static_cast<char>(colour_type), '\0', '\0', '\0'};
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", zlib_stored(scanlines));
    chunk(out, "IEND", "");
    return out;
}

TEST(DecodeImage, RgbaKeepsAlphaAndRgbGetsOpaque) {
    // The length is given because the string starts with a zero byte, the scanline's "no filter"
    // mark. Two pixels of four bytes follow: 1 + 2 * 4 = 9.
    auto rgba = desktop::decode_image_rgba(png(6, std::string("\0\x01\x02\x03\x00\x0a\x0b\x0c\xff", 9)));
    ASSERT_TRUE(rgba) << rgba.error().chain();
    EXPECT_EQ(rgba->width, 2u);
    EXPECT_EQ(rgba->height, 1u);
    EXPECT_EQ(rgba->pixels, (std::vector<std::uint8_t>{1, 2, 3, 0, 10, 11, 12, 255}));

    auto rgb = desktop::decode_image_rgba(png(2, std::string("\0\x01\x02\x03\x0a\x0b\x0c", 7)));
    ASSERT_TRUE(rgb) << rgb.error().chain();
    EXPECT_EQ(rgb->pixels, (std::vector<std::uint8_t>{1, 2, 3, 255, 10, 11, 12, 255}));
}

TEST(DecodeImage, BrokenDataIsAnError) {
    std::string damaged = png(6, std::string(9, '\0'));
    // Offset 20 follows the 8-byte signature, the chunk's length and type, and the width. It is
    // the top byte of the height, which turns from 1 into 0x40000001.
    damaged[20] ^= 0x40;  // the header chunk's checksum no longer matches
    for (const std::string& data : {std::string(), std::string("GIF89a"), damaged})
        EXPECT_FALSE(desktop::decode_image_rgba(data)) << data.size();
}

// Lowest byte first, as icon and bitmap fields are stored; `bytes` is the field's width.
void put_le(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// An icon file holding `image` as a 32-bit bitmap (colours with alpha, rows
// bottom up, then an all-clear AND mask), the form every icon reader knows.
std::string icon_of(const desktop::RgbaImage& image) {
    // The mask has one bit per pixel and its rows are padded to 4 bytes: 33 pixels need (33 + 31)
    // / 32 * 4 = 8 bytes.
    const std::uint32_t w = image.width, h = image.height, mask_row = (w + 31) / 32 * 4;
    std::string bitmap;
    for (std::uint32_t v : {40u, w, h * 2}) put_le(bitmap, v, 4);  // header size, width, height of colour and mask
    put_le(bitmap, 1, 2);                                          // planes
    put_le(bitmap, 32, 2);                                         // bits per pixel
    for (int i = 0; i < 6; ++i) put_le(bitmap, 0, 4);              // no compression, sizes and colours unset
    // The test happens before the decrement, so y runs from h - 1 down to 0 without the unsigned
    // value wrapping inside the loop.
    for (std::uint32_t y = h; y-- > 0;)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = &image.pixels[(std::size_t{y} * w + x) * 4];
            for (int channel : {2, 1, 0, 3}) bitmap.push_back(static_cast<char>(p[channel]));  // BGRA
        }
    bitmap.append(std::size_t{mask_row} * h, '\0');
    std::string out;
    for (std::uint32_t v : {0u, 1u, 1u}) put_le(out, v, 2);  // reserved, type icon, one image
    // The entry has one byte for each side, so 256 is stored as 0; the full size is in the bitmap
    // header.
    out += {static_cast<char>(w & 0xff), static_cast<char>(h & 0xff), '\0', '\0'};
    put_le(out, 1, 2);
    put_le(out, 32, 2);
    put_le(out, static_cast<std::uint32_t>(bitmap.size()), 4);
    // 6 bytes of file header and 16 bytes of entry.
    put_le(out, 22, 4);  // the image follows the header and its one entry
    return out + bitmap;
}

// The caller must make sure that four bytes exist at `at`; the logo test checks the file size
// first.
std::uint32_t big_endian_at(const std::string& data, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = at; i < at + 4; ++i) v = (v << 8) | static_cast<unsigned char>(data[i]);
    return v;
}

TEST(DecodeImage, TheBuiltInLogoAsPngAndAsAnIcon) {
    const auto file = std::filesystem::path(VESNOR_SOURCE_DIR) / "frontend/images/logo.png";
    std::string logo = vesnor::testing::read_file_text(file);
    ASSERT_GT(logo.size(), 24u);
    const std::uint32_t width = big_endian_at(logo, 16), height = big_endian_at(logo, 20);  // from its header chunk
    auto png_image = desktop::decode_image_rgba(logo);
    ASSERT_TRUE(png_image) << png_image.error().chain();
    EXPECT_EQ(png_image->width, width);
    EXPECT_EQ(png_image->height, height);
    ASSERT_EQ(png_image->pixels.size(), std::size_t{width} * height * 4);

    auto icon_image = desktop::decode_image_rgba(icon_of(*png_image));
    ASSERT_TRUE(icon_image) << icon_image.error().chain();
    EXPECT_EQ(icon_image->width, width);
    EXPECT_EQ(icon_image->height, height);
    // All four channels of each pixel must survive, so a slip in row order, channel order or alpha
    // would show here.
    EXPECT_EQ(icon_image->pixels, png_image->pixels);
}

}  // namespace
}  // namespace vesnor::platform
