/*
 * Holds the state behind a simulated WebView2 view: the settings, a list of handlers for each
 * event, and the view that ties them to a page. The host comes in through the COM methods, and the
 * Page methods play the web content, the browser process and the user. Both change the same page
 * fields, mostly in work queued by later(), and answer through the handler lists. There is no lock
 * anywhere, so all calls belong on one thread, as with a real WebView2. After close() the view
 * refuses most calls and raises no more events.
 */
#pragma once
// The stand-in's view (ICoreWebView2 up to ICoreWebView2_19) and its
// settings. Its page is what it was last given: the HTML text, whether the
// page has `window.ipc` (put in by a script added for every document), and
// the scripts run in it.

#include <string>
#include <vector>

#include "standin.hpp"

namespace standin {

// Eight switches in one array. View asks scripts() and web_messages() each time it runs a script
// or delivers a message, so a change works at once, without a new navigation.
class Settings final : public Object<ICoreWebView2Settings> {
public:
    Settings() : Object(next_name("settings")) {}
    // While this is false, run_in_page() leaves a script alone: it neither gives the page
    // window.ipc nor posts anything.
    bool scripts() const { return values_[kScript]; }
    // Asked at delivery, so a message already queued is dropped if the host has switched this off
    // by then.
    bool web_messages() const { return values_[kWebMessage]; }

#define STANDIN_SETTING(property, slot)                                                                 \
    HRESULT STDMETHODCALLTYPE get_##property(BOOL* value) override { return *value = values_[slot], S_OK; } \
    HRESULT STDMETHODCALLTYPE put_##property(BOOL value) override {                                      \
        record(name() + " put_" #property " " + std::to_string(value));                                 \
        values_[slot] = value != FALSE;                                                                   \
        return S_OK;                                                                                      \
    }
    // Each line makes a getter and a setter for one slot. The setter logs the number it was given
    // but stores only true or false: after a put of 5 the log says 5 and the getter gives 1. Only
    // the first two change how the view behaves; the others are just kept and logged.
    STANDIN_SETTING(IsScriptEnabled, kScript)
    STANDIN_SETTING(IsWebMessageEnabled, kWebMessage)
    STANDIN_SETTING(AreDefaultScriptDialogsEnabled, kScriptDialogs)
    STANDIN_SETTING(IsStatusBarEnabled, kStatusBar)
    STANDIN_SETTING(AreDevToolsEnabled, kDevTools)
    STANDIN_SETTING(AreDefaultContextMenusEnabled, kContextMenus)
    STANDIN_SETTING(AreHostObjectsAllowed, kHostObjects)
    STANDIN_SETTING(IsZoomControlEnabled, kZoom)
#undef STANDIN_SETTING

private:
    // kSlots stays last, as its value is the number of switches and sizes the array. A new switch
    // goes before it.
    enum Slot {
        kScript, kWebMessage, kScriptDialogs, kStatusBar, kDevTools, kContextMenus, kHostObjects, kZoom, kSlots
    };
    // A new slot needs its own `true` here; a slot left out of the list would start as false.
    bool values_[kSlots] = {true, true, true, true, true, true, true, true};  // a runtime's defaults
};

// The handlers of one event, each under its token.
template <class Handler>
class Handlers {
public:
    // Handlers are kept in the order they came. The same handler added twice gets two tokens and
    // is called twice, and each token takes off one of the two.
    void add(Handler* handler, EventRegistrationToken* token) {
        token->value = ++last_token_;
        list_.push_back({token->value, Held<Handler>(handler)});
    }
    // A token that is unknown or already removed matches no entry and changes nothing. Called from
    // inside a handler, it works from the next raise() on.
    void remove(EventRegistrationToken token) {
        std::erase_if(list_, [&](const auto& entry) { return entry.first == token.value; });
    }
    // The token counter goes on from where it was, so a token handed out before cannot come to
    // mean a later handler.
    void clear() { list_.clear(); }
    // Each handler in turn, held for the call: one may close the view.
    template <class Args>
    void raise(ICoreWebView2* sender, Args* args) {
        // A handler may add, remove or clear while it runs, which would upset a loop over list_
        // itself. The copy fixes who is called: one added now waits for the next event, and one
        // removed now is still called this time.
        std::vector<Held<Handler>> now;
        for (const auto& entry : list_) now.push_back(entry.second);
        // What a handler returns is not looked at, so one that fails does not keep the next from
        // being called.
        for (const auto& handler : now) handler.get()->Invoke(sender, args);
    }

private:
    std::vector<std::pair<std::int64_t, Held<Handler>>> list_;
    // Raised before use: the first token is 1, and 0 is never given out, so a token the host left
    // at zero removes nothing.
    std::int64_t last_token_ = 0;
};

// One object with two faces: the host holds it as a counted COM object, while Page drives it from
// the other side. What Page asks for runs through the same queue and the same events as the host's
// own calls, closes_window() excepted.
class View final : public Object<ICoreWebView2_19>, public Page {
public:
    explicit View(HWND parent);

