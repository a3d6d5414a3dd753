#pragma once
// An HTTPS server on 127.0.0.1 inside the test process. Its certificate
// names both 127.0.0.1 and localhost and is
// issued at start by a certificate authority made up for this server alone
// (fresh keys every time, nothing stored in the repository); clients trust it
// through the authority's PEM file, `ca_file()`.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/http_server.hpp"
#include "support/test_files.hpp"

namespace httplib {
class SSLServer;
}  // namespace httplib

namespace vesnor::testsupport {

struct HttpsRecordedRequest {
    std::string method;
    std::string path;                                             // without the query
    std::vector<std::pair<std::string, std::string>> query;       // decoded, in order
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> query_value(std::string_view name) const;
};

class HttpsTestServer {
public:
    HttpsTestServer();
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const;                  // "https://{os::tls_loopback_host()}:{port}"
    std::string url(std::string_view path) const;  // base_url() + path
    // The authority's certificate, PEM.
    const std::filesystem::path& ca_file() const { return ca_file_; }

    // Every request for `path` gets `reply` (status, body, headers and delay
    // are used). Unknown paths get 404.
    void serve(std::string path, HttpReply reply);

    std::vector<HttpsRecordedRequest> requests(std::string_view path) const;

    void stop();

private:
    vesnor::testing::TempDir dir_{"vesnor_tls_"};
    std::filesystem::path ca_file_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, HttpReply>> routes_;
    std::vector<HttpsRecordedRequest> requests_;
};

}  // namespace vesnor::testsupport
