// vesnor_serve: serves the files under one folder, read-only, over plain HTTP
// on the loopback address, e.g. a release folder vesnor_make_release wrote.
//
//   vesnor_serve DIR [--port N]
//
// Without --port the system picks a free port. Once the server accepts
// connections it prints "port={N}" on its own line on standard output; each
// request is logged to standard error. It runs until it is terminated.
#include <charconv>
#include <iostream>
#include <string>
#include <string_view>

#include <httplib.h>

namespace {

int usage(std::string_view why) {
    std::cerr << "vesnor_serve: " << why << "\nusage: vesnor_serve DIR [--port N]\n";
    return 2;
}

bool parse_port(std::string_view text, int& port) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    return ec == std::errc{} && end == text.data() + text.size() && port > 0 && port < 65536;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            if (!parse_port(argv[++i], port)) return usage("--port takes a number from 1 to 65535");
        } else if (folder.empty() && !arg.starts_with("-")) {
            folder = arg;
        } else {
            return usage("unexpected argument " + std::string(arg));
        }
    }
    if (folder.empty()) return usage("no folder given");

    httplib::Server server;
    // Without the library's default SO_REUSEPORT: a port another server holds is an error, not shared.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes));
    });
    // The library refuses paths that climb out of the folder.
    if (!server.set_mount_point("/", folder)) return usage("not a folder: " + folder);
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::cerr << req.method << " " << req.path << " " << res.status << "\n";
    });
    constexpr const char* kHost = "127.0.0.1";
    const int bound = port == 0 ? server.bind_to_any_port(kHost) : (server.bind_to_port(kHost, port) ? port : -1);
    if (bound <= 0) {
        std::cerr << "vesnor_serve: cannot listen on " << kHost << ":" << port << " (port taken?)\n";
        return 1;
    }
    std::cout << "port=" << bound << std::endl;
    return server.listen_after_bind() ? 0 : 1;
}
