#include "base/base64.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vesnor::base::base64 {
namespace {

std::string as_string(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(Base64Test, EncodesWithPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="},
    };
    for (const auto& [plain, coded] : cases) {
        EXPECT_EQ(encode(plain), coded);
        auto back = decode(coded);
        ASSERT_TRUE(back.ok()) << coded << ": " << back.error().message();
        EXPECT_EQ(as_string(*back), plain);
    }
}

TEST(Base64Test, DataUrlCarriesTheTypeAndTheEncodedBytes) {
    EXPECT_EQ(data_url("image/png", "png!"), "data:image/png;base64,cG5nIQ==");
    EXPECT_EQ(data_url("image/jpeg", ""), "data:image/jpeg;base64,");
}

TEST(Base64Test, RoundTripsEveryByteValueAndLength) {
    std::string data;
    for (int i = 0; i < 300; ++i) {
        data += static_cast<char>((i * 37 + 11) & 0xFF);
        auto back = decode(encode(data));
        ASSERT_TRUE(back.ok()) << i;
        ASSERT_EQ(as_string(*back), data);
    }
}

TEST(Base64Test, StrictDecodingErrors) {
    const std::pair<std::string, std::string> cases[] = {
        // symbols outside the alphabet, named by byte value and position
        {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
        {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
        {" Zm9v", "Invalid symbol 32, offset 0."},
        {"Zm-v", "Invalid symbol 45, offset 2."},
        {"Zm9v_mFy", "Invalid symbol 95, offset 4."},
        {"Zm\xd0\xb0", "Invalid symbol 208, offset 2."},
        // "=" where no padding may stand
        {"Zg==Zg==", "Invalid symbol 61, offset 2."},
        {"Z===", "Invalid symbol 61, offset 1."},
        {"====", "Invalid symbol 61, offset 0."},
        {"=", "Invalid symbol 61, offset 0."},
        {"Zm9vZ=", "Invalid symbol 61, offset 5."},
        {"Zg=a", "Invalid symbol 61, offset 2."},
        {"Zm9vYg==Zg", "Invalid symbol 61, offset 6."},
        {"Zm8==", "Invalid symbol 61, offset 3."},
        // a lone symbol in the last quad
        {"Z", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        // missing padding
        {"Zg", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zm8", "Invalid padding"},
        {"Zm9vYg", "Invalid padding"},
        // unused bits of the last symbol set
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
    };
    for (const auto& [coded, message] : cases) {
        auto r = decode(coded);
        ASSERT_FALSE(r.ok()) << coded;
        EXPECT_EQ(r.error().message(), message) << coded;
    }
}

TEST(Base64Test, EmptyTextDecodesToNothing) {
    auto r = decode("");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->empty());
}

}  // namespace
}  // namespace vesnor::base::base64
