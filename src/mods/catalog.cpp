/*
 * Fetches an edition's mod catalog and the manifests of single mods, and returns them only after a
 * chain of checks. The signature is checked over the catalog's raw bytes before they are parsed;
 * the catalog entry in turn carries the BLAKE3 that the manifest must match, so one signature
 * vouches for both. When the fresh catalog cannot be had, a manifest fetch turns to the saved
 * files, which must pass the signature check again. The rules for entries and file lists reject
 * the whole document at the first violation.
 */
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

// Checks one entry against the catalog around it. The caller carries seen_ids from entry to entry,
// which is how a repeated id is found.
base::Status validate_entry(const ModCatalogEntry& entry, const ModCatalog& catalog, std::set<std::string>& seen_ids) {
    if (base::Status id = validate_mod_id(entry.id); !id) return id;
    if (entry.client != catalog.client) return base::Error(fmt::format("мод {} относится к другому клиенту", entry.id));
    if (!seen_ids.insert(entry.id).second) return base::Error(fmt::format("повторяющийся id мода: {}", entry.id));
    if (!is_blake3_hex(entry.manifest_blake3)) return base::Error("manifest_blake3: ожидался BLAKE3 hex");
    // The image hash is optional: an empty one passes, while a given one must be as well formed as
    // the manifest's.
    if (!entry.image_blake3.empty() && !is_blake3_hex(entry.image_blake3)) {
        return base::Error("image_blake3: ожидался BLAKE3 hex");
    }
    if (base::Status url = validate_http_url(entry.manifest_url, "manifest_url"); !url) return url;
    if (base::Status url = validate_http_url(entry.image_url, "image_url"); !url) return url;
    for (const ModScreenshot& shot : entry.screenshots) {
        if (base::Status url = validate_http_url(shot.url, "screenshots.url"); !url) return url;
        // An empty thumb_url is accepted, unlike an empty url, which goes through the address
        // check above.
        if (!shot.thumb_url.empty()) {
            if (base::Status url = validate_http_url(shot.thumb_url, "screenshots.thumb_url"); !url) return url;
        }
    }
    // Paths are compared by key and not by spelling, so two spellings that give one key count as a
    // duplicate. The set belongs to one entry: different mods in a catalog may target the same
    // path.
    std::set<std::string> keys;
    for (const std::string& path : entry.target_paths) {
        auto key = client_path_key(path);
        if (!key) return key.error();
        if (!keys.insert(*key).second) return base::Error(fmt::format("повторяющийся путь в моде {}: {}", entry.id, path));
    }
    return {};
}

// The kept catalog, once its kept signature verifies over its bytes.
base::Result<ModCatalog> kept_catalog(const settings::Config& config, settings::ClientKind client) {
    // Trimmed as in fetch_mods_catalog, so white space around the configured key makes no
    // difference.
    const std::string key(base::text::trim(config.server.manifest_public_key));
    auto catalog_path = mods_catalog_path(client);
    if (!catalog_path) return base::Error("нет пути каталога");
    auto sig_path = mods_catalog_sig_path(client);
    if (!sig_path) return base::Error("нет пути подписи каталога");
    auto bytes = platform::read_file(*catalog_path);
    if (!bytes) return bytes.error();
    auto signature = platform::read_file(*sig_path);
    if (!signature) return signature.error();
    // The bytes verified here are the very ones parsed below; the file is not read a second time,
    // so it cannot change between check and use.
    if (base::Status ok = files::verify_ed25519_signature(*bytes, base::text::trim(*signature), key); !ok) return ok.error();
    return parse_mod_catalog(*bytes, client);
}

base::Status keep_signature(settings::ClientKind client, std::string_view signature) {
    auto path = mods_catalog_sig_path(client);
    if (!path) return base::Error("не удалось определить путь подписи каталога");
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return base::Error::from_error_code(ec);
    return platform::system_file_ops().write_flushed(*path, signature);
}

// The catalog's bytes and its signature text as served, not yet checked.
struct SignedPair {
    // Kept exactly as received, since the signature covers these bytes; trimming or reformatting
    // them would make verification fail.
    std::string catalog;
    std::string signature;  // without surrounding white space
};

