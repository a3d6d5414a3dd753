#pragma once
// What a mod transaction reports to the job that runs it.

#include <functional>
#include <string>

#include "settings/settings.hpp"

namespace vesnor::mods {

// Called from the transaction's threads; an empty member drops its report.
struct ModReporter {
    // A file of the mod is staged; `percent` of the whole transaction so far.
    std::function<void(const std::string& mod_id, const std::string& file, float percent)> file_staged;
    // The installed mods of an edition changed.
    std::function<void(settings::ClientKind edition)> mods_changed;
};

}  // namespace vesnor::mods
