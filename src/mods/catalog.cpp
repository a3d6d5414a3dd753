#include "mods/catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "base/hash.hpp"
#include "base/text.hpp"
#include "base/byte_text.hpp"
#include "platform/atomic_file.hpp"
#include "mods/bounded_get.hpp"
#include "mods/rules.hpp"
#include "mods/storage.hpp"
#include "files/signature.hpp"

namespace vesnor::mods {

namespace fs = std::filesystem;

namespace {

Status validate_entry(const ModCatalogEntry& entry, const ModCatalog& catalog, std::set<std::string>& seen_ids) {
    if (Status id = validate_mod_id(entry.id); !id) return id;
    if (entry.client != catalog.client) return Error(fmt::format("мод {} относится к другому клиенту", entry.id));
    if (!seen_ids.insert(entry.id).second) return Error(fmt::format("повторяющийся id мода: {}", entry.id));
    if (!is_blake3_hex(entry.manifest_blake3)) return Error("manifest_blake3: ожидался BLAKE3 hex");
    if (!entry.image_blake3.empty() && !is_blake3_hex(entry.image_blake3)) {
        return Error("image_blake3: ожидался BLAKE3 hex");
    }
    if (Status url = validate_http_url(entry.manifest_url, "manifest_url"); !url) return url;
    if (Status url = validate_http_url(entry.image_url, "image_url"); !url) return url;
    for (const ModScreenshot& shot : entry.screenshots) {
        if (Status url = validate_http_url(shot.url, "screenshots.url"); !url) return url;
        if (!shot.thumb_url.empty()) {
            if (Status url = validate_http_url(shot.thumb_url, "screenshots.thumb_url"); !url) return url;
        }
    }
    std::set<std::string> keys;
    for (const std::string& path : entry.target_paths) {
        auto key = client_path_key(path);
        if (!key) return key.error();
        if (!keys.insert(*key).second) return Error(fmt::format("повторяющийся путь в моде {}: {}", entry.id, path));
    }
    return {};
}

// The kept catalog, once its kept signature verifies over its bytes.
Result<ModCatalog> kept_catalog(const Config& config, ClientKind client) {
    const std::string key(text::trim(config.server.manifest_public_key));
    auto catalog_path = mods_catalog_path(client);
    if (!catalog_path) return Error("нет пути каталога");
    auto sig_path = mods_catalog_sig_path(client);
    if (!sig_path) return Error("нет пути подписи каталога");
    auto bytes = platform::read_file(*catalog_path);
    if (!bytes) return bytes.error();
    auto signature = platform::read_file(*sig_path);
    if (!signature) return signature.error();
    if (Status ok = patcher::verify_ed25519_signature(*bytes, text::trim(*signature), key); !ok) return ok.error();
    return parse_mod_catalog(*bytes, client);
}

Status keep_signature(ClientKind client, std::string_view signature) {
    auto path = mods_catalog_sig_path(client);
    if (!path) return Error("не удалось определить путь подписи каталога");
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return Error::from_error_code(ec);
    return platform::system_file_ops().write_flushed(*path, signature);
}

// The catalog's bytes and its signature text as served, not yet checked.
struct SignedPair {
    std::string catalog;
    std::string signature;  // without surrounding white space
};

// Downloads the catalog, then its signature; without a key only the catalog,
// and the fetch fails.
Result<SignedPair> fetch_signed_pair(const HttpClient& http, const std::string& folder, const std::string& key,
                                     const std::optional<rt::CancelFlag>& cancel) {
    const std::string catalog_url = folder + "catalog.json";
    GetOutcome catalog = bounded_get(http, {catalog_url, kCatalogBodyLimit, catalog_url, cancel});
    if (catalog.error) {
        if (catalog.body_failed) return *catalog.error;
        return Error::wrap(fmt::format("каталог модов: {}", catalog.error->chain()), *catalog.error);
    }
    if (key.empty()) return Error("для каталога модов не настроен публичный ключ Ed25519");

    const std::string signature_url = folder + "catalog.sig";
    GetOutcome signature = bounded_get(http, {signature_url, kSignatureBodyLimit, signature_url, cancel});
    if (signature.error) {
        if (signature.body_failed) return *signature.error;
        return Error::wrap(fmt::format("подпись каталога модов: {}", signature.error->chain()), *signature.error);
    }
    return SignedPair{std::move(catalog.body), std::string(text::trim(signature.body))};
}

}  // namespace

HttpSettings mods_http_settings(const Config& config) {
    HttpSettings settings;
    settings.connect_timeout = std::chrono::seconds(config.network.connect_timeout_sec);
    settings.read_timeout = std::chrono::seconds(config.network.read_timeout_sec);
    return settings;
}

Result<ModCatalog> parse_mod_catalog(std::string_view bytes, ClientKind client) {
    auto read = json::read<ModCatalog>(bytes);
    if (!read) return Error::wrap(fmt::format("каталог модов: {}", read.error().message()), read.error());
    const ModCatalog& catalog = *read;
    if (catalog.schema != 1) return Error(fmt::format("неподдерживаемая схема каталога модов: {}", catalog.schema));
    if (catalog.client != client) {
        return Error(fmt::format("каталог предназначен для {}, выбран {}", display_client_kind(catalog.client),
                                 display_client_kind(client)));
    }
    std::set<std::string> seen_ids;
    for (const ModCatalogEntry& entry : catalog.mods) {
        if (Status ok = validate_entry(entry, catalog, seen_ids); !ok) return ok.error();
    }
    return std::move(*read);
}

Result<ModCatalog> fetch_mods_catalog(const std::string& base, const Config& config, ClientKind client,
                                      const std::optional<rt::CancelFlag>& cancel) {
    const HttpClient http(mods_http_settings(config));
    const std::string root(text::strip_trailing_slashes(base));
    const std::string folder = fmt::format("{}/game/{}/mods/", root, display_client_kind(client));
    const std::string key(text::trim(config.server.manifest_public_key));

    auto pair = fetch_signed_pair(http, folder, key, cancel);
    if (!pair) return pair.error();
    Status verified = patcher::verify_ed25519_signature(pair->catalog, pair->signature, key);
    if (!verified) {
        // A publisher replaces the two files one after the other: a reader
        // between the two renames sees a new catalog beside the old signature.
        // The pair asked for again is whole unless it was really tampered with.
        pair = fetch_signed_pair(http, folder, key, cancel);
        if (!pair) return pair.error();
        verified = patcher::verify_ed25519_signature(pair->catalog, pair->signature, key);
    }
    if (!verified) return verified.error();

    auto parsed = parse_mod_catalog(pair->catalog, client);
    if (!parsed) return parsed.error();
    auto catalog_path = mods_catalog_path(client);
    if (!catalog_path) return Error("не удалось определить путь каталога модов");
    if (Status saved = save_mods_catalog(*catalog_path, *parsed); !saved) return saved.error();
    if (Status kept = keep_signature(client, pair->signature); !kept) return kept.error();
    return parsed;
}

Status validate_mod_manifest_files(const std::vector<ModFileOverride>& files) {
    if (files.empty()) return Error("мод не содержит файлов");
    std::set<std::string> keys;
    for (const ModFileOverride& file : files) {
        auto key = client_path_key(file.relative_path);
        if (!key) return key.error();
        if (!keys.insert(*key).second) return Error(fmt::format("дублирующийся путь в моде: {}", file.relative_path));
        if (!is_blake3_hex(file.mod_hash)) return Error("mod_hash: ожидался BLAKE3 hex");
        if (!file.is_new_file && !is_blake3_hex(file.base_vanilla_hash)) {
            return Error("base_vanilla_hash: ожидался BLAKE3 hex");
        }
        if (file.is_new_file && !file.base_vanilla_hash.empty()) {
            return Error(fmt::format("у нового файла base_vanilla_hash должен быть пустым: {}", file.relative_path));
        }
        if (file.size == 0 || file.archive_size == 0) {
            return Error(fmt::format("нулевой размер файла: {}", file.relative_path));
        }
        if (text::is_blank(file.blob_url)) return Error(fmt::format("не задан blob_url: {}", file.relative_path));
        if (Status url = validate_http_url(file.blob_url, "blob_url"); !url) return url;
    }
    return {};
}

Result<FetchedModManifest> fetch_mod_manifest(const std::string& base, const Config& config, ClientKind client,
                                              const std::string& mod_id,
                                              const std::optional<rt::CancelFlag>& cancel) {
    auto catalog = fetch_mods_catalog(base, config, client, cancel);
    if (!catalog) catalog = kept_catalog(config, client);  // the sync's own failure is not reported
    if (!catalog) return catalog.error();

    auto entry = std::find_if(catalog->mods.begin(), catalog->mods.end(),
                              [&](const ModCatalogEntry& e) { return e.id == mod_id; });
    if (entry == catalog->mods.end()) return Error(fmt::format("мод '{}' отсутствует в каталоге", mod_id));

    const HttpClient http(mods_http_settings(config));
    const std::string manifest_url = rebase_mods_url(base, entry->client, entry->manifest_url);
    GetOutcome got = bounded_get(http, {manifest_url, kManifestBodyLimit, manifest_url, cancel});
    if (got.error) return *got.error;
    if (!hashes_match(hash::blake3_hex(got.body), entry->manifest_blake3)) {
        return Error("BLAKE3 манифеста мода не совпал с каталогом");
    }
    auto manifest = json::read<ModManifest>(got.body);
    if (!manifest) return Error::wrap(fmt::format("манифест мода: {}", manifest.error().message()), manifest.error());
    if (manifest->schema != 1) return Error(fmt::format("неподдерживаемая схема манифеста мода: {}", manifest->schema));
    if (manifest->id != entry->id || manifest->client != entry->client) {
        return Error("манифест мода не соответствует каталогу");
    }
    if (Status id = validate_mod_id(manifest->id); !id) return id.error();
    if (Status files = validate_mod_manifest_files(manifest->files); !files) return files.error();
    return FetchedModManifest{std::move(*manifest), std::move(catalog->mods)};
}

}  // namespace vesnor::mods
