// The folder picker on Windows: the shell's file-open dialog in folder mode.
// Show() runs its own message loop, so the window's messages go on meanwhile.

#include "platform/folder_picker.hpp"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <system_error>

#include "platform/path_text.hpp"
#include "platform/web_window.hpp"
#include "platform/windows/hresult_text.hpp"

namespace vesnor::platform {

namespace fs = std::filesystem;

namespace {

// One COM interface pointer, released on leaving.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() {
        if (ptr_) ptr_->Release();
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    void** out() { return reinterpret_cast<void**>(&ptr_); }
    T** out_typed() { return &ptr_; }

private:
    T* ptr_ = nullptr;
};

// COM on this thread for the dialog's life; undone only when this call started it.
class ComApartment {
public:
    ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    // A thread already in another apartment still gets the dialog.
    bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_;
};

Error failure(const char* step, HRESULT hr) {
    return Error(std::string("folder dialog: ") + step + ": " + win::hresult_text(static_cast<std::uint32_t>(hr)));
}

// A start folder the shell cannot read leaves the dialog where it would open anyway.
void open_in(IFileOpenDialog* dialog, const fs::path& folder) {
    ComRef<IShellItem> item;
    if (SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem, item.out())))
        dialog->SetFolder(item.get());
}

Status prepare(IFileOpenDialog* dialog, const FolderPickerRequest& request) {
    FILEOPENDIALOGOPTIONS options = 0;
    HRESULT hr = dialog->GetOptions(&options);
    if (FAILED(hr)) return failure("GetOptions", hr);
    hr = dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    if (FAILED(hr)) return failure("SetOptions", hr);
    std::error_code ec;
    if (request.start && fs::is_directory(*request.start, ec)) open_in(dialog, *request.start);
    return {};
}

Result<std::string> result_folder(IFileOpenDialog* dialog) {
    ComRef<IShellItem> item;
    HRESULT hr = dialog->GetResult(item.out_typed());
    if (FAILED(hr)) return failure("GetResult", hr);
    PWSTR path = nullptr;
    hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
    if (FAILED(hr)) return failure("GetDisplayName", hr);
    fs::path folder(path);
    CoTaskMemFree(path);
    return path_utf8_lossy(folder);
}

}  // namespace

Result<std::optional<std::string>> pick_folder(const FolderPickerRequest& request) {
    ComApartment com;
    if (!com.usable()) return failure("CoInitializeEx", com.result());
    ComRef<IFileOpenDialog> dialog;
    HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  dialog.out());
    if (FAILED(hr)) return failure("CoCreateInstance", hr);
    if (Status ready = prepare(dialog.get(), request); !ready) return ready.error();
    HWND owner = request.owner ? static_cast<HWND>(request.owner->native_handle()) : nullptr;
    hr = dialog->Show(owner);
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::string>{};
    if (FAILED(hr)) return failure("Show", hr);
    auto folder = result_folder(dialog.get());
    if (!folder) return folder.error();
    return std::optional<std::string>(std::move(folder).value());
}

}  // namespace vesnor::platform
