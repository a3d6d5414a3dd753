/*
 * Writes a patch as the JavaScript call that applies it, bare or behind a check that LauncherUI
 * exists.
 */
#include "gui/page_patch.hpp"

namespace vesnor::gui {

std::string apply_patch_script(const base::json::Value& patch) {
    return "window.LauncherUI.applyPatch(" + base::json::write_compact(patch) + ");";
}

std::string apply_patch_when_ready_script(const base::json::Value& patch) {
    return "window.LauncherUI && " + apply_patch_script(patch);
}

}  // namespace vesnor::gui
