// The folder picker on Windows: the shell's file-open dialog in folder mode.
// Show() runs its own message loop, so the window's messages go on meanwhile.

#include "desktop/folder_picker.hpp"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <system_error>

#include "platform/path_text.hpp"
#include "desktop/web_window.hpp"
#include "platform/windows/com_ref.hpp"
#include "platform/windows/hresult_text.hpp"

namespace vesnor::desktop {

namespace fs = std::filesystem;
using platform::win::ComApartment;
using platform::win::ComRef;

namespace {

// `step` names the call that failed, so one helper gives each shell error the same shape, such as
// "folder dialog: Show: " followed by the text of the HRESULT.
base::Error failure(const char* step, HRESULT hr) {
    return base::Error(std::string("folder dialog: ") + step + ": " + platform::win::hresult_text(static_cast<std::uint32_t>(hr)));
}

// A start folder the shell cannot read leaves the dialog where it would open anyway.
void open_in(IFileOpenDialog* dialog, const fs::path& folder) {
    platform::win::ComRef<IShellItem> item;
    // Both results are dropped on purpose: if no shell item can be made, or SetFolder refuses it,
    // the picker still opens.
    if (SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem, item.out())))
        dialog->SetFolder(item.get());
}

base::Status prepare(IFileOpenDialog* dialog, const FolderPickerRequest& request) {
    FILEOPENDIALOGOPTIONS options = 0;
    HRESULT hr = dialog->GetOptions(&options);
    if (FAILED(hr)) return failure("GetOptions", hr);
    // The new flags are added to the dialog's own defaults, which is why GetOptions comes first.
    // FOS_FORCEFILESYSTEM limits the choice to items with a file system path, which
    // result_folder() asks for later.
    hr = dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    if (FAILED(hr)) return failure("SetOptions", hr);
    std::error_code ec;
    // The error_code overload does not throw; a start that is unset, missing or not a directory is
    // skipped.
    if (request.start && fs::is_directory(*request.start, ec)) open_in(dialog, *request.start);
    return {};
}

// Valid only after Show() has succeeded, as there is no result to fetch before that.
base::Result<std::string> result_folder(IFileOpenDialog* dialog) {
    platform::win::ComRef<IShellItem> item;
    HRESULT hr = dialog->GetResult(item.out_typed());
    if (FAILED(hr)) return failure("GetResult", hr);
    PWSTR path = nullptr;
    hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
    if (FAILED(hr)) return failure("GetDisplayName", hr);
    fs::path folder(path);
    // The shell allocated the string and leaves it to the caller to free; `folder` has its own
    // copy by now.
    CoTaskMemFree(path);
    return platform::path_utf8_lossy(folder);
}

}  // namespace

base::Result<std::optional<std::string>> pick_folder(const FolderPickerRequest& request) {
    // Declared before `dialog` and so destroyed after it: the dialog is released while COM is
    // still up.
    platform::win::ComApartment com;
    if (!com.usable()) return failure("CoInitializeEx", com.result());
    platform::win::ComRef<IFileOpenDialog> dialog;
    HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  dialog.out());
    if (FAILED(hr)) return failure("CoCreateInstance", hr);
    if (base::Status ready = prepare(dialog.get(), request); !ready) return ready.error();
    HWND owner = request.owner ? static_cast<HWND>(request.owner->native_handle()) : nullptr;
    hr = dialog->Show(owner);
    // Cancelling arrives as a failing HRESULT, so this test must stand before FAILED. The caller
    // gets an empty optional for it, and an error only for real failures.
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::string>{};
    if (FAILED(hr)) return failure("Show", hr);
    auto folder = result_folder(dialog.get());
    if (!folder) return folder.error();
    return std::optional<std::string>(std::move(folder).value());
}

}  // namespace vesnor::desktop
