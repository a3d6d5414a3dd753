#pragma once
// A release manifest's text read: a large one on every processor (its
// "files" list cut into slices, manifest_v2_split.hpp), any other on the
// calling thread; both give the same answer and the same error.

#include <string_view>

#include "base/error.hpp"
#include "shared/manifest_v2.hpp"

namespace vesnor::shared {

// The strict reader of the file-level manifest; errors end with " at line {}
// column {}", but for a manifest the memory cannot hold (`manifest_memory_error`).
base::Result<ManifestV2> parse_manifest_v2(std::string_view bytes);
// parse_manifest_v2 on the calling thread alone, however long the document:
// the answer and the error the split reading must give too.
base::Result<ManifestV2> parse_manifest_v2_one_thread(std::string_view bytes);

// The text read straight into the launcher's model: the model
// manifest_from_v2 makes of what parse_manifest_v2 reads, with the document's
// schema, or that reader's error. A large one never holds both lists of
// entries at once.
base::Result<ModelOfV2> parse_manifest_v2_model(std::string_view bytes);

}  // namespace vesnor::shared