    // What the controller tells its view.
    void close();
    // Once true it stays true; a closed view is not opened again.
    bool closed() const { return closed_; }
    // In the view only reports_window() reads this, to compare it with the parent's client area.
    // No window is moved by setting it.
    RECT bounds{};
    // False until someone sets it, so a view that was never shown is reported as not visible.
    bool visible = false;

    // ICoreWebView2
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
    // Gives the address of the last navigation that was not cancelled, and "about:blank" before
    // the first.
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
    // The macro takes the name and the parameter types alone. A method that gets a behaviour here
    // leaves the macro and is declared like its neighbours, with its body in view.cpp.
    STANDIN_UNUSED(Navigate, LPCWSTR)
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
    // Raised before the page changes. It is the one point where the host can stop a navigation,
    // and the old page stays whole if it does.
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override;
    STANDIN_UNUSED(add_ContentLoading, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_ContentLoading, EventRegistrationToken)
    STANDIN_UNUSED(add_SourceChanged, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_SourceChanged, EventRegistrationToken)
    STANDIN_UNUSED(add_HistoryChanged, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_HistoryChanged, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                      EventRegistrationToken* token) override;
    // The event itself comes for each navigation that runs, cancelled ones included, after the
    // scripts added for every document have run.
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override;
    STANDIN_UNUSED(add_FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_FrameNavigationStarting, EventRegistrationToken)
    STANDIN_UNUSED(add_FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*,
                   EventRegistrationToken*)
    STANDIN_UNUSED(remove_FrameNavigationCompleted, EventRegistrationToken)
    STANDIN_UNUSED(add_ScriptDialogOpening, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_ScriptDialogOpening, EventRegistrationToken)
    STANDIN_UNUSED(add_PermissionRequested, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_PermissionRequested, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override;
    // The event is raised with the page already emptied and, for a browser process, with the view
    // already refusing calls.
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    STANDIN_UNUSED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    STANDIN_UNUSED(CapturePreview, int, IStream*, IUnknown*)
    STANDIN_UNUSED(Reload)
    STANDIN_UNUSED(PostWebMessageAsJson, LPCWSTR)
    STANDIN_UNUSED(PostWebMessageAsString, LPCWSTR)
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    // The event is raised only for a page that has window.ipc, and only while web messages are on;
    // a post dropped for either reason is still logged.
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;
    STANDIN_UNUSED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, IUnknown*)
    STANDIN_UNUSED(get_BrowserProcessId, UINT32*)
    STANDIN_UNUSED(get_CanGoBack, BOOL*)
    STANDIN_UNUSED(get_CanGoForward, BOOL*)
    STANDIN_UNUSED(GoBack)
    STANDIN_UNUSED(GoForward)
    STANDIN_UNUSED(GetDevToolsProtocolEventReceiver, LPCWSTR, IUnknown**)
    STANDIN_UNUSED(Stop)
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    // The event opens no window and leaves the page as it is, whatever the handler answers.
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override;
    STANDIN_UNUSED(add_DocumentTitleChanged, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_DocumentTitleChanged, EventRegistrationToken)
    STANDIN_UNUSED(get_DocumentTitle, LPWSTR*)
    STANDIN_UNUSED(AddHostObjectToScript, LPCWSTR, VARIANT*)
    STANDIN_UNUSED(RemoveHostObjectFromScript, LPCWSTR)
    STANDIN_UNUSED(OpenDevToolsWindow)
    STANDIN_UNUSED(add_ContainsFullScreenElementChanged, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
    STANDIN_UNUSED(get_ContainsFullScreenElement, BOOL*)
    STANDIN_UNUSED(add_WebResourceRequested, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_WebResourceRequested, EventRegistrationToken)
    STANDIN_UNUSED(AddWebResourceRequestedFilter, LPCWSTR, int)
    STANDIN_UNUSED(RemoveWebResourceRequestedFilter, LPCWSTR, int)
    STANDIN_UNUSED(add_WindowCloseRequested, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_WindowCloseRequested, EventRegistrationToken)
    // ICoreWebView2_2
    STANDIN_UNUSED(add_WebResourceResponseReceived, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_WebResourceResponseReceived, EventRegistrationToken)
    STANDIN_UNUSED(NavigateWithWebResourceRequest, IUnknown*)
    STANDIN_UNUSED(add_DOMContentLoaded, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_DOMContentLoaded, EventRegistrationToken)
    STANDIN_UNUSED(get_CookieManager, IUnknown**)
    STANDIN_UNUSED(get_Environment, ICoreWebView2Environment**)
    // ICoreWebView2_3
    STANDIN_UNUSED(TrySuspend, IUnknown*)
    STANDIN_UNUSED(Resume)
    STANDIN_UNUSED(get_IsSuspended, BOOL*)
    STANDIN_UNUSED(SetVirtualHostNameToFolderMapping, LPCWSTR, LPCWSTR, int)
    STANDIN_UNUSED(ClearVirtualHostNameToFolderMapping, LPCWSTR)
    // ICoreWebView2_4
    STANDIN_UNUSED(add_FrameCreated, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_FrameCreated, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override;
    // A host reaches this pair through ICoreWebView2_4, which find() can withhold.
    HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override;
    // ICoreWebView2_5
    STANDIN_UNUSED(add_ClientCertificateRequested, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_ClientCertificateRequested, EventRegistrationToken)
    // ICoreWebView2_6
    STANDIN_UNUSED(OpenTaskManagerWindow)
    // ICoreWebView2_7
    STANDIN_UNUSED(PrintToPdf, LPCWSTR, IUnknown*, IUnknown*)
    // ICoreWebView2_8
    STANDIN_UNUSED(add_IsMutedChanged, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_IsMutedChanged, EventRegistrationToken)
    STANDIN_UNUSED(get_IsMuted, BOOL*)
    STANDIN_UNUSED(put_IsMuted, BOOL)
    STANDIN_UNUSED(add_IsDocumentPlayingAudioChanged, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_IsDocumentPlayingAudioChanged, EventRegistrationToken)
    STANDIN_UNUSED(get_IsDocumentPlayingAudio, BOOL*)
    // ICoreWebView2_9
    STANDIN_UNUSED(add_IsDefaultDownloadDialogOpenChanged, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_IsDefaultDownloadDialogOpenChanged, EventRegistrationToken)
    STANDIN_UNUSED(get_IsDefaultDownloadDialogOpen, BOOL*)
    STANDIN_UNUSED(OpenDefaultDownloadDialog)
    STANDIN_UNUSED(CloseDefaultDownloadDialog)
    STANDIN_UNUSED(get_DefaultDownloadDialogCornerAlignment, int*)
    STANDIN_UNUSED(put_DefaultDownloadDialogCornerAlignment, int)
    STANDIN_UNUSED(get_DefaultDownloadDialogMargin, POINT*)
    STANDIN_UNUSED(put_DefaultDownloadDialogMargin, POINT)
    // ICoreWebView2_10
    STANDIN_UNUSED(add_BasicAuthenticationRequested, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_BasicAuthenticationRequested, EventRegistrationToken)
    // ICoreWebView2_11
    STANDIN_UNUSED(CallDevToolsProtocolMethodForSession, LPCWSTR, LPCWSTR, LPCWSTR, IUnknown*)
    STANDIN_UNUSED(add_ContextMenuRequested, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_ContextMenuRequested, EventRegistrationToken)
    // ICoreWebView2_12
    STANDIN_UNUSED(add_StatusBarTextChanged, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_StatusBarTextChanged, EventRegistrationToken)
    STANDIN_UNUSED(get_StatusBarText, LPWSTR*)
    // ICoreWebView2_13
    STANDIN_UNUSED(get_Profile, IUnknown**)
    // ICoreWebView2_14
    STANDIN_UNUSED(add_ServerCertificateErrorDetected, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_ServerCertificateErrorDetected, EventRegistrationToken)
    STANDIN_UNUSED(ClearServerCertificateErrorActions, IUnknown*)
    // ICoreWebView2_15
    STANDIN_UNUSED(add_FaviconChanged, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_FaviconChanged, EventRegistrationToken)
    STANDIN_UNUSED(get_FaviconUri, LPWSTR*)
    STANDIN_UNUSED(GetFavicon, int, IUnknown*)
    // ICoreWebView2_16
    STANDIN_UNUSED(Print, IUnknown*, IUnknown*)
    STANDIN_UNUSED(ShowPrintUI, int)
    STANDIN_UNUSED(PrintToPdfStream, IUnknown*, IUnknown*)
    // ICoreWebView2_17
    STANDIN_UNUSED(PostSharedBufferToScript, IUnknown*, int, LPCWSTR)
    // ICoreWebView2_18
    STANDIN_UNUSED(add_LaunchingExternalUriScheme, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_LaunchingExternalUriScheme, EventRegistrationToken)
    // ICoreWebView2_19
    HRESULT STDMETHODCALLTYPE get_MemoryUsageTargetLevel(MemoryUsageTargetLevel* level) override;
    // The level is stored for the getter and logged; nothing else in the view depends on it.
    HRESULT STDMETHODCALLTYPE put_MemoryUsageTargetLevel(MemoryUsageTargetLevel level) override;

    // Page
    void page_posts(const std::string& text) override;
    // Queued like the others, so the view still takes calls until the work has run.
    void process_fails(ProcessFailedKind kind, ProcessFailedReason reason) override;
    void asks_for_new_window(const std::string& uri) override;
    void starts_download() override;
    void navigates(const std::string& uri) override;
    // Does not go through later(): the close message is posted at once, even for a closed view.
    void closes_window() override;
    void reports_window() override;

private:
    // Looks up the interfaces the view adds and leaves the rest to the base class. Each answer is
    // cast to the interface asked for before it becomes a void*, since the caller uses it as
    // exactly that type.
    void* find(REFIID iid) override;
    // Refuses a call once the view is closed or its browser process is gone.
    HRESULT usable(const char* method) const;
    // Runs `work` later, while this view lives and is open.
    void later(std::function<void(View&)> work);
    // Shared by the host's NavigateToString() and the page's own navigates(), so both are numbered
    // in one series and can be cancelled alike.
    void begin_navigation(const std::string& uri, const std::string& html);
    void record_navigation(UINT64 id, const std::string& uri, bool cancelled);
    // Called only from work that later() runs. The messages it finds are queued again, not raised
    // on the spot.
    void run_in_page(const std::string& script);

    // Belongs to the host; the view asks it for its size and posts to it but does not destroy it.
    HWND parent_;
    // Shared with the host through get_Settings(), so the object can outlive the view.
    Ref<Settings> settings_;
    bool closed_ = false;
    // Never cleared: a host needs a new view after its browser process has gone. Unlike closed_,
    // it does not stop work that is already queued.
    bool browser_gone_ = false;
    MemoryUsageTargetLevel memory_level_ = kMemoryNormal;

    // The page.
    std::string uri_ = "about:blank";
    std::string html_;
    // Belongs to the current document: a new one starts with false, a lost process sets it back,
    // and a script that defines window.ipc makes it true.
    bool has_ipc_ = false;
    // Run in this order in each new document. An entry's place, counted from 1, is the number in
    // the id its host was given.
    std::vector<std::string> document_scripts_;
    // The last number given out. The starting and the completed event of one navigation carry the
    // same one.
    UINT64 last_navigation_ = 0;

    // Each list counts its own tokens, so the first handler of every event gets 1. A token
    // therefore means something only to the remove_ method of the event it came from.
    Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
    Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
    // close() empties the lists one by one, so a list added here needs its line there, or its
    // handlers stay referenced after the view is closed.
    Handlers<ICoreWebView2DownloadStartingEventHandler> download_starting_;
};

}  // namespace standin
