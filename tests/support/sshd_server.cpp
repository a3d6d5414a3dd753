/*
 * Runs a private OpenSSH server on a loopback port, with a system user, password and host keys
 * made for it. start() builds these in order and notes each one in a member as soon as it exists:
 * dir_, user_added_, pid_. cleanup() reads those members, so it can undo a start that stopped
 * halfway as well as a complete one. Helper programs go through run(), and the account tools
 * through run_retrying(), because other processes may be changing the accounts at the same time.
 */
#include "support/sshd_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/http_server.hpp"
#include "support/test_files.hpp"

// Programs declare environ themselves; passing it to the spawn calls gives the children this
// process's environment.
extern char** environ;

namespace vesnor::testsupport {

namespace fs = std::filesystem;

namespace {

// sshd insists on being started by an absolute path, because it executes itself again.
constexpr const char* kSshd = "/usr/sbin/sshd";
// Users of this fixture are named "{prefix}{pid}_{n}", so that leftovers of a
// test process that died can be found and removed.
constexpr std::string_view kUserPrefix = "vsftp_";

// Runs a program (searched in PATH) and returns its exit status (-1 when it
// could not run); stdout is captured in `out` when given, stdin fed from `in`.
int run(const std::vector<std::string>& args, std::string* out = nullptr, const std::string* in = nullptr) {
    int out_pipe[2] = {-1, -1};
    int in_pipe[2] = {-1, -1};
    if (out && ::pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
    if (in && ::pipe2(in_pipe, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out) {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (in) posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    std::vector<char*> argv;
    // The spawn call takes char* but does not change the strings, and args outlives the call.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process kept its copy of the write end, the read loop below would never see the
    // end of the output.
    if (out) ::close(out_pipe[1]);
    if (in) ::close(in_pipe[0]);
    if (rc == 0 && in) {
        ssize_t ignored = ::write(in_pipe[1], in->data(), in->size());
        (void)ignored;
    }
    // Closing the pipe is what tells a program that reads all of its input, such as chpasswd, that
    // the input is complete.
    if (in) ::close(in_pipe[1]);
    if (rc == 0 && out) {
        char buf[4096];
        ssize_t n = 0;
        while ((n = ::read(out_pipe[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<std::size_t>(n));
    }
    if (out) ::close(out_pipe[0]);
    if (rc != 0) return -1;
    // The wait comes after the output was read to its end, since a child blocked on a full pipe
    // would never exit.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The account tools fail while another process holds the password file lock: try again.
bool run_retrying(const std::vector<std::string>& args, const std::string* in = nullptr) {
    // With 100 attempts and pauses of 100 ms, a command that keeps failing gives false after about
    // ten seconds plus its own running time. Any failure is tried again, not only a held lock.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (run(args, nullptr, in) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Removes the users that earlier test processes made and could not remove.
void remove_stale_users() {
    std::ifstream passwd("/etc/passwd");
    std::string line;
    // Names are gathered first and removed after the loop, so userdel does not change the password
    // file while it is being read.
    std::vector<std::string> stale;
    while (std::getline(passwd, line)) {
        std::string name = line.substr(0, line.find(':'));
        if (!name.starts_with(kUserPrefix)) continue;
        std::string rest = name.substr(kUserPrefix.size());
        // For "vsftp_4321_2" the rest is "4321_2" and the owner 4321. A rest that does not start
        // with a number gives 0 and is skipped.
        pid_t owner = static_cast<pid_t>(std::atol(rest.substr(0, rest.find('_')).c_str()));
        // Signal 0 sends nothing and only checks that the process exists. Requiring ESRCH spares
        // the users of test processes that are still running.
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    for (const auto& name : stale) run_retrying({"userdel", "-f", name});
}

std::string random_text(std::size_t length) {
    // Characters that look alike (I, O, l, 0, 1) are left out. There is also no colon or line
    // break, which would split the "user:password" line that chpasswd reads.
    static constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += kAlphabet[pick(device)];
    return out;
}

bool accepts_connections(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// An empty text means that the server can be started here.
std::string SshdServer::unavailable_reason() {
    if (::geteuid() != 0) return "needs root: the SFTP tests add a system user and start their own sshd";
    if (::access(kSshd, X_OK) != 0) return "no OpenSSH server at /usr/sbin/sshd (package openssh-server)";
    return {};
}

SshdServer::SshdServer(bool ecdsa_key_too) : ecdsa_key_too_(ecdsa_key_too) {
    try {
        start();
    } catch (...) {
        // A destructor does not run for an object whose constructor threw, so the partial start is
        // undone here before the error goes on.
        cleanup();
        throw;
    }
}

SshdServer::~SshdServer() { cleanup(); }

void SshdServer::start() {
    if (std::string reason = unavailable_reason(); !reason.empty()) throw std::runtime_error(reason);
    remove_stale_users();

    std::string pattern = (fs::temp_directory_path() / "vesnor_sshd_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern then holds the real path. dir_ is set
    // only afterwards, so cleanup() never removes a folder that was not made here.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);  // the user must reach its home inside
    home_ = dir_ / "home";

    fs::path key = dir_ / "host_ed25519";
    if (run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()}) != 0) {
        throw std::runtime_error("ssh-keygen could not make a host key");
    }
    std::string listing;
    if (run({"ssh-keygen", "-lf", key.string() + ".pub"}, &listing) != 0) {
        throw std::runtime_error("ssh-keygen could not print the host key fingerprint");
    }
    std::istringstream fields(listing);
    std::string bits;
    // The listing starts with the key's bit count, then the fingerprint, so the second word is the
    // one to keep.
    fields >> bits >> fingerprint_;
    std::string host_keys = "HostKey " + key.string() + "\n";
    if (ecdsa_key_too_) {
        fs::path ecdsa = dir_ / "host_ecdsa";
        if (run({"ssh-keygen", "-q", "-t", "ecdsa", "-N", "", "-f", ecdsa.string()}) != 0) {
            throw std::runtime_error("ssh-keygen could not make an ECDSA host key");
        }
        host_keys += "HostKey " + ecdsa.string() + "\n";
    }

    static std::atomic<int> counter{0};
    // The process id separates test processes and the counter separates servers within one.
    // remove_stale_users() depends on this form to find the owner.
    user_ = fmt::format("{}{}_{}", kUserPrefix, ::getpid(), ++counter);
    password_ = random_text(24);
    // The -M option leaves the home folder to the steps below. A nologin shell is enough because
    // internal-sftp runs inside sshd.
    if (!run_retrying({"useradd", "-M", "-d", home_.string(), "-s", "/usr/sbin/nologin", user_})) {
        throw std::runtime_error("useradd failed for " + user_);
    }
    // Set as soon as the user exists, so a failure in a later step still removes it.
    user_added_ = true;
    // The password goes through stdin, never a command line.
    std::string credentials = user_ + ":" + password_ + "\n";
    if (!run_retrying({"chpasswd"}, &credentials)) throw std::runtime_error("chpasswd failed for " + user_);
    fs::create_directories(home_);
    // The colon with no group after it makes chown use the user's login group.
    if (run({"chown", user_ + ":", home_.string()}) != 0) throw std::runtime_error("chown failed for " + user_);
    ::mkdir("/run/sshd", 0755);

    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = HttpTestServer::unused_port();
        fs::path config = dir_ / "sshd_config";
        vesnor::testing::write_file_text(
            config, fmt::format("Port {}\nListenAddress 127.0.0.1\n{}PidFile {}\n"
                                "AuthorizedKeysFile none\nPasswordAuthentication yes\n"
                                "KbdInteractiveAuthentication no\nPubkeyAuthentication no\nUsePAM no\n"
                                "PermitRootLogin no\nAllowUsers {}\nSubsystem sftp internal-sftp\n",
                                port_, host_keys, (dir_ / "sshd.pid").string(), user_));
        // The -t option only checks the config, so a mistake in it is reported here and not as a
        // server that never answers.
        if (run({kSshd, "-t", "-f", config.string()}) != 0) throw std::runtime_error("sshd -t refused the config");

        std::string log = (dir_ / "sshd.log").string();
        // The -D option keeps sshd in the foreground, so pid_ is the server itself and can be
        // signalled and waited for. The -E option sends its log to the file that log_text() reads.
        std::vector<std::string> args = {kSshd, "-D", "-f", config.string(), "-E", log};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, kSshd, nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            throw std::runtime_error("sshd could not be started");
        }
        // 200 tries 25 ms apart give the server about five seconds to accept a connection.
        for (int i = 0; i < 200; ++i) {
            if (accepts_connections(port_)) return;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The child has been collected, so its id must not be signalled later; the -1 also
                // lets the outer loop go on to another port.
                pid_ = -1;
                break;  // most likely the port was taken meanwhile: another one
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // The server still runs but never answered, which another port would not change. The
        // constructor's handler stops it through cleanup().
        if (pid_ > 0) throw std::runtime_error("sshd does not accept connections: " + log_text());
    }
    throw std::runtime_error("sshd did not start: " + log_text());
}

void SshdServer::cleanup() noexcept {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // The server has to be gone before its user and its folder are removed.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (user_added_) {
        run_retrying({"userdel", "-f", user_});
        user_added_ = false;
    }
    if (!dir_.empty()) {
        std::error_code ec;
        // The error_code form does not throw on a failed removal, which this noexcept function
        // could not pass on.
        fs::remove_all(dir_, ec);
    }
}

std::string SshdServer::log_text() const { return vesnor::testing::read_file_text(dir_ / "sshd.log"); }

}  // namespace vesnor::testsupport
