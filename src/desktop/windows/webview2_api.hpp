/*
 * Gives C++ types to the binary interfaces of the WebView2 runtime, so its objects can be called
 * without its SDK header. Control starts at the loader function typed at the end, whose completed
 * handler receives an environment; the environment creates a controller for a parent window, again
 * through a handler, and the controller hands out the view. The view takes navigation, scripts and
 * event handlers, while its settings object switches features. Both creation steps answer later,
 * through the creating thread's message loop. Newer abilities sit on derived interfaces, obtained
 * by QueryInterface with the iid they carry, which an older runtime may refuse.
 */
#pragma once
// The WebView2 COM interfaces the web window uses, declared from Microsoft's
// published interface reference: each interface lists every method slot in
// its binary order up to the last one called here, and carries its
// interface identifier. Parameters of slots this program never calls are
// typed loosely (IUnknown*, int) where the exact type would drag in more
// declarations; the slot order is what the binary layout depends on.
//
// The runtime is reached only through WebView2Loader.dll, bound at run time
// (webview2_loader.hpp), so nothing here is linked.

#include <windows.h>
#include <unknwn.h>

#include <cstdint>

namespace vesnor::desktop::wv2 {

// Names one registration: an add_ method fills it in, and the matching remove_ method takes it
// back by value. It must remain exactly one 64-bit integer, because it crosses the binary
// boundary.
struct EventRegistrationToken {
    std::int64_t value;
};

// Four bytes with alpha first, passed by value, so neither the order nor the size may change.
// Opaque red is {255, 255, 0, 0}; {0, 0, 0, 0} is fully transparent.
struct Color {
    BYTE a, r, g, b;
};

// The fixed int underlying type gives these enums the 32-bit size the runtime expects for them as
// arguments and as out-parameters.
enum MoveFocusReason : int { kMoveFocusProgrammatic = 0 };
// Low asks the runtime to give memory back while the page goes on running, which suits a view in
// the background; normal lifts the request.
enum MemoryUsageTargetLevel : int { kMemoryNormal = 0, kMemoryLow = 1 };
// The API defines further kinds above these, such as failures of GPU or utility processes, so code
// that switches on the value needs a default branch.
enum ProcessFailedKind : int {
    // The whole browser process is gone, and the views it served with it: recovery means creating
    // them again. After a render process exit, by contrast, the view still exists and can be
    // reloaded.
    kBrowserProcessExited = 0,
    kRenderProcessExited = 1,
    // The process is still alive here but has stopped responding, so it may yet recover by itself.
    kRenderProcessUnresponsive = 2,
};
// Says why a process failed, where ProcessFailedKind says which one. Values beyond this list are
// possible here as well.
enum ProcessFailedReason : int {
    kReasonUnexpected = 0,
    kReasonUnresponsive = 1,
    kReasonTerminated = 2,
    kReasonCrashed = 3,
    kReasonLaunchFailed = 4,
    kReasonOutOfMemory = 5,
};

// Declared ahead because the handler templates and their aliases use pointers to these types
// before the definitions further down.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

// ---------------------------------------------------------------- handlers
// Every handler is one Invoke after IUnknown; this program implements them.
// The two shapes of Invoke, each handler a distinct type by its identifier.

// An asynchronous call's answer: its failure code and its result.
template <class Result, const IID& Iid>
struct CompletedHandler : IUnknown {
    // A static member takes no slot in the method table and no space in the object. Handlers and
    // interfaces both call it iid, so generic code can write T::iid for either.
    static constexpr const IID& iid = Iid;
    // Check error before using result. An interface passed in belongs to the caller for the length
    // of the call, so an implementer that keeps it must AddRef it; a string has to be copied.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, Result result) = 0;
};

// An event of the view, with its arguments.
template <class Args, const IID& Iid>
struct EventHandler : IUnknown {
    static constexpr const IID& iid = Iid;
    // Both pointers are lent for the duration of the call. The STDMETHODCALLTYPE convention has to
    // match the runtime's, or on 32-bit x86 the stack would be left wrong after the call.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, Args* args) = 0;
};

// inline gives the constant one address across the program. Its address is part of the handler
// type it parameterises, so with internal linkage each source file would get a different type
// under the same alias.
inline constexpr IID kEnvironmentCompletedIid{0x4e8a3389, 0xc9d8, 0x4bd2,
                                     {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// The implementing object's QueryInterface should answer to this identifier and to IUnknown's.
inline constexpr IID kControllerCompletedIid{0x6c4819f3, 0xc9b7, 0x4260,
                                     {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
// This handler and the next both have LPCWSTR results; the identifier alone keeps their
// CompletedHandler types apart.
inline constexpr IID kScriptAddedIid{0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
inline constexpr IID kScriptRunIid{0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};

using ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler =
    CompletedHandler<ICoreWebView2Environment*, kEnvironmentCompletedIid>;
using ICoreWebView2CreateCoreWebView2ControllerCompletedHandler =
    CompletedHandler<ICoreWebView2Controller*, kControllerCompletedIid>;
// The result is the id of the script added.
using ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler = CompletedHandler<LPCWSTR, kScriptAddedIid>;
// The result is the script's value as JSON.
using ICoreWebView2ExecuteScriptCompletedHandler = CompletedHandler<LPCWSTR, kScriptRunIid>;

// ---------------------------------------------------------------- event arguments

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    // The string is allocated for the caller, who frees it with CoTaskMemFree. The same holds for
    // the other LPWSTR out-parameters in this header.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    // BOOL is a 32-bit int, not a C++ bool: the callee writes four bytes, so a one-byte variable
    // behind this pointer would be overrun.
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
    // A server redirect raises the event again, with the new address and the same navigation id.
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown** headers) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
    // TRUE stops the navigation. It has to be set while the event is being handled, unlike the
    // answers that arrive later through completed handlers.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    // The same id comes back in the completed event, which lets a handler pair a start with its
    // end when navigations overlap.
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigation_id) = 0;
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    // FALSE also covers a navigation that was cancelled, so failure here does not by itself mean
    // that the network failed.
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
    // Typed as int in place of the API's enum, which has the same size. It explains the failure
    // when get_IsSuccess gives FALSE.
    virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigation_id) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    // The address of the document that posted the message, by which a receiver can tell its own
    // page from another.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
    // Succeeds only if the page posted a string; for an object or a number it returns an error,
    // and get_WebMessageAsJson is the way to read it. A posted string "hi" arrives here as hi, but
    // through the JSON getter with its quotes.
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    // Supplies a view of the program's own to host the requested content, in place of a window
    // made by the runtime.
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* new_window) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** new_window) = 0;
    // TRUE with no new window supplied means no popup opens. Left FALSE, the runtime opens a
    // window of its own.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    // The base arguments carry just the kind; the reason needs the derived interface below.
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) = 0;
};

