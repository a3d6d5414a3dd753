#pragma once
// The update mirror list, derived from the project bundle alone: the named
// "[[update_mirrors]]" servers when any is usable, else the primary update
// source and the plain mirror addresses with made-up labels.

#include <string>
#include <vector>

#include "settings/bundle.hpp"

namespace vesnor::settings {

// Labelled entries: cleaned addresses (trimmed, no trailing "/"), no repeats, non-empty labels.
std::vector<UpdateMirrorEntry> update_mirror_entries(const LauncherBundle& bundle);

// The addresses of entries from update_mirror_entries, in their order.
std::vector<std::string> update_mirror_urls(const std::vector<UpdateMirrorEntry>& entries);

}  // namespace vesnor::settings
