#include "base/curl_url.hpp"

#include <gtest/gtest.h>

namespace vesnor::base::url {
namespace {

TEST(CurlUrlParts, ReadsWhatLibcurlReads) {
    struct Case {
        const char* address;
        bool read;
        const char* scheme;
        const char* host;
        const char* port;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"https://example.invalid/x", true, "https", "example.invalid", "", "", ""},
        {"http://user:secret@Example.Invalid:8080/a?b#c", true, "http", "Example.Invalid", "8080", "user", "secret"},
        {"socks5h://127.0.0.1:1080", true, "socks5h", "127.0.0.1", "1080", "", ""},  // any scheme
        {"http://[::1]:81/", true, "http", "[::1]", "81", "", ""},
        {"ftp://example.invalid/", true, "ftp", "example.invalid", "", "", ""},
        {"example.invalid/x", false, "", "", "", "", ""},  // no default scheme
        {"/relative/path", false, "", "", "", "", ""},
        {"http://example.invalid:99999/", false, "", "", "", "", ""},
        {"http://exa mple.invalid/", false, "", "", "", "", ""},
        {"", false, "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        const auto parts = curl_url_parts(c.address);
        ASSERT_EQ(parts.has_value(), c.read) << c.address;
        if (!parts) continue;
        EXPECT_EQ(parts->scheme, c.scheme) << c.address;
        EXPECT_EQ(parts->host, c.host) << c.address;
        EXPECT_EQ(parts->port, c.port) << c.address;
        EXPECT_EQ(parts->user, c.user) << c.address;
        EXPECT_EQ(parts->password, c.password) << c.address;
    }
}

}  // namespace
}  // namespace vesnor::base::url