// Obtained by QueryInterface on the event's arguments. A runtime that predates it refuses, so the
// reason has to be treated as optional.
struct ICoreWebView2ProcessFailedEventArgs2 : ICoreWebView2ProcessFailedEventArgs {
    static constexpr IID iid{0x4dab9422, 0x46fa, 0x4c3e, {0xa5, 0xd2, 0x41, 0xd2, 0x07, 0x1d, 0x36, 0x80}};
    virtual HRESULT STDMETHODCALLTYPE get_Reason(ProcessFailedReason* reason) = 0;
};

struct ICoreWebView2DownloadStartingEventArgs : IUnknown {
    // Returned with a reference the caller must release, as usual for COM interface
    // out-parameters.
    virtual HRESULT STDMETHODCALLTYPE get_DownloadOperation(IUnknown** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
    // TRUE cancels the download. IUnknown fills slots 0 to 2, so this third method is slot 5;
    // dropping either getter above would send the call to the wrong function.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

// ---------------------------------------------------------------- event handlers

inline constexpr IID kNavigationStartingIid{0x9adbe429, 0xf36d, 0x432b,
                                     {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
// The view's add_FrameNavigationCompleted takes this same handler type, so one implementation can
// serve both the main page and its frames.
inline constexpr IID kNavigationCompletedIid{0xd33a35bf, 0x1c49, 0x4f98,
                                     {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
// The runtime compares identifiers whole, so a single wrong digit makes it a different interface.
inline constexpr IID kWebMessageReceivedIid{0x57213f19, 0x00e6, 0x49fa,
                                     {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr IID kNewWindowRequestedIid{0xd4c185fe, 0xc81c, 0x4989,
                                     {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr IID kProcessFailedIid{0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
inline constexpr IID kDownloadStartingIid{0xefedc989, 0xc396, 0x41ca, {0x83, 0xf7, 0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24}};

using ICoreWebView2NavigationStartingEventHandler =
    EventHandler<ICoreWebView2NavigationStartingEventArgs, kNavigationStartingIid>;
using ICoreWebView2NavigationCompletedEventHandler =
    EventHandler<ICoreWebView2NavigationCompletedEventArgs, kNavigationCompletedIid>;
using ICoreWebView2WebMessageReceivedEventHandler =
    EventHandler<ICoreWebView2WebMessageReceivedEventArgs, kWebMessageReceivedIid>;
using ICoreWebView2NewWindowRequestedEventHandler =
    EventHandler<ICoreWebView2NewWindowRequestedEventArgs, kNewWindowRequestedIid>;
using ICoreWebView2ProcessFailedEventHandler = EventHandler<ICoreWebView2ProcessFailedEventArgs, kProcessFailedIid>;
using ICoreWebView2DownloadStartingEventHandler =
    EventHandler<ICoreWebView2DownloadStartingEventArgs, kDownloadStartingIid>;

// ---------------------------------------------------------------- settings

struct ICoreWebView2Settings : IUnknown {
    // Slots run from 3 for the first getter to 18 for the last setter: sixteen methods after the
    // three of IUnknown.
    static constexpr IID iid{0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
    virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* enabled) = 0;
    // Applies to later navigations, not to the page already loaded. Scripts the host runs through
    // ExecuteScript still work when this is off.
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* enabled) = 0;
    // Governs messages in both directions between page and host. With it off, a page's postMessage
    // does not reach the WebMessageReceived handler.
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* enabled) = 0;
    // Off suppresses the built-in boxes for alert, confirm and prompt; the ScriptDialogOpening
    // event can then handle them.
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;
    // Covers the browser's own context menu; a menu that the page draws for itself is not
    // affected.
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* allowed) = 0;
    // Decides whether a page can reach objects added with AddHostObjectToScript. It is separate
    // from web messages, which have their own switch.
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* enabled) = 0;
    // Concerns zooming by the user, such as Ctrl with the wheel. The host can still set a factor
    // through the controller.
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
};

// ---------------------------------------------------------------- the view

struct ICoreWebView2 : IUnknown {
    // This interface has 58 methods, so its slots run from 3 to 60 and ICoreWebView2_2 begins at
    // 61. A method added or lost here would shift the slots of the whole chain that derives from
    // it.
    static constexpr IID iid{0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    // Success means that the navigation was accepted, not that the page loaded; the outcome comes
    // with the NavigationCompleted event.
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    // Takes the page itself instead of an address. The runtime limits html to 2 MB, and a page
    // loaded this way has no folder or site of its own for relative links to resolve against.
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
    // Registration makes the view hold a reference to the handler until it is removed or the view
    // goes away. A handler that in turn owns the view would form a cycle.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                              EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
    // Raised for frames inside the page. A rule enforced in NavigationStarting alone does not see
    // these navigations.
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                                  EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
    // The handler's type names the base arguments, so code that wants the reason has to query them
    // for the second version.
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                        EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
    // The script runs in documents created afterwards, ahead of the page's own scripts, and not in
    // the one already showing. Registration is asynchronous: a navigation that depends on the
    // script should wait for the handler.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    // Takes the id delivered to the completed handler, so that id must be copied there if the
    // script is to be removed later.
    virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
    // Runs in the current document and answers later. A script 1 + 1 yields the text 2, a string
    // result keeps its JSON quotes, and undefined comes back as null.
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                                    ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE CapturePreview(int format, IStream* image, IUnknown* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    // json must be valid JSON text; the page receives the parsed value. PostWebMessageAsString
    // delivers the text unparsed.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
    // Should be registered before the first navigation, since a message posted while nobody
    // listens is not kept for later.
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR parameters_as_json,
                                                                 IUnknown* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) = 0;
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR event_name, IUnknown** receiver) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // Covers window.open and links that ask for a new window. Without a handler the runtime opens
    // its own popup.
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(IUnknown* handler,
                                                                           EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) = 0;
};

// Has no iid because it serves as a link in the chain: its seven methods occupy slots 61 to 67,
// which places the ones in later versions correctly.
struct ICoreWebView2_2 : ICoreWebView2 {
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(IUnknown* handler,
                                                                      EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(IUnknown* request) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CookieManager(IUnknown** manager) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) = 0;
};

struct ICoreWebView2_3 : ICoreWebView2_2 {
    // The controller must have been made invisible first, or the call fails. Suspension is a
    // request, and the handler learns whether it took effect.
    virtual HRESULT STDMETHODCALLTYPE TrySuspend(IUnknown* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* suspended) = 0;
    // Serves files from a local folder under an invented host name, giving them an ordinary web
    // origin.
    virtual HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR host_name, LPCWSTR folder_path,
                                                                        int access_kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR host_name) = 0;
};

// Downloads (add_DownloadStarting) arrived with this version.
struct ICoreWebView2_4 : ICoreWebView2_3 {
    // Query the view with this before registering for downloads; a refusal means that the runtime
    // has no such event.
    static constexpr IID iid{0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
    virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) = 0;
    // Slot 75. It is reached by counting 58, 7 and 5 inherited methods after IUnknown's three,
    // then two methods here.
    virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) = 0;
};

// From here to ICoreWebView2_18 the interfaces carry no iid and exist to place the slots of
// ICoreWebView2_19. Cutting one out would misdirect the memory calls even though the code would
// still compile.
struct ICoreWebView2_5 : ICoreWebView2_4 {
    virtual HRESULT STDMETHODCALLTYPE add_ClientCertificateRequested(IUnknown* handler,
                                                                     EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ClientCertificateRequested(EventRegistrationToken token) = 0;
};

struct ICoreWebView2_6 : ICoreWebView2_5 {
    virtual HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() = 0;
};

struct ICoreWebView2_7 : ICoreWebView2_6 {
    virtual HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR result_file_path, IUnknown* print_settings,
                                                 IUnknown* handler) = 0;
};

// Seven methods, slots 81 to 87.
struct ICoreWebView2_8 : ICoreWebView2_7 {
    virtual HRESULT STDMETHODCALLTYPE add_IsMutedChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_IsMutedChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsMuted(BOOL* muted) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsMuted(BOOL muted) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_IsDocumentPlayingAudioChanged(IUnknown* handler,
                                                                        EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_IsDocumentPlayingAudioChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio(BOOL* playing) = 0;
};

struct ICoreWebView2_9 : ICoreWebView2_8 {
    virtual HRESULT STDMETHODCALLTYPE add_IsDefaultDownloadDialogOpenChanged(IUnknown* handler,
                                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_IsDefaultDownloadDialogOpenChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsDefaultDownloadDialogOpen(BOOL* open) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDefaultDownloadDialog() = 0;
    virtual HRESULT STDMETHODCALLTYPE CloseDefaultDownloadDialog() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogCornerAlignment(int* alignment) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogCornerAlignment(int alignment) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogMargin(POINT* margin) = 0;
    // POINT is passed by value, so this parameter keeps its exact type; a loose pointer or int
    // would change how the argument travels.
    virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogMargin(POINT margin) = 0;
};

struct ICoreWebView2_10 : ICoreWebView2_9 {
    virtual HRESULT STDMETHODCALLTYPE add_BasicAuthenticationRequested(IUnknown* handler,
                                                                       EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_BasicAuthenticationRequested(EventRegistrationToken token) = 0;
};

struct ICoreWebView2_11 : ICoreWebView2_10 {
    // Differs from CallDevToolsProtocolMethod by the leading session id, and gets a name of its
    // own: MSVC may reorder overloaded virtual methods in the table.
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethodForSession(LPCWSTR session_id, LPCWSTR method,
                                                                           LPCWSTR parameters_as_json,
                                                                           IUnknown* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken token) = 0;
};

struct ICoreWebView2_12 : ICoreWebView2_11 {
    virtual HRESULT STDMETHODCALLTYPE add_StatusBarTextChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_StatusBarTextChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_StatusBarText(LPWSTR* text) = 0;
};

struct ICoreWebView2_13 : ICoreWebView2_12 {
    virtual HRESULT STDMETHODCALLTYPE get_Profile(IUnknown** profile) = 0;
};

// Slots 106 to 108.
struct ICoreWebView2_14 : ICoreWebView2_13 {
    virtual HRESULT STDMETHODCALLTYPE add_ServerCertificateErrorDetected(IUnknown* handler,
                                                                         EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ServerCertificateErrorDetected(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearServerCertificateErrorActions(IUnknown* handler) = 0;
};

struct ICoreWebView2_15 : ICoreWebView2_14 {
    virtual HRESULT STDMETHODCALLTYPE add_FaviconChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FaviconChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FaviconUri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFavicon(int format, IUnknown* handler) = 0;
};

struct ICoreWebView2_16 : ICoreWebView2_15 {
    virtual HRESULT STDMETHODCALLTYPE Print(IUnknown* print_settings, IUnknown* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowPrintUI(int dialog_kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE PrintToPdfStream(IUnknown* print_settings, IUnknown* handler) = 0;
};

struct ICoreWebView2_17 : ICoreWebView2_16 {
    virtual HRESULT STDMETHODCALLTYPE PostSharedBufferToScript(IUnknown* shared_buffer, int access,
                                                               LPCWSTR additional_data_as_json) = 0;
};

struct ICoreWebView2_18 : ICoreWebView2_17 {
    virtual HRESULT STDMETHODCALLTYPE add_LaunchingExternalUriScheme(IUnknown* handler,
                                                                     EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_LaunchingExternalUriScheme(EventRegistrationToken token) = 0;
};

// The memory-usage target arrived with this version.
struct ICoreWebView2_19 : ICoreWebView2_18 {
    // One query with this gives access to the whole chain below it, since inheritance keeps the
    // earlier methods at the same slots.
    static constexpr IID iid{0x6921f954, 0x79b0, 0x437f, {0xa9, 0x97, 0xc8, 0x58, 0x11, 0x89, 0x7c, 0x68}};
    virtual HRESULT STDMETHODCALLTYPE get_MemoryUsageTargetLevel(MemoryUsageTargetLevel* level) = 0;
    // Slot 120, the last in the chain. The level stays until it is set again, so a view that was
    // put on low has to be returned to normal.
    virtual HRESULT STDMETHODCALLTYPE put_MemoryUsageTargetLevel(MemoryUsageTargetLevel level) = 0;
};

// ---------------------------------------------------------------- controller, environment

struct ICoreWebView2Controller : IUnknown {
    static constexpr IID iid{0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
    // Independent of the parent window's visibility: hiding or minimising the parent does not
    // change it, so the host has to.
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    // Relative to the parent's client area and not adjusted when the parent is resized. For an 800
    // by 600 client area that the view should fill, pass {0, 0, 800, 600}.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
    // Changes both in one step, which avoids a layout at the new size with the old zoom.
    virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) = 0;
    // Moves keyboard focus into the page. Focus on the parent window alone does not let the page
    // receive keys.
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
    // To be called when the parent moves, because the runtime places some of its popups in screen
    // coordinates and does not follow the move by itself.
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Shuts the view down without waiting for the last reference to go. Calls on the view
    // afterwards fail, so event sources should be finished with first.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // Slot 25. The view is returned with its own reference, but it stops working once the
    // controller is closed, so keep both.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;
};

// The default background colour (transparency) arrived with this version.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    // Queried from the controller, not from the view. The controller's numbering is separate from
    // the view's.
    static constexpr IID iid{0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
    virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* colour) = 0;
    // Slot 27. Shows where the page paints no background of its own. The runtime accepts alpha 0
    // or 255 and refuses values in between, so a colour of {128, 0, 0, 0} fails.
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color colour) = 0;
};

// Stands for one browser setup with its user data folder; controllers made from it share that
// browser process.
struct ICoreWebView2Environment : IUnknown {
    static constexpr IID iid{0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
    // Returns before the controller exists. The handler is called through the message loop of this
    // thread, so a caller that waits must keep dispatching messages, or the answer does not
    // arrive.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};

// ---------------------------------------------------------------- loader exports

using CreateEnvironmentWithOptionsFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_executable_folder, PCWSTR user_data_folder, IUnknown* environment_options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using GetAvailableBrowserVersionStringFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_executable_folder,
                                                                    LPWSTR* version_info);

}  // namespace vesnor::desktop::wv2
