/*
 * Puts a shortcut on the user's desktop through the shell's COM objects. create_desktop_link opens
 * COM on the calling thread, lets save_link do the work and closes COM again, whatever the
 * outcome. save_link finds the desktop folder, checks whether the name is taken, then fills a
 * shell link and saves it to disk. A failed step ends the work with an error that names the step
 * and carries the system's message.
 */
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <fmt/format.h>

#include <system_error>

#include "platform/shortcut.hpp"
#include "platform/windows/hresult_text.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::platform {

namespace fs = std::filesystem;

namespace {

// "{system message} (0x{HRESULT})".
std::string com_error(HRESULT hr) { return win::hresult_text(static_cast<std::uint32_t>(hr)); }

template <class T>
void release(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

// Everything after COM is initialised on this thread.
base::Status save_link(const DesktopLink& link) {
    PWSTR known = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &known);
    if (FAILED(hr)) {
        // The shell's contract leaves freeing this string to the caller even when the call fails.
        if (known != nullptr) CoTaskMemFree(known);
        return base::Error(fmt::format("SHGetKnownFolderPath(Desktop): {}", com_error(hr)));
    }
    std::wstring desktop = known != nullptr ? std::wstring(known) : std::wstring();
    CoTaskMemFree(known);
    if (desktop.empty()) return base::Error("рабочий стол: пустой путь");

    fs::path file = fs::path(desktop) / win::to_wide(desktop_link_file_name(link.name));
    // An existing link is never replaced. Anything else of that name (a
    // folder) is no link and is left alone: the name is taken, which says more
    // than the access denied of a save over it.
    std::error_code ec;
    const fs::file_status there = fs::status(file, ec);
    // A regular file of that name counts as success, so repeated calls are harmless. A status that
    // can't be read matches neither test, and the save below then reports the real problem.
    if (fs::is_regular_file(there)) return {};
    if (fs::exists(there)) {
        return base::Error(fmt::format("Save(.lnk): {}", base::Error::from_os(ERROR_ALREADY_EXISTS).message()));
    }

    IShellLinkW* shell_link = nullptr;
    IPersistFile* persist = nullptr;
    // Works from any step because both pointers start as null: before QueryInterface succeeds, for
    // example, persist is still null and only the shell link is released.
    auto fail = [&](const char* step, HRESULT code) -> base::Status {
        release(persist);
        release(shell_link);
        return base::Error(fmt::format("{}: {}", step, com_error(code)));
    };
    hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                          reinterpret_cast<void**>(&shell_link));
    if (FAILED(hr)) return fail("CoCreateInstance(ShellLink)", hr);
    hr = shell_link->SetPath(link.target.c_str());
    if (FAILED(hr)) return fail("SetPath", hr);
    if (link.working_dir) {
        hr = shell_link->SetWorkingDirectory(link.working_dir->c_str());
        if (FAILED(hr)) return fail("SetWorkingDirectory", hr);
    }
    if (link.icon) {
        hr = shell_link->SetIconLocation(link.icon->c_str(), 0);
        if (FAILED(hr)) return fail("SetIconLocation", hr);
    }
    std::wstring description = win::to_wide(link.description);
    hr = shell_link->SetDescription(description.c_str());
    if (FAILED(hr)) return fail("SetDescription", hr);
    // The same COM object also implements file saving; this second interface holds its own
    // reference and needs its own release.
    hr = shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
    if (FAILED(hr)) return fail("IPersistFile", hr);
    hr = persist->Save(file.c_str(), TRUE);
    if (FAILED(hr)) return fail("Save(.lnk)", hr);
    release(persist);
    release(shell_link);
    return {};
}

}  // namespace

std::string desktop_link_file_name(std::string_view name) { return fmt::format("{}.lnk", name); }

base::Status create_desktop_link(const DesktopLink& link) {
    // S_FALSE, given when COM is already initialised on this thread in the same mode, passes as
    // success and still needs the matching CoUninitialize. A thread already in the other mode
    // fails here, and then no CoUninitialize is due.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return base::Error(fmt::format("CoInitializeEx: {}", com_error(hr)));
    base::Status result = save_link(link);
    CoUninitialize();
    return result;
}

}  // namespace vesnor::platform
