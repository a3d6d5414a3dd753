/*
 * Builds small PNG and icon files in memory and checks that decode_image_rgba turns them into four
 * bytes per pixel. The builders nest: png writes its chunks through chunk, with the pixel rows
 * wrapped by zlib_stored, and icon_with_png puts a finished PNG behind an icon header. The
 * project's logo is then decoded both bare and inside an icon, and the pixels must agree.
 */
#include "platform/image.hpp"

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
        // 0u - 1u wraps to all ones and 0u - 0u stays zero, so the constant is mixed in only when
        // the bit shifted out was 1.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// zlib data in one stored (uncompressed) block.
std::string zlib_stored(const std::string& data) {
    std::string out = "\x78\x01\x01";
    // A stored block has a 16-bit length, so `data` must stay below 65,536 bytes. The length and
    // its complement go low byte first, unlike the numbers from put32: 9 bytes give 09 00 f6 ff.
    auto len = static_cast<std::uint16_t>(data.size());
    out += {static_cast<char>(len & 0xff), static_cast<char>(len >> 8), static_cast<char>(~len & 0xff),
            static_cast<char>((~len >> 8) & 0xff)};
    out += data;
    std::uint32_t a = 1, b = 0;
    // The comma keeps the order: `b` adds the `a` already updated for this byte. A single byte 1
    // gives a = 2 and b = 2.
    for (unsigned char byte : data) a = (a + byte) % 65521, b = (b + a) % 65521;
    put32(out, (b << 16) | a);
    return out;
}

void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    // The length counts the data alone, but the checksum covers type and data, so the two are
    // joined first.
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
    // Eight bits per channel, the colour type, then zeros for compression, filter and interlace.
    // Listing characters keeps the zero bytes, where a string literal would end at the first.
    header += std::string{'\x08', static_cast<char>(colour_type), '\0', '\0', '\0'};
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", zlib_stored(scanlines));
    chunk(out, "IEND", "");
    return out;
}

TEST(DecodeImage, RgbaKeepsAlphaAndRgbGetsOpaque) {
    // The explicit length is needed because the row starts with a zero byte, its filter type. A
    // row is 1 + 2 * 4 = 9 bytes here and 1 + 2 * 3 = 7 for RGB. The first pixel has alpha 0 and
    // must still keep its colour.
    auto rgba = decode_image_rgba(png(6, std::string("\0\x01\x02\x03\x00\x0a\x0b\x0c\xff", 9)));
    ASSERT_TRUE(rgba) << rgba.error().chain();
    EXPECT_EQ(rgba->width, 2u);
    EXPECT_EQ(rgba->height, 1u);
    EXPECT_EQ(rgba->pixels, (std::vector<std::uint8_t>{1, 2, 3, 0, 10, 11, 12, 255}));

    auto rgb = decode_image_rgba(png(2, std::string("\0\x01\x02\x03\x0a\x0b\x0c", 7)));
    ASSERT_TRUE(rgb) << rgb.error().chain();
    EXPECT_EQ(rgb->pixels, (std::vector<std::uint8_t>{1, 2, 3, 255, 10, 11, 12, 255}));
}

TEST(DecodeImage, BrokenDataIsAnError) {
    std::string damaged = png(6, std::string(9, '\0'));
    // Offset 20 is the first byte of the height: 8 of signature, 4 of length, 4 of type and 4 of
    // width come before it.
    damaged[20] ^= 0x40;  // the header chunk's checksum no longer matches
    for (const std::string& data : {std::string(), std::string("GIF89a"), damaged})
        EXPECT_FALSE(decode_image_rgba(data)) << data.size();
}

// An icon file holding one image as PNG, as icons of 256 pixels are stored.
std::string icon_with_png(const std::string& png_data, std::uint32_t width, std::uint32_t height) {
    // Icon files store numbers low byte first, the reverse of PNG.
    auto u16 = [](std::string& out, unsigned v) { out += {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
    std::string out;
    for (unsigned v : {0u, 1u, 1u}) u16(out, v);  // reserved, type icon, one image
    out += {static_cast<char>(width & 0xff), static_cast<char>(height & 0xff), '\0', '\0'};  // 256 is written 0
    for (unsigned v : {1u, 32u}) u16(out, v);  // planes, bits per pixel
    auto size = static_cast<std::uint32_t>(png_data.size());
    // The size goes out as two halves, low one first, which makes a 32-bit number. The offset 22
    // is the 6-byte header plus this 16-byte entry.
    for (unsigned v : {size & 0xffff, size >> 16, 22u, 0u}) u16(out, v);  // image size, its offset after this entry
    return out + png_data;
}

std::uint32_t big_endian_at(const std::string& data, std::size_t at) {
    std::uint32_t v = 0;
    // Reads back what put32 writes; the caller must make sure four bytes exist at `at`. Without
    // the cast, a byte from 0x80 up could be sign-extended and spoil the higher bits.
    for (std::size_t i = at; i < at + 4; ++i) v = (v << 8) | static_cast<unsigned char>(data[i]);
    return v;
}

TEST(DecodeImage, TheBuiltInLogoAsPngAndInsideAnIcon) {
    const auto file = std::filesystem::path(VESNOR_SOURCE_DIR) / "frontend/images/logo.png";
    std::string logo = vesnor::testing::read_file_text(file);
    // The reads at 16 and 20 below need the first 24 bytes. Taking the expected size from the file
    // lets the logo be replaced without changing the test.
    ASSERT_GT(logo.size(), 24u);
    const std::uint32_t width = big_endian_at(logo, 16), height = big_endian_at(logo, 20);  // from its header chunk
    auto png_image = decode_image_rgba(logo);
    ASSERT_TRUE(png_image) << png_image.error().chain();
    EXPECT_EQ(png_image->width, width);
    EXPECT_EQ(png_image->height, height);
    ASSERT_EQ(png_image->pixels.size(), std::size_t{width} * height * 4);

    auto icon_image = decode_image_rgba(icon_with_png(logo, width, height));
    ASSERT_TRUE(icon_image) << icon_image.error().chain();
    EXPECT_EQ(icon_image->width, width);
    EXPECT_EQ(icon_image->height, height);
    EXPECT_EQ(icon_image->pixels, png_image->pixels);
}

}  // namespace
}  // namespace vesnor::platform
