// Runs a command as a child process and reports what it cost:
//
//   bench_measure OUT -- COMMAND [ARGS...]
//       writes "wall_s=", "rss_kib=", "user_s=", "sys_s=", "ctx_switches=" lines
//       to OUT (the child's peak RSS, CPU and context switches, voluntary and
//       not, include its own waited-for children) and exits
//       with the command's exit code (128 + signal when it was killed);
//   bench_measure --free-port
//       prints a TCP port that is free on 127.0.0.1 right now.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string_view>

#include <fmt/format.h>

namespace {

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return 1;
    }
    std::cout << ntohs(addr.sin_port) << "\n";
    ::close(fd);
    return 0;
}

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--free-port") return free_port();
    if (argc < 4 || std::string_view(argv[2]) != "--") {
        std::cerr << "usage: bench_measure OUT -- COMMAND [ARGS...] | bench_measure --free-port\n";
        return 2;
    }

    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("bench_measure: fork");
        return 2;
    }
    if (child == 0) {
        ::execvp(argv[3], argv + 3);
        std::fprintf(stderr, "bench_measure: cannot run %s: %s\n", argv[3], std::strerror(errno));
        ::_exit(127);
    }
    int wstatus = 0;
    rusage usage{};
    while (::wait4(child, &wstatus, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("bench_measure: wait4");
            return 2;
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::ofstream out(argv[1], std::ios::trunc);
    out << fmt::format("wall_s={:.3f}\nrss_kib={}\nuser_s={:.3f}\nsys_s={:.3f}\nctx_switches={}\n", wall,
                       usage.ru_maxrss, seconds(usage.ru_utime), seconds(usage.ru_stime),
                       usage.ru_nvcsw + usage.ru_nivcsw);
    out.close();
    if (!out) {
        std::cerr << "bench_measure: cannot write " << argv[1] << "\n";
        return 2;
    }
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return 2;
}
