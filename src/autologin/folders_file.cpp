/*
 * Keeps the folders of the auto-login panel in a JSON file and joins them with the account list.
 * Logins, passwords, descriptions and order come from the account list; the JSON adds the folders
 * and a map from login_key to folder id. merge_autologin_store works in memory only.
 */
#include "autologin/folders_file.hpp"

#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/json.hpp"
#include "platform/atomic_file.hpp"
#include "platform/input_file.hpp"

namespace vesnor::autologin {

namespace fs = std::filesystem;

base::Result<FoldersFile> try_read_autologin_folders(const fs::path& path) {
    auto bytes = platform::read_regular_file_up_to(path, kMaxFoldersFileBytes);
    if (!bytes) {
        if (platform::is_missing_path_error(bytes.error())) return FoldersFile{};
        return base::Error::wrap("Папки авто-входа не прочитаны: " + bytes.error().message(), bytes.error())
            .known_as("autologinFoldersNotRead", {{"error", bytes.error().message()}});
    }
    if (bytes->size() > kMaxFoldersFileBytes) return base::Error("Папки авто-входа не прочитаны: файл слишком большой");
    auto file = base::json::read<FoldersFile>(*bytes);
    // Text that does not parse gives the same empty result as a missing file, whereas a failed
    // read or an oversized file is an error.
    if (!file) return FoldersFile{};
    return std::move(*file);
}

FoldersFile read_autologin_folders(const fs::path& path) {
    return try_read_autologin_folders(path).value_or(FoldersFile{});
}

base::Status write_autologin_folders(const fs::path& path, const FoldersFile& file) {
    if (base::Status made = platform::create_folders(path.parent_path(), platform::FileMode::Shared); !made) {
        return made.error();
    }
    base::Status written = platform::replace_file_durably(path, base::json::write_pretty(file));
    if (!written) return base::Error::wrap("Папки авто-входа не сохранены: " + written.error().message(), written.error());
    return {};
}

AutologinStore merge_autologin_store(const std::vector<GuardAccount>& accounts, const FoldersFile& file) {
    AutologinStore store;
    store.folders = file.folders;
    // Must run before the ids are collected below, or a folder that had no id would be missing
    // from the set.
    assign_missing_ids(store.folders);
    std::set<std::string> folder_ids;
    for (const AutologinFolder& f : store.folders) folder_ids.insert(f.id);

    std::unordered_map<std::string, int> rank;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const GuardAccount& a = accounts[i];
        const std::string key = login_key(a.login);
        AutologinAccount account;
        // A new key starts at rank 0. "Bob" and "bob" share one key and so one digest, and get the
        // endings "-0" and "-1". The id does not depend on the position among other logins.
        account.id = fmt::format("ini-{}-{}", base::hash::blake3_hex(key).substr(0, 16), rank[key]++);
        // A placement that names a folder no longer present is ignored, and the account stays
        // without one.
        if (auto placed = file.accounts.find(key); placed != file.accounts.end() && folder_ids.contains(placed->second)) {
            account.folder_id = placed->second;
        }
        account.title = a.description;
        account.login = a.login;
        account.password = a.password;
        account.order = static_cast<std::int32_t>(i);
        store.accounts.push_back(std::move(account));
    }
    return store;
}

}  // namespace vesnor::autologin
