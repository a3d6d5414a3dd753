/*
 * Runs a table of addresses through is_web_address and compares each answer with the expected one.
 * Only http and https addresses with a host pass, whatever the case of the scheme; a leading
 * space, an inner space or a newline is enough to refuse an otherwise good address.
 */
#include "desktop/open_uri.hpp"

#include <gtest/gtest.h>

namespace vesnor::platform {
namespace {

TEST(IsWebAddress, OnlyAbsoluteHttpAndHttpsWithAHost) {
    struct Case {
        const char* url;
        bool web;
    };
    const Case cases[] = {
        {"https://example.invalid/x", true},
        {"http://example.invalid", true},
        {"HTTPS://Example.invalid/a?b=c#d", true},
        {"https://127.0.0.1:8080/", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"data:text/html,hi", false},
        {"ftp://example.invalid/", false},
        {"about:blank", false},
        {"example.invalid/x", false},
        {"/relative/path", false},
        {"https://", false},
        {"", false},
        {" https://example.invalid/", false},
        {"https://example.invalid/a b", false},
        {"https://example.invalid/\n", false},
    };
    // All rows share this one expectation, so the address is printed to tell which row failed.
    for (const Case& c : cases) EXPECT_EQ(desktop::is_web_address(c.url), c.web) << c.url;
}

}  // namespace
}  // namespace vesnor::platform
