#pragma once
// Path texts as keys of the download run's folder records: looked up by a
// view of a path's text, so a look-up builds no string and no path (a
// filesystem::path built from text splits it into parts, each its own
// allocation, for every small file).

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/path_text.hpp"

namespace vesnor::files {

using PathText = platform::PathText;
using PathTextView = platform::PathTextView;
using platform::folder_and_name_of;

// Hash of a path text that also takes a view, for look-ups without a copy.
struct PathTextHash {
    using is_transparent = void;
    std::size_t operator()(PathTextView text) const { return std::hash<PathTextView>{}(text); }
};

}  // namespace vesnor::files