// Downloads the catalog, then its signature; without a key only the catalog,
// and the fetch fails.
base::Result<SignedPair> fetch_signed_pair(const core::HttpClient& http, const std::string& folder, const std::string& key,
                                     const std::optional<base::rt::CancelFlag>& cancel) {
    const std::string catalog_url = folder + "catalog.json";
    // The braces fill BoundedGet in order: address, limit, name for the over-limit error, cancel
    // flag. last_refused_status keeps its default of 599.
    GetOutcome catalog = bounded_get(http, {catalog_url, kCatalogBodyLimit, catalog_url, cancel});
    if (catalog.error) {
        // Errors from the body pass on as they are; a refused status or a failure before the head
        // gets the catalog prefix. The signature below follows the same split.
        if (catalog.body_failed) return *catalog.error;
        return base::Error::wrap(fmt::format("каталог модов: {}", catalog.error->chain()), *catalog.error);
    }
    // Tested after the catalog download, so an unreachable source is reported ahead of a missing
    // key.
    if (key.empty()) return base::Error("для каталога модов не настроен публичный ключ Ed25519");

    const std::string signature_url = folder + "catalog.sig";
    GetOutcome signature = bounded_get(http, {signature_url, kSignatureBodyLimit, signature_url, cancel});
    if (signature.error) {
        if (signature.body_failed) return *signature.error;
        return base::Error::wrap(fmt::format("подпись каталога модов: {}", signature.error->chain()), *signature.error);
    }
    return SignedPair{std::move(catalog.body), std::string(base::text::trim(signature.body))};
}

}  // namespace

core::HttpSettings mods_http_settings(const settings::Config& config) {
    core::HttpSettings settings;
    settings.connect_timeout = std::chrono::seconds(config.network.connect_timeout_sec);
    settings.read_timeout = std::chrono::seconds(config.network.read_timeout_sec);
    return settings;
}

base::Result<ModCatalog> parse_mod_catalog(std::string_view bytes, settings::ClientKind client) {
    auto read = base::json::read<ModCatalog>(bytes);
    if (!read) return base::Error::wrap(fmt::format("каталог модов: {}", read.error().message()), read.error());
    const ModCatalog& catalog = *read;
    if (catalog.schema != 1) return base::Error(fmt::format("неподдерживаемая схема каталога модов: {}", catalog.schema));
    // One configured key serves whichever edition is asked for, so a catalog of another edition
    // could carry a valid signature; this comparison turns it away.
    if (catalog.client != client) {
        return base::Error(fmt::format("каталог предназначен для {}, выбран {}", settings::display_client_kind(catalog.client),
                                 settings::display_client_kind(client)));
    }
    std::set<std::string> seen_ids;
    for (const ModCatalogEntry& entry : catalog.mods) {
        if (base::Status ok = validate_entry(entry, catalog, seen_ids); !ok) return ok.error();
    }
    // The reference catalog points into read, so the move has to come after its last use.
    return std::move(*read);
}

base::Result<ModCatalog> fetch_mods_catalog(const std::string& base, const settings::Config& config, settings::ClientKind client,
                                      const std::optional<base::rt::CancelFlag>& cancel) {
    const core::HttpClient http(mods_http_settings(config));
    // A base with or without slashes at its end gives the same folder. The folder itself ends in
    // one, so file names can be appended directly.
    const std::string root(base::text::strip_trailing_slashes(base));
    const std::string folder = fmt::format("{}/game/{}/mods/", root, settings::display_client_kind(client));
    const std::string key(base::text::trim(config.server.manifest_public_key));

    auto pair = fetch_signed_pair(http, folder, key, cancel);
    if (!pair) return pair.error();
    // Only a failed verification leads to the second round, and there is just one; a download
    // error returns at once in either round.
    base::Status verified = files::verify_ed25519_signature(pair->catalog, pair->signature, key);
    if (!verified) {
        // A publisher replaces the two files one after the other: a reader
        // between the two renames sees a new catalog beside the old signature.
        // The pair asked for again is whole unless it was really tampered with.
        pair = fetch_signed_pair(http, folder, key, cancel);
        if (!pair) return pair.error();
        verified = files::verify_ed25519_signature(pair->catalog, pair->signature, key);
    }
    if (!verified) return verified.error();

    // Nothing is written until the signature and the catalog's rules have both passed, so a
    // rejected download leaves the files saved earlier in place. A failed save makes the whole
    // fetch fail, even with a valid catalog in hand.
    auto parsed = parse_mod_catalog(pair->catalog, client);
    if (!parsed) return parsed.error();
    auto catalog_path = mods_catalog_path(client);
    if (!catalog_path) return base::Error("не удалось определить путь каталога модов");
    if (base::Status saved = save_mods_catalog(*catalog_path, *parsed); !saved) return saved.error();
    if (base::Status kept = keep_signature(client, pair->signature); !kept) return kept.error();
    return parsed;
}

