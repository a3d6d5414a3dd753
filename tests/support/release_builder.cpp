/*
 * Writes a release into a folder and registers its files with a test server. served_release_spec()
 * puts the server's address into the spec, publish_served() writes and serves the result, and both
 * serve_folder() overloads share one template for the two server types.
 */
#include "support/release_builder.hpp"

#include <utility>

#include <fmt/format.h>

#include "support/http_server.hpp"
#include "support/https_server.hpp"

namespace vesnor::testsupport {

namespace {

template <class Server>
void serve_files(Server& server, const std::filesystem::path& root, std::string_view prefix) {
    for (const auto& file : read_release_files(root)) {
        HttpReply reply;
        reply.body = file.content;
        // The slash is added here: an empty prefix and the path "a/b" give "/a/b", and the prefix
        // "/x" gives "/x/a/b".
        server.serve(fmt::format("{}/{}", prefix, file.path), std::move(reply));
    }
}

}  // namespace

ReleaseSpec served_release_spec(const HttpTestServer& server, std::vector<ReleaseFile> files) {
    ReleaseSpec spec;
    spec.base_url = server.base_url();
    spec.files = std::move(files);
    return spec;
}

BuiltRelease publish_served(HttpTestServer& server, const std::filesystem::path& folder, const ReleaseSpec& spec,
                            const Ed25519TestKey& key) {
    BuiltRelease built = write_release(folder, spec, key);
    // The folder must be written first, because serving reads the files back from built.root.
    serve_folder(server, built.root);
    return built;
}

void serve_folder(HttpTestServer& server, const std::filesystem::path& root, std::string_view prefix) {
    serve_files(server, root, prefix);
}

void serve_folder(HttpsTestServer& server, const std::filesystem::path& root, std::string_view prefix) {
    serve_files(server, root, prefix);
}

}  // namespace vesnor::testsupport
