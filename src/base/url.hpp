#pragma once
// Addresses: a parser for absolute "http", "https" and
// "file" URLs that normalises them the way browsers do (the WHATWG URL rules:
// "\" counts as "/", dot segments are resolved, hosts are lower-cased and
// IDNA-mapped, IPv4 numbers are read in every form), percent-encoding and
// decoding, and the conversion of a file URL to a local path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vesnor::base::url {

struct ParsedUrl {
    std::string scheme;  // lower case
    std::string host;    // serialised; empty for a file URL without host (or with "localhost")
    std::optional<std::uint16_t> port;
    std::string path;  // serialised, begins with "/"
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The path without its leading "/", split at every "/".
    std::vector<std::string> path_segments() const;
};

// Parses an absolute URL of the schemes "http", "https" or "file". Errors are
// the parser's texts: "empty host", "invalid international domain name",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "relative URL without a base".
Result<ParsedUrl> parse(std::string_view text);

// Dotted decimal IPv4 text as a name lookup takes it: four parts of 0..255
// without leading zeros ("1.2.3.4", not "01.2.3.4" nor "1.2.3").
bool is_dotted_ipv4(std::string_view text);

// Every byte other than A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%XX"
// (upper-case hex).
std::string percent_encode_segment(std::string_view bytes);

// "%" and two hex digits (either case) become that byte; any other "%" stays.
std::string percent_decode(std::string_view text);

// The text of a UTF-8 check failure as the program shows it: "invalid utf-8
// sequence of {n} bytes from index {i}" or "incomplete utf-8 byte sequence
// from index {i}"; nullopt when `bytes` is valid UTF-8.
std::optional<std::string> utf8_error_text(std::string_view bytes);

// A file URL as a Windows path: a host becomes a share ("\\host"), otherwise
// the first segment must be a drive ("C:", or "C%3A" in either case); every
// further segment is percent-decoded, must be UTF-8, and follows a "\".
// nullopt when the URL names no such path.
std::optional<std::string> windows_path_from_file_url(const ParsedUrl& url);

// A file URL as a POSIX path: no host (or "localhost"), the segments
// percent-decoded and joined by "/" after a leading "/".
std::optional<std::string> posix_path_from_file_url(const ParsedUrl& url);

}  // namespace vesnor::base::url
