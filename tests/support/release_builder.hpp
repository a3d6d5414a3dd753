#pragma once
// Releases for tests: the release tool's writer (tools/release) under the
// names the tests use, and a way to serve a written folder from the fixture
// HTTP server.

#include <filesystem>
#include <string_view>
#include <vector>

#include "release/launcher_update.hpp"
#include "release/release_writer.hpp"

namespace vesnor::testsupport {

class HttpTestServer;
class HttpsTestServer;

// A key generated for one test.
using Ed25519TestKey = release::Ed25519Key;

using release::BuiltRelease;
using release::launcher_version_json;
using release::launcher_version_signed_text;
using release::LauncherVersionSpec;
using release::PointerDigest;
using release::read_key_file;
using release::read_release_files;
using release::ReleaseFile;
using release::ReleasePlace;
using release::ReleaseSpec;
using release::write_file;
using release::write_launcher_update;
using release::write_new_key_file;
using release::write_release;
using release::zstd_compress;

// A release of `files` whose addresses are those of `server`.
ReleaseSpec served_release_spec(const HttpTestServer& server, std::vector<ReleaseFile> files);
// Writes `spec` under `folder`, signed with `key`, and serves it from `server`.
BuiltRelease publish_served(HttpTestServer& server, const std::filesystem::path& folder, const ReleaseSpec& spec,
                            const Ed25519TestKey& key);

// Serves every file under `root` at "{prefix}/{relative path}".
void serve_folder(HttpTestServer& server, const std::filesystem::path& root, std::string_view prefix = "");
void serve_folder(HttpsTestServer& server, const std::filesystem::path& root, std::string_view prefix = "");

}  // namespace vesnor::testsupport
