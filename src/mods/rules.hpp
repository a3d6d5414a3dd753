#pragma once
// The small rules every part of the mods subsystem shares: mod ids, web
// addresses, hash texts, client-relative paths and their keys, and the move
// of a mods-area address onto the update source in use.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "settings/settings.hpp"

namespace vesnor::mods {

// 2 to 64 bytes of a-z, 0-9, "-" and "_" once white space is trimmed.
base::Status validate_mod_id(std::string_view id);

// "http://" or "https://" in any letter case, after trimming;
// else "{field}: разрешены только HTTP(S) URL".
base::Status validate_http_url(std::string_view value, std::string_view field);

// Exactly 64 characters of 0-9, a-f, A-F.
bool is_blake3_hex(std::string_view text);

// Hash texts match when their lengths are equal and they are equal ignoring ASCII case.
bool hashes_match(std::string_view a, std::string_view b);

// "/" as the only separator, no empty or "." segment, no drive, root or ".."
// segment; the letter case as given. Errors "недопустимый относительный
// путь: {}" and "путь выходит за корень клиента: {}" carry the path as given.
base::Result<std::string> normalize_client_path(std::string_view path);

// The normalised path with A-Z lowered: two paths name one client file
// exactly when their keys are equal.
base::Result<std::string> client_path_key(std::string_view path);

// An address under the edition's mods area of the update server
// ("/game/{client}/mods/") moved onto `base`; any other address unchanged.
std::string rebase_mods_url(std::string_view base, settings::ClientKind client, std::string_view url);

// True for a text containing "os error 32", "used by another process" or
// "используется другим процессом" once Unicode lower-cased: a file another
// process holds open.
bool is_file_in_use_text(std::string_view text);

}  // namespace vesnor::mods
