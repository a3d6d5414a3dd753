/*
 * Runs a TLS server inside the process and records what clients ask of it. The constructor makes a
 * throwaway authority and a server certificate signed by it, writes only the authority's
 * certificate to disk, then binds a port and starts the listening thread. Handlers answer from the
 * routes added with serve(), and both the routes and the recorded requests are shared with the
 * calling threads under `mutex_`.
 */
#include "support/https_server.hpp"

#include <httplib.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "support/system_facts.hpp"

namespace vesnor::testsupport {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Turns a failed call into an exception, so the owning pointers of the caller free what was made
// so far.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test TLS server: ") + what);
}

Key new_key() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// Values such as "hash" and "keyid" are worked out from the two certificates in the context, so
// the subject's key must be set before this is called.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "certificate extension");
    // X509_add_ext stores a copy (-1 appends it), so this one is still freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Wine's certificate check refuses an ECDSA signature whose r or s is shorter
// than the curve's 32 bytes (about one in 128 signatures): such a one is made again.
bool signature_parts_full(const X509* cert) {
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    const unsigned char* der = ASN1_STRING_get0_data(signature);
    ECDSA_SIG* parts = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature));
    check(parts != nullptr, "reading the signature");
    // A leading zero byte is not counted: an r below 2^248 gives 31 or less and fails the test.
    const bool full = BN_num_bytes(ECDSA_SIG_get0_r(parts)) == 32 && BN_num_bytes(ECDSA_SIG_get0_s(parts)) == 32;
    ECDSA_SIG_free(parts);
    return full;
}

// A certificate for `key` named `common_name`, signed by `issuer_key`; self-signed when `issuer` is null.
Cert make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key,
               bool authority) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    X509* c = cert.get();
    // Versions count from 0, so 2 means X.509 v3, which extensions require.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    // Valid from an hour ago, so a client clock slightly behind still accepts it, until 24 hours
    // from now.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    // The name is copied, so the subject must be complete before a self-signed certificate takes
    // it as its issuer.
    X509_set_issuer_name(c, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(c, key);
    X509* signer = issuer != nullptr ? issuer : c;
    // The authority needs this identifier too: "keyid" below copies it from the issuer into the
    // server's certificate.
    add_extension(c, signer, NID_subject_key_identifier, "hash");
    if (authority) {
        add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(c, signer, NID_authority_key_identifier, "keyid");
        add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(c, signer, NID_key_usage, "critical,digitalSignature");
        add_extension(c, signer, NID_ext_key_usage, "serverAuth");
        add_extension(c, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // ECDSA uses a fresh random value for each signature, so signing the same content again gives
    // another r and s.
    do {
        check(X509_sign(c, issuer_key, EVP_sha256()) > 0, "signing");
    } while (!signature_parts_full(c));
    return cert;
}

}  // namespace

std::optional<std::string> HttpsRecordedRequest::header(std::string_view name) const {
    return header_value(headers, name);
}

// The first match wins and names are compared with their case; a parameter present but empty gives
// an empty string, not nullopt.
std::optional<std::string> HttpsRecordedRequest::query_value(std::string_view name) const {
    for (const auto& [k, v] : query) {
        if (k == name) return v;
    }
    return std::nullopt;
}

HttpsTestServer::HttpsTestServer() {
    Key ca_key = new_key();
    Cert ca = make_cert(ca_key.get(), "Vesnor test authority", 1, nullptr, ca_key.get(), true);
    Key key = new_key();
    Cert cert = make_cert(key.get(), "127.0.0.1", 2, ca.get(), ca_key.get(), false);

    ca_file_ = dir_.path() / "ca.pem";
    FILE* out = std::fopen(ca_file_.string().c_str(), "wb");
    check(out != nullptr, "writing the authority's certificate");
    const bool written = PEM_write_X509(out, ca.get()) == 1;
    // Closed before the result is checked, so a failed write does not leave the file open.
    std::fclose(out);
    check(written, "writing the authority's certificate");

    // The server takes its own references to the certificate and key.
    server_ = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
    check(server_->is_valid(), "TLS context");
    server_->set_keep_alive_timeout(1);
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        HttpReply reply;
        reply.status = 404;
        reply.body = "not found";
        {
            // The lock covers recording and lookup but ends before the delay, so a slow answer
            // holds up neither serve() nor requests(), and a request is visible while its answer
            // is still pending.
            std::lock_guard lock(mutex_);
            HttpsRecordedRequest rec{req.method, req.path, {}, {}};
            for (const auto& [k, v] : req.params) rec.query.emplace_back(k, v);
            for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
            requests_.push_back(std::move(rec));
            // The loop runs to the end, so the latest route wins: after serve("/a", 200) and
            // serve("/a", 500), the 500 goes out. Without a match the 404 stays.
            for (const auto& [path, r] : routes_) {
                if (path == req.path) reply = r;
            }
        }
        if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
        const std::string content_type = set_reply_headers(reply.headers, res);
        res.status = reply.status;
        res.set_content(reply.body, content_type);
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    check(port_ > 0, "cannot bind");
    // Started after the last check that can throw: the destructor does not run for a failed
    // constructor, and destroying a joinable thread would end the process.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits at most about 5 s (500 rounds of 10 ms) for the listener to come up.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

HttpsTestServer::~HttpsTestServer() { stop(); }

// After the first call the thread is no longer joinable, so the destructor can follow an explicit
// stop().
void HttpsTestServer::stop() {
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string HttpsTestServer::base_url() const {
    return "https://" + vesnor::testing::os::tls_loopback_host() + ":" + std::to_string(port_);
}

std::string HttpsTestServer::url(std::string_view path) const { return base_url() + std::string(path); }

void HttpsTestServer::serve(std::string path, HttpReply reply) {
    std::lock_guard lock(mutex_);
    routes_.emplace_back(std::move(path), std::move(reply));
}

std::vector<HttpsRecordedRequest> HttpsTestServer::requests(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<HttpsRecordedRequest> out;
    for (const auto& r : requests_) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

}  // namespace vesnor::testsupport
