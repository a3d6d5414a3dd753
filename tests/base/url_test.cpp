/*
 * Runs tables of URL texts through parse and checks the host, path, port, query and fragment, or
 * the exact error text. Parsing brings host and path into a normal form but leaves escapes in the
 * path; the conversions to Windows and POSIX paths take the parsed URL and decode them. The
 * helpers for dotted IPv4, percent coding and UTF-8 errors are tested on plain strings. No case
 * depends on another, so rows can be added in any place.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/url.hpp"

namespace vesnor::base::url {
namespace {

// A row sets either the error or the expected parts. For a URL that parses, port stays empty when
// the text names no port or the default one of its scheme.
struct ParseCase {
    std::string text;
    std::string error{};  // empty: parses
    std::string host{};
    std::string path{};
    std::optional<std::uint16_t> port = std::nullopt;
};

// In the first row, b is removed by the ".." after it and "c%2e" by the encoded "%2E%2e", which
// leaves /a/d. Its port 443 is the default for https and is dropped.
TEST(UrlParse, NormalisesLikeABrowser) {
    const ParseCase cases[] = {
        // Dot segments, also percent-encoded ones, are resolved; "c%2e" is a name.
        {"https://Example.COM:443/a/./b/../c%2e/%2E%2e/d?q#f", "", "example.com", "/a/d"},
        {"http://h\\game\\x y\"<>`{}", "", "h", "/game/x%20y%22%3C%3E%60%7B%7D"},
        {"http://h/\xD1\x84%41", "", "h", "/%D1%84%41"},  // bytes above ASCII are escaped, escapes stay
        {"http://h", "", "h", "/"},
        {"http://h/a/..", "", "h", "/"},
        {"http://h/a/.", "", "h", "/a/"},
        {"http://h/../../etc/passwd", "", "h", "/etc/passwd"},
        {"http:///x/y", "", "x", "/y"},  // extra slashes before the host are skipped
        {"  http://h/a\tb\n  ", "", "h", "/ab"},
        {"http://user:pw@h:8080/", "", "h", "/", 8080},
        {"http://h:80/", "", "h", "/"},  // the default port is no port
        {"http://0x7f.1/", "", "127.0.0.1", "/"},
        {"http://0300.0250.1/", "", "192.168.0.1", "/"},
        {"http://[0:0:0:0:0:0:0:1]/", "", "[::1]", "/"},
        {"http://[::ffff:1.2.3.4]/", "", "[::ffff:102:304]", "/"},
        {"http://[1:0:0:2:0:0:0:3]/", "", "[1:0:0:2::3]", "/"},
        {"http://b\xC3\xBC" "cher.example/", "", "xn--bcher-kva.example", "/"},
        {"http://a%2Eb/", "", "a.b", "/"},
        // File URLs: drive letters survive "..", "|" becomes ":", a drive clears a host.
        {"file:///C:/dir/../../x", "", "", "/C:/x"},
        {"file://localhost/C|/a b", "", "", "/C:/a%20b"},
        {"file://C:/x", "", "", "/C:/x"},
        {"file://Server/share/f", "", "server", "/share/f"},
        {"file://server/C:/x", "", "", "/C:/x"},
        {"file:///tmp/a", "", "", "/tmp/a"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
        EXPECT_EQ(r->host, c.host) << c.text;
        EXPECT_EQ(r->path, c.path) << c.text;
        EXPECT_EQ(r->port, c.port) << c.text;
    }
    // The query ends at the first "#" and the fragment takes all the rest, so the "?" in it starts
    // no new query. The "/" in the query does not count as part of the path.
    auto q = parse("https://h/p?a=1/2#frag?x");
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(q->path, "/p");
    EXPECT_EQ(q->query, std::optional<std::string>("a=1/2"));
    EXPECT_EQ(q->fragment, std::optional<std::string>("frag?x"));
}

// IPv6 literals as a browser reads and writes them: one "::" for the first
// longest run of zero pieces, hex in lower case, a dotted tail as two pieces.
TEST(UrlParse, Ipv6Literals) {
    const struct {
        const char* literal;
        const char* host;  // nullptr: refused
    } cases[] = {
        {"::", "[::]"},
        {"1:2:3:4:5:6:7:8", "[1:2:3:4:5:6:7:8]"},
        {"ABCD::", "[abcd::]"},
        {"::1:2", "[::1:2]"},
        {"1:2:3:4:5:6:7::", "[1:2:3:4:5:6:7:0]"},
        {"1:0:0:2::3", "[1:0:0:2::3]"},
        {"0:0:1:0:0:0:0:1", "[0:0:1::1]"},
        {"::ffff:192.168.0.1", "[::ffff:c0a8:1]"},
        {"1:2:3:4:5:6:1.2.3.4", "[1:2:3:4:5:6:102:304]"},
        {"0:0:0:0:0:0:13.1.68.3", "[::d01:4403]"},
        {":1", nullptr},
        {"1:", nullptr},
        {"12345::", nullptr},
        {"1::2::3", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1.2.3.4", nullptr},
        {"::1.2.3", nullptr},
        {"::1.2.3.4.5", nullptr},
        {"::01.2.3.4", nullptr},
        {"::256.1.1.1", nullptr},
        {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
        {"::1.2..3", nullptr},
        {"::g", nullptr},
    };
    for (const auto& c : cases) {
        auto r = parse(std::string("http://[") + c.literal + "]/");
        if (c.host == nullptr) {
            ASSERT_FALSE(r.ok()) << c.literal;
            EXPECT_EQ(r.error().message(), "invalid IPv6 address") << c.literal;
        } else {
            ASSERT_TRUE(r.ok()) << c.literal << ": " << r.error().message();
            EXPECT_EQ(r->host, c.host) << c.literal;
        }
    }
}

TEST(UrlParse, ErrorTexts) {
    // 08 is refused because the leading 0 makes it octal, and 8 is no octal digit. foo.0x counts
    // as an IPv4 address because its last label has the form of a number. The host of a file URL
    // takes no port, so in "host:80" the colon itself is the wrong character.
    const ParseCase cases[] = {
        {"http://", "empty host"},
        {"http://user@:80/", "empty host"},
        {"http://h:99999/", "invalid port number"},
        {"http://h:8a/", "invalid port number"},
        {"http://exa mple/", "invalid domain character"},
        {"http://a%20b/", "invalid domain character"},
        {"http://a^b/", "invalid domain character"},
        {"http://1.2.3.256/", "invalid IPv4 address"},
        {"http://1.2.3.4.5/", "invalid IPv4 address"},
        {"http://foo.0x/", "invalid IPv4 address"},
        {"http://08/", "invalid IPv4 address"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
        {"http://[::1::2]/", "invalid IPv6 address"},
        {"http://xn--a.example/", "invalid international domain name"},
        {"file://exa mple/x", "invalid domain character"},
        {"file://host:80/x", "invalid domain character"},
        {"relative/path", "relative URL without a base"},
        {"", "relative URL without a base"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
}

TEST(FileUrl, WindowsPaths) {
    // An encoded colon still makes a drive when it ends the first segment, as in "c%3A", but not
    // in "C%3Ax", where a letter follows. A host turns into the start of a \\server\share path.
    const struct {
        const char* url;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///C:/Games/Vesnor%20Client/", "C:\\Games\\Vesnor Client\\"},
        {"file:///c%3A/x", "c:\\x"},
        {"file:///c%3a/x", "c:\\x"},
        {"file://localhost/D:/", "D:\\"},
        {"file://server/share/dir/%D1%84", "\\\\server\\share\\dir\\\xD1\x84"},
        {"file:///tmp/x", std::nullopt},  // no drive, no host
        {"file:///", std::nullopt},
        {"file:///C:/%FF", std::nullopt},  // not UTF-8 once decoded
        {"file:///C%3Ax/y", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each URL here must parse, also the rows without a path: it is the conversion that
        // answers nullopt.
        auto u = parse(c.url);
        ASSERT_TRUE(u.ok()) << c.url;
        EXPECT_EQ(windows_path_from_file_url(*u), c.path) << c.url;
    }
}

TEST(FileUrl, PosixPaths) {
    // The host localhost is taken like an empty one; another host gives no path.
    const struct {
        const char* url;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///tmp/a%20b", "/tmp/a b"},
        {"file://localhost/srv/", "/srv/"},
        {"file://host/x", std::nullopt},
    };
    for (const auto& c : cases) {
        auto u = parse(c.url);
        ASSERT_TRUE(u.ok()) << c.url;
        EXPECT_EQ(posix_path_from_file_url(*u), c.path) << c.url;
    }
}

// This is stricter than the hosts parse takes: 0x7f.1 is an address there, while here hex, leading
// zeros, a missing part or a trailing dot are refused.
TEST(DottedIpv4, OnlyPlainDecimalQuads) {
    for (const char* yes : {"1.2.3.4", "0.0.0.0", "255.255.255.255", "10.0.0.1"}) {
        EXPECT_TRUE(is_dotted_ipv4(yes)) << yes;
    }
    for (const char* no : {"01.2.3.4", "1.2.3.04", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "1.2.3.4.", "",
                           "0x1.2.3.4", "+1.2.3.4", "1.2.3.4 ", "0001.2.3.4", "[::1]", "a.b.c.d"}) {
        EXPECT_FALSE(is_dotted_ipv4(no)) << no;
    }
}

TEST(PercentCoding, EncodeAndDecode) {
    EXPECT_EQ(percent_encode_segment("a b+c.dll"), "a%20b%2Bc.dll");
    // The input is one segment, so a "/" inside it must become %2F or it would split the path. A
    // "%" becomes %25, which lets decoding give back the same text.
    EXPECT_EQ(percent_encode_segment("AZaz09-._~/%\xD1\x84"), "AZaz09-._~%2F%25%D1%84");
    EXPECT_EQ(percent_decode("%41%4a%4B%"), "AJK%");
    // A "%" without two hex digits after it stays as it is, so decoding has no failure to report.
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(percent_decode("%D1%84"), "\xD1\x84");
}

TEST(Utf8ErrorText, DecoderTexts) {
    // The count covers the bytes that were still a good start: in E2 82 28 two bytes fit before 28
    // breaks the sequence, so two are reported. For ED A0 80 the second byte is already wrong,
    // which leaves one. Text that ends inside a sequence is called incomplete and gets no count.
    const struct {
        std::string bytes;
        std::optional<std::string> text;
    } cases[] = {
        {"abc", std::nullopt},
        {"\xD1\x84\xF0\x9F\x98\x80", std::nullopt},
        {"a\xFF", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
        {"\xE2\x28\xA1", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"xy\xE2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 2"},
        {"\xF0\x90\x80\x28", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"\xF0", "incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_error_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace vesnor::base::url
