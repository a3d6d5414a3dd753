// Publishing the mods catalog again: an unchanged catalog is left as it is,
// a changed one never leaves a reader with a pair that does not verify.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "files/signature.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_ops.hpp"
#include "release/mods_writer.hpp"
#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "tools/release_tool.hpp"

namespace vesnor {
namespace {

using namespace release_tool_test;  // fs, TempDir, read_file_text and the tool's runs

release::ModSpec one_mod(const std::string& revision) {
    release::ModSpec mod;
    mod.id = "hd";
    mod.revision = revision;
    mod.title.en = "HD";
    mod.published_at = 1'700'000'000;
    mod.files.push_back(release::ModFileSpec{"system/hd.dat", "hd content " + revision, std::nullopt});
    return mod;
}

release::ModsSpec mods_at(std::uint64_t generated_at, const std::string& revision) {
    release::ModsSpec spec;
    spec.base_url = "http://127.0.0.1:1";
    spec.generated_at = generated_at;
    spec.mods = {one_mod(revision)};
    return spec;
}

class CatalogPair : public ::testing::Test {
protected:
    fs::path folder() const { return root_ / "game/interlude/mods"; }

    // What a launcher checks: the signature over the catalog's bytes.
    bool pair_verifies() const {
        const std::string catalog = read_file_text(folder() / "catalog.json");
        const std::string signature = read_file_text(folder() / "catalog.sig");
        return files::verify_ed25519_signature(catalog, base::text::trim(signature), key_.public_key_hex()).ok();
    }

    TempDir dir_;
    fs::path root_ = dir_.path() / "site";
    release::Ed25519Key key_ = release::Ed25519Key::generate();
};

TEST_F(CatalogPair, AnUnchangedCatalogIsLeftUntouched) {
    release::write_mods(root_, mods_at(1000, "1"), key_);
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const char* name : {"catalog.json", "catalog.sig"}) fs::last_write_time(folder() / name, long_ago);
    const std::string catalog = read_file_text(folder() / "catalog.json");
    const std::string signature = read_file_text(folder() / "catalog.sig");

    // Published again later: only the time of the publication differs.
    const release::BuiltMods again = release::write_mods(root_, mods_at(2000, "1"), key_);
    EXPECT_EQ(read_file_text(folder() / "catalog.json"), catalog);
    EXPECT_EQ(read_file_text(folder() / "catalog.sig"), signature);
    EXPECT_EQ(again.catalog_body, catalog);
    EXPECT_EQ(again.catalog.generated_at, 1000u);
    for (const char* name : {"catalog.json", "catalog.sig"}) {
        EXPECT_EQ(fs::last_write_time(folder() / name), long_ago) << name;
    }

    // A changed mod makes a new catalog of its own time.
    const release::BuiltMods changed = release::write_mods(root_, mods_at(3000, "2"), key_);
    EXPECT_EQ(changed.catalog.generated_at, 3000u);
    EXPECT_EQ(read_file_text(folder() / "catalog.json"), changed.catalog_body);
    EXPECT_TRUE(pair_verifies());
    EXPECT_EQ(files_under(folder()).size(), 2u + 2u * 2u) << "no temporary file is left";
}

// The system's operations, with the pair read by a reader after each rename.
class ObservedRenames final : public platform::FileOps {
public:
    explicit ObservedRenames(std::function<void(const fs::path&)> after_rename) : after_(std::move(after_rename)) {}
    base::Status write_flushed(const fs::path& path, std::string_view bytes) override {
        return system().write_flushed(path, bytes);
    }
    base::Status copy_flushed(const fs::path& from, const fs::path& to) override { return system().copy_flushed(from, to); }
    base::Status rename(const fs::path& from, const fs::path& to) override {
        base::Status renamed = system().rename(from, to);
        after_(to);
        return renamed;
    }
    base::Status remove(const fs::path& path) override { return system().remove(path); }
    void flush_folder(const fs::path& folder) override { system().flush_folder(folder); }

private:
    static platform::FileOps& system() { return platform::system_file_ops(); }
    std::function<void(const fs::path&)> after_;
};

// A reader reads the pair at every step of every republication: while the
// tool writes and flushes a file, and after each rename. The only pair that
// does not verify is the one between the catalog's rename and the
// signature's, which follows it with nothing in between: the launcher, which
// asks for such a pair once more, gets a whole one.
TEST_F(CatalogPair, AReaderDuringRepublicationsNeverFailsTheCheck) {
    release::write_mods(root_, mods_at(1000, "1"), key_);
    struct Seen {
        std::string when;
        bool verifies;
    };
    std::vector<Seen> seen;
    platform::set_before_replace_rename_hook_for_testing(
        [&](const fs::path& temp) { seen.push_back({"writing " + temp.filename().string(), pair_verifies()}); });
    ObservedRenames ops(
        [&](const fs::path& to) { seen.push_back({"renamed " + to.filename().string(), pair_verifies()}); });
    for (int round = 2; round <= 12; ++round) {
        release::write_mods(root_, mods_at(1000 + round, std::to_string(round)), key_, ops);
        seen.push_back({"published", pair_verifies()});
    }
    platform::set_before_replace_rename_hook_for_testing(nullptr);

    std::size_t refetched = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(seen[i].when);
        if (seen[i].verifies) continue;
        ASSERT_EQ(seen[i].when, "renamed catalog.json") << "a pair that does not verify while the tool works on";
        ASSERT_LT(i + 1, seen.size());
        EXPECT_EQ(seen[i + 1].when, "renamed catalog.sig");
        EXPECT_TRUE(seen[i + 1].verifies) << "the pair asked for once more";
        ++refetched;
    }
    EXPECT_EQ(refetched, 11u);
    EXPECT_TRUE(pair_verifies());
}

}  // namespace
}  // namespace vesnor
