#pragma once
// Obtains the manifest of the active client edition from the active update
// source: the signed release pointer "current.json" and the file-level
// manifest it names first; the older signed "manifest.json" (remote, with
// passes over its candidate addresses, or from a local folder) only when the
// source publishes no pointer. Failure texts are read by the prepare-client
// job, which classifies them by their words, so they are kept word for word.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "shared/manifest_v2.hpp"
#include "files/file_job.hpp"
#include "settings/settings.hpp"

namespace vesnor::files {

// The release's manifest; nullopt when the source has no release pointer (a
// local folder, or every pointer address answered with a status that is not a
// server failure); an error text otherwise. Reports Log lines. A pointer
// address that answers 5xx or 429 ends the call with
// "Ошибка загрузки манифеста: сервер ответил {status} на запрос {url}": a
// passing server failure must not make the launcher install an older release.
// Waits between retries go through `clock`.
base::Result<std::optional<shared::Manifest>> fetch_release_manifest(const FileJob& job,
                                                                    base::rt::Clock& clock = base::rt::real_clock());

// The manifest of the active edition, current format first, the older one
// when the source has no release pointer. Reports WaitingForServer first when
// the source is remote.
base::Result<shared::Manifest> fetch_client_manifest(const FileJob& job,
                                                    base::rt::Clock& clock = base::rt::real_clock());

// Appends "{base}/{path less leading '/'}" unless the list already holds it.
void push_manifest_candidate(std::string_view base, std::vector<std::string>& list, std::string_view path);

// {b}/game/{edition}/current.json; for interlude also {b}/game/current.json and {b}/current.json.
std::vector<std::string> release_pointer_candidates(std::string_view base, settings::ClientKind edition);

// Where the manifest named by a pointer may be: {b}/{u}, {b}/{u}?h={h}, and
// {u} without or with the "game/" prefix; {u} is `manifest_url` less leading
// "/", {h} the trimmed digest. Duplicates are left out.
std::vector<std::string> release_manifest_candidates(std::string_view base, std::string_view manifest_url,
                                                     std::string_view digest);

}  // namespace vesnor::files
