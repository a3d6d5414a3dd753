#pragma once
// An address taken apart by libcurl's own URL parser, for the places that
// must read it the way libcurl will when it is asked for it.

#include <optional>
#include <string>
#include <string_view>

namespace vesnor::base::url {

// The parts as libcurl writes them; a part the address does not have is empty.
struct CurlUrlParts {
    std::string scheme;
    std::string host;  // "[...]" for IPv6
    std::string port;  // as the address gives it: no default
    std::string user;
    std::string password;
};

// The parts of an absolute address of any scheme; nullopt when libcurl does
// not read it as one (no scheme, white space, a malformed host or port).
std::optional<CurlUrlParts> curl_url_parts(std::string_view address);

}  // namespace vesnor::base::url
