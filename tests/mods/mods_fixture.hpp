#pragma once
// What the mods tests share: a temporary local data folder and client
// folder, a real HTTP server serving a published release and its mods, and
// the release manifest the launcher would make of it.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/hash.hpp"
#include "release/mods_writer.hpp"
#include "support/child_processes.hpp"
#include "support/http_server.hpp"
#include "support/piped_child.hpp"
#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "settings/config.hpp"
#include "mods/catalog.hpp"
#include "mods/storage.hpp"

namespace vesnor::mods::testing {

namespace fs = std::filesystem;
using release::BuiltMods;
using release::ModFileSpec;
using release::ModSpec;
using release::ModsSpec;

class ModsFixture : public ::testing::Test {
protected:
    ModsFixture() {
        env_.set("LOCALAPPDATA", (temp_.path() / "local").string());
        env_.set("APPDATA", (temp_.path() / "roaming").string());
        fs::create_directories(game_);
        config_.server.manifest_public_key = key_.public_key_hex();
        config_.network.connect_timeout_sec = 5;
        config_.network.read_timeout_sec = 5;
    }

    // Publishes the mods, serves the whole root, and returns what was written.
    BuiltMods publish(ModsSpec spec) {
        spec.base_url = server_.base_url();
        BuiltMods built = release::write_mods(root_, spec, key_);
        testsupport::serve_folder(server_, root_);
        return built;
    }

    // The release files, written into the client folder as the release has them.
    void install_release(const std::map<std::string, std::string>& files) {
        release_files_ = files;
        for (const auto& [path, content] : files) vesnor::testing::write_file_text(game_ / path, content);
    }

    // The release manifest of install_release's files, BLAKE3 entries.
    shared::Manifest release_manifest() const {
        shared::Manifest manifest;
        manifest.version = "1.0.0";
        for (const auto& [path, content] : release_files_) {
            shared::FileEntry entry;
            entry.path = path;
            entry.size = content.size();
            entry.blake3 = base::hash::blake3_hex(content);
            manifest.files.push_back(entry);
        }
        return manifest;
    }

    std::string read(const std::string& relative) const { return vesnor::testing::read_file_text(game_ / relative); }
    fs::path local_mods() const { return temp_.path() / "local" / "VesnorLauncher" / "mods"; }

    vesnor::testing::TempDir temp_{"vesnor_mods_"};
    vesnor::testing::ScopedEnv env_;
    testsupport::HttpTestServer server_;
    release::Ed25519Key key_ = release::Ed25519Key::generate();
    fs::path root_ = temp_.path() / "server";
    fs::path game_ = temp_.path() / "game";
    settings::Config config_;
    std::map<std::string, std::string> release_files_;
};

// A program running under `name` until the end of the scope.
class RunningCopy {
public:
    RunningCopy(const fs::path& folder, const std::string& name);
    ~RunningCopy();
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

private:
    std::unique_ptr<vesnor::testing::PipedChild> child_;
};

using vesnor::testing::child_process_names;
using vesnor::testing::unique_program_name;

// The game release most mod tests start from.
inline const std::map<std::string, std::string> kVanillaRelease = {{"system/a.dat", "vanilla a"},
                                                                  {"system/b.ini", "vanilla b"}};

// A mod with one file replacing `path` (release content `vanilla`) and one new file.
inline ModSpec sample_mod(std::string id, std::string revision, std::string replaced, std::string vanilla,
                          std::string new_path) {
    ModSpec mod;
    mod.id = std::move(id);
    mod.revision = revision;
    mod.title.en = mod.id + " title";
    mod.files.push_back(ModFileSpec{replaced, mod.id + " " + revision + " content of " + replaced, vanilla});
    mod.files.push_back(ModFileSpec{new_path, mod.id + " " + revision + " new file", std::nullopt});
    return mod;
}

}  // namespace vesnor::mods::testing
