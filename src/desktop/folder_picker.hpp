#pragma once
// The system's folder-picker dialog.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace vesnor::desktop {

class WebWindow;

struct FolderPickerRequest {
    // The folder the dialog opens in, used only when it is an existing folder.
    std::optional<std::filesystem::path> start;
    // The dialog is modal to this window when given.
    const WebWindow* owner = nullptr;
};

// Shows the dialog on the calling thread (the window thread) and returns when
// the user has closed it; the window system's other events go on meanwhile.
// The chosen folder as UTF-8 text (what cannot be shown as Unicode becomes
// U+FFFD), or nullopt when the user cancelled. Errors: no display, or the
// system's text when the dialog cannot be built.
base::Result<std::optional<std::string>> pick_folder(const FolderPickerRequest& request);

}  // namespace vesnor::desktop