base::Status validate_mod_manifest_files(const std::vector<ModFileOverride>& files) {
    if (files.empty()) return base::Error("мод не содержит файлов");
    std::set<std::string> keys;
    for (const ModFileOverride& file : files) {
        auto key = client_path_key(file.relative_path);
        if (!key) return key.error();
        if (!keys.insert(*key).second) return base::Error(fmt::format("дублирующийся путь в моде: {}", file.relative_path));
        if (!is_blake3_hex(file.mod_hash)) return base::Error("mod_hash: ожидался BLAKE3 hex");
        // A changed file must name the release version it was made from, because the overlay
        // compares that hash with the release's. A new file has no release counterpart, so the
        // next check wants the field empty.
        if (!file.is_new_file && !is_blake3_hex(file.base_vanilla_hash)) {
            return base::Error("base_vanilla_hash: ожидался BLAKE3 hex");
        }
        if (file.is_new_file && !file.base_vanilla_hash.empty()) {
            return base::Error(fmt::format("у нового файла base_vanilla_hash должен быть пустым: {}", file.relative_path));
        }
        // Both sizes are used later: size is the decoder's limit and the exact length expected,
        // archive_size is the weight in the progress.
        if (file.size == 0 || file.archive_size == 0) {
            return base::Error(fmt::format("нулевой размер файла: {}", file.relative_path));
        }
        // The blank test comes first because its message names the file, while the address check
        // is given only the field's name.
        if (base::text::is_blank(file.blob_url)) return base::Error(fmt::format("не задан blob_url: {}", file.relative_path));
        if (base::Status url = validate_http_url(file.blob_url, "blob_url"); !url) return url;
    }
    return {};
}

base::Result<FetchedModManifest> fetch_mod_manifest(const std::string& base, const settings::Config& config, settings::ClientKind client,
                                              const std::string& mod_id,
                                              const std::optional<base::rt::CancelFlag>& cancel) {
    auto catalog = fetch_mods_catalog(base, config, client, cancel);
    if (!catalog) catalog = kept_catalog(config, client);  // the sync's own failure is not reported
    // Reached with an error only when both sources failed; the error returned is then the kept
    // copy's.
    if (!catalog) return catalog.error();

    // At most one entry can match, since parse_mod_catalog refuses repeated ids.
    auto entry = std::find_if(catalog->mods.begin(), catalog->mods.end(),
                              [&](const ModCatalogEntry& e) { return e.id == mod_id; });
    if (entry == catalog->mods.end()) return base::Error(fmt::format("мод '{}' отсутствует в каталоге", mod_id));

    const core::HttpClient http(mods_http_settings(config));
    const std::string manifest_url = rebase_mods_url(base, entry->client, entry->manifest_url);
    GetOutcome got = bounded_get(http, {manifest_url, kManifestBodyLimit, manifest_url, cancel});
    if (got.error) return *got.error;
    // The manifest has no signature of its own, so its raw bytes are compared with the hash from
    // the catalog before they are parsed.
    if (!hashes_match(base::hash::blake3_hex(got.body), entry->manifest_blake3)) {
        return base::Error("BLAKE3 манифеста мода не совпал с каталогом");
    }
    auto manifest = base::json::read<ModManifest>(got.body);
    if (!manifest) return base::Error::wrap(fmt::format("манифест мода: {}", manifest.error().message()), manifest.error());
    if (manifest->schema != 1) return base::Error(fmt::format("неподдерживаемая схема манифеста мода: {}", manifest->schema));
    // A matching hash proves only that these are the bytes the entry points at. An entry that
    // points at the manifest of another mod or edition is caught here.
    if (manifest->id != entry->id || manifest->client != entry->client) {
        return base::Error("манифест мода не соответствует каталогу");
    }
    if (base::Status id = validate_mod_id(manifest->id); !id) return id.error();
    if (base::Status files = validate_mod_manifest_files(manifest->files); !files) return files.error();
    // entry points into catalog->mods, so the list is moved out only here, past its last use.
    return FetchedModManifest{std::move(*manifest), std::move(catalog->mods)};
}

}  // namespace vesnor::mods
