#pragma once
// Checks that a page payload's picture is a JPEG data URL.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/base64.hpp"

namespace vesnor::test {

// "data:image/jpeg;base64," followed by the Base64 of bytes that open as a JPEG file does (FF D8 FF).
inline ::testing::AssertionResult is_jpeg_data_url(std::string_view url) {
    constexpr std::string_view prefix = "data:image/jpeg;base64,";
    if (!url.starts_with(prefix)) return ::testing::AssertionFailure() << "not a JPEG data URL: " << url.substr(0, 40);
    auto bytes = base::base64::decode(url.substr(prefix.size()));
    if (!bytes) return ::testing::AssertionFailure() << bytes.error().chain();
    if (bytes->size() < 3 || (*bytes)[0] != 0xFF || (*bytes)[1] != 0xD8 || (*bytes)[2] != 0xFF)
        return ::testing::AssertionFailure() << "the bytes are not a JPEG file";
    return ::testing::AssertionSuccess();
}

}  // namespace vesnor::test
