#include "release/mods_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/path_text.hpp"
#include "user/mods/transaction.hpp"
#include "user/settings_from_page.hpp"

namespace vesnor::release {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInfoFileName = "mod.json";
constexpr const char* kCardFileName = "card.png";

// What "mod.json" of a publisher's mod folder may say.
struct ModInfo {
    std::string revision = "1";
    mods::LocalizedText title;
    mods::LocalizedText description;
    std::string exclusive_group;
};

constexpr auto describe(rec::Tag<ModInfo>) {
    return rec::record<ModInfo>("ModInfo", rec::opt("revision", &ModInfo::revision),
                                rec::opt("title", &ModInfo::title), rec::opt("description", &ModInfo::description),
                                rec::opt("exclusive_group", &ModInfo::exclusive_group));
}

ClientKind edition_of(const std::string& text) { return parse_client_kind(text); }

std::string blob_path(const std::string& edition, const std::string& hash) {
    return fmt::format("{}/blobs/{}/{}.zst", mods_area(edition), hash.substr(0, 2), hash);
}

// Writes one mod's blobs and manifest; its catalog entry.
mods::ModCatalogEntry write_mod(const fs::path& root, const ModsSpec& spec, const ModSpec& mod, BuiltMods& built) {
    const std::string base = spec.base_url;
    mods::ModManifest manifest;
    manifest.id = mod.manifest_id.empty() ? mod.id : mod.manifest_id;
    manifest.client = edition_of(spec.edition);
    manifest.revision = mod.revision;
    std::uint64_t download_size = 0;
    for (const ModFileSpec& file : mod.files) {
        const std::string hash = hash::blake3_hex(file.content);
        const std::string blob = zstd_compress(file.content);
        const std::string path = blob_path(spec.edition, hash);
        write_file(root / platform::utf8_path(path), blob);
        built.blob_paths[file.path] = path;
        mods::ModFileOverride entry;
        entry.relative_path = file.path;
        entry.mod_hash = hash;
        entry.is_new_file = !file.vanilla_content.has_value();
        if (file.vanilla_content) entry.base_vanilla_hash = hash::blake3_hex(*file.vanilla_content);
        entry.size = file.content.size();
        entry.archive_size = blob.size();
        entry.blob_url = base + "/" + path;
        download_size += blob.size();
        manifest.files.push_back(std::move(entry));
    }
    const std::string revision_folder =
        fmt::format("{}/{}/{}", mods_area(spec.edition), mod.id, mods::revision_folder_name(mod.revision));
    const std::string manifest_path = revision_folder + "/manifest.json";
    const std::string manifest_body = mods::canonical_json(manifest);
    write_file(root / platform::utf8_path(manifest_path), manifest_body);
    built.manifest_paths[mod.id] = manifest_path;
    built.manifests[mod.id] = manifest;

    mods::ModCatalogEntry entry;
    entry.id = mod.id;
    entry.client = manifest.client;
    entry.revision = mod.revision;
    entry.title = mod.title;
    entry.description = mod.description;
    entry.exclusive_group = mod.exclusive_group;
    for (const ModFileSpec& file : mod.files) entry.target_paths.push_back(file.path);
    if (!mod.target_paths.empty()) entry.target_paths = mod.target_paths;
    entry.image_url = kNoModImageUrl;
    if (mod.image) {
        const std::string image_path = revision_folder + "/" + kCardFileName;
        write_file(root / platform::utf8_path(image_path), *mod.image);
        entry.image_url = base + "/" + image_path;
        entry.image_blake3 = hash::blake3_hex(*mod.image);
    }
    entry.manifest_url = base + "/" + manifest_path;
    entry.manifest_blake3 = hash::blake3_hex(manifest_body);
    entry.files_count = static_cast<std::uint32_t>(mod.files.size());
    entry.download_size = download_size;
    entry.published_at = spec.generated_at;
    return entry;
}

}  // namespace

std::string mods_area(const std::string& edition) { return "game/" + edition + "/mods"; }

BuiltMods write_mods(const fs::path& root, const ModsSpec& spec, const Ed25519Key& key) {
    BuiltMods built;
    built.catalog.client = edition_of(spec.edition);
    built.catalog.generated_at = spec.generated_at;
    for (const ModSpec& mod : spec.mods) built.catalog.mods.push_back(write_mod(root, spec, mod, built));
    built.catalog_body = mods::canonical_json(built.catalog);
    built.signature = key.sign_base64(built.catalog_body);
    write_file(root / platform::utf8_path(mods_area(spec.edition) + "/catalog.json"), built.catalog_body);
    write_file(root / platform::utf8_path(mods_area(spec.edition) + "/catalog.sig"), built.signature + "\n");
    return built;
}

std::vector<ModSpec> read_mods_folder(const fs::path& folder, const std::vector<ReleaseFile>& release_files) {
    std::vector<ModSpec> out;
    std::vector<fs::path> mod_folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_directory()) mod_folders.push_back(entry.path());
    }
    std::sort(mod_folders.begin(), mod_folders.end());
    for (const fs::path& mod_folder : mod_folders) {
        ModSpec mod;
        mod.id = platform::path_utf8_lossy(mod_folder.filename());
        ModInfo info;
        if (auto bytes = platform::read_file(mod_folder / kInfoFileName)) {
            auto read = json::read<ModInfo>(*bytes);
            if (!read) throw std::runtime_error("mod.json of " + mod.id + ": " + read.error().message());
            info = std::move(*read);
        }
        mod.revision = info.revision;
        mod.title = info.title;
        mod.description = info.description;
        mod.exclusive_group = info.exclusive_group;
        for (ReleaseFile& file : read_release_files(mod_folder)) {
            if (file.path == kInfoFileName) continue;
            if (file.path == kCardFileName) {
                mod.image = std::move(file.content);
                continue;
            }
            ModFileSpec spec{file.path, std::move(file.content), std::nullopt};
            for (const ReleaseFile& vanilla : release_files) {
                if (text::to_lower_ascii(vanilla.path) == text::to_lower_ascii(spec.path)) {
                    spec.vanilla_content = vanilla.content;
                }
            }
            mod.files.push_back(std::move(spec));
        }
        out.push_back(std::move(mod));
    }
    return out;
}

}  // namespace vesnor::release
