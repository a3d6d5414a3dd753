#pragma once
// A real OpenSSH server on 127.0.0.1 for SFTP tests: its own ed25519 host key,
// a system user made for this server alone (useradd -M, a random password,
// removed again with userdel when the server goes), password logins only and
// the in-process SFTP subsystem. The user's home is a folder it can write;
// SFTP sessions start there, so relative remote paths land in it.
//
// Needs root (it adds a user and starts sshd): check unavailable_reason()
// first and skip the test with it.

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace vesnor::testsupport {

class SshdServer {
public:
    // Empty when a server can be started here, else why not.
    static std::string unavailable_reason();

    // Starts the server; throws std::runtime_error (with the server's log)
    // when it cannot. With `ecdsa_key_too` the server also has an ECDSA host
    // key, as a stock OpenSSH server does.
    explicit SshdServer(bool ecdsa_key_too = false);
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // The ed25519 host key's fingerprint as `ssh-keygen -lf` prints it ("SHA256:...").
    const std::string& host_key_fingerprint() const { return fingerprint_; }
    // Its public key file (ssh_host_ed25519_key.pub on a stock server).
    std::filesystem::path host_key_file() const { return dir_ / "host_ed25519.pub"; }
    // The user's home folder, where SFTP sessions start.
    const std::filesystem::path& home() const { return home_; }
    // What sshd logged so far.
    std::string log_text() const;

private:
    void start();
    void cleanup() noexcept;

    std::filesystem::path dir_;
    std::filesystem::path home_;
    std::string user_;
    std::string password_;
    std::string fingerprint_;
    bool ecdsa_key_too_ = false;
    int port_ = 0;
    pid_t pid_ = -1;
    bool user_added_ = false;
};

}  // namespace vesnor::testsupport
