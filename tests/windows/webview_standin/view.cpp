/*
 * Plays a WebView2 view without a browser. A host's calls pass usable(), are logged with record()
 * and then read or change a small page state. Whatever a real view does in the background
 * (navigation, script runs, messages, process failures) is queued through later() and raises its
 * event from there, so an S_OK from such a call only means that the work was taken. Calls from the
 * host and from the Page side meet in the same queue, and close() makes the work still waiting in
 * later() fall away.
 */
#include "view.hpp"

#include "event_args.hpp"

namespace standin {

namespace {

// Scripts are logged whole up to this size; a page's boot call carries
// pictures and is cut.
constexpr std::size_t kLoggedScript = 4000;

// A script of 4001 bytes is logged as its first 4000 and then "... (4001 bytes)", so the log still
// tells the true size.
std::string logged_script(const std::string& script) {
    if (script.size() <= kLoggedScript) return script;
    return script.substr(0, kLoggedScript) + "... (" + std::to_string(script.size()) + " bytes)";
}

// Only the plain lower-case tags are found. In "<title>Hi</title>" the tags stand at 0 and 9, and
// 9 - 0 - 7 leaves the 2 characters after the 7 of the opening tag.
std::string title_of(const std::string& html) {
    auto open = html.find("<title>");
    auto close = html.find("</title>");
    if (open == std::string::npos || close == std::string::npos || close < open) return "";
    return html.substr(open + 7, close - open - 7);
}

// The texts a script hands to window.ipc.postMessage('...'), in order: all
// the script language the stand-in runs.
std::vector<std::string> ipc_posts(const std::string& script) {
    // The opening quote belongs to the search text, so the message starts right behind a match,
    // and a call with double quotes or a variable is not found.
    static const std::string call = "window.ipc.postMessage('";
    std::vector<std::string> posts;
    for (auto at = script.find(call); at != std::string::npos; at = script.find(call, at)) {
        std::string text;
        std::size_t i = at + call.size();
        // Ends at the first quote without a backslash before it, or at the end of the script; a
        // text that is never closed is still posted.
        for (; i < script.size() && script[i] != '\''; ++i) {
            // The backslash is dropped and the character after it kept as it is: it\'s gives it's,
            // and \n gives the letter n.
            if (script[i] == '\\' && i + 1 < script.size()) ++i;
            text += script[i];
        }
        posts.push_back(text);
        // The search goes on behind the text just read, so a message that itself holds such a call
        // is not read as a second one.
        at = i;
    }
    return posts;
}

std::string flag(bool value) { return value ? "1" : "0"; }

// Gives back the reference that came with `new` when the scope ends. Until then the event's
// arguments can be read after the handlers have returned, which is how cancelled() and handled()
// are asked. It must not be copied, as each copy would call Release.
template <class Args>
struct Raised {
    Args* args;
    ~Raised() { args->Release(); }
};

}  // namespace

// The settings object is made with the view and stays the same one for its whole life.
View::View(HWND parent) : Object(next_name("view")), parent_(parent), settings_(Ref<Settings>::adopt(new Settings())) {}

void* View::find(REFIID iid) {
    if (IsEqualIID(iid, ICoreWebView2::iid)) return static_cast<ICoreWebView2*>(this);
    // Each refused() name hides one interface from the host, as on a runtime too old to have it.
    // The two are tested apart: refusing "downloads" leaves ICoreWebView2_19 to be found.
    if (IsEqualIID(iid, ICoreWebView2_4::iid) && !refused("downloads")) return static_cast<ICoreWebView2_4*>(this);
    if (IsEqualIID(iid, ICoreWebView2_19::iid) && !refused("memory_target"))
        return static_cast<ICoreWebView2_19*>(this);
    return Object::find(iid);
}

// A closed view is reported as closed even when its browser process is gone too. Only refusals are
// logged here; a call that passes is logged by its own method.
HRESULT View::usable(const char* method) const {
    if (closed_) {
        record(name() + " " + method + " refused: closed");
        return kClosed;
    }
    if (browser_gone_) {
        record(name() + " " + method + " refused: the browser process is gone");
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    return S_OK;
}

// The captured Ref keeps the view alive until the work has had its turn, even if the host lets go
// of it before. closed_ is read when the work runs, not when it is queued, so closing the view
// drops what still waits. browser_gone_ is not asked: work queued before the process ended still
// runs.
void View::later(std::function<void(View&)> work) {
    post([self = Ref<View>::share(this), work = std::move(work)] {
        if (!self->closed_) work(*self.get());
    });
}

void View::close() {
    record(name() + " closed");
    // Set before the lists are emptied, so a call that comes back in while handlers are released
    // is already refused by usable(). A raise() under way works on its own copies and still
    // reaches its remaining handlers.
    closed_ = true;
    navigation_starting_.clear();
    navigation_completed_.clear();
    web_message_.clear();
    new_window_.clear();
    process_failed_.clear();
    download_starting_.clear();
}

// ---------------------------------------------------------------- calls

HRESULT View::get_Settings(ICoreWebView2Settings** settings) {
    if (HRESULT hr = usable("get_Settings"); FAILED(hr)) return hr;
    record(name() + " get_Settings");
    // The host gets its own reference and must release it. It is the object the view itself reads,
    // so a put on it counts from the next script or message on.
    settings_->AddRef();
    *settings = settings_.get();
    return S_OK;
}

// The address changes only when a navigation goes through, so a NavigationStarting handler still
// reads the previous one here.
HRESULT View::get_Source(LPWSTR* uri) {
    if (HRESULT hr = usable("get_Source"); FAILED(hr)) return hr;
    *uri = task_text(uri_);
    return S_OK;
}

// The page is replaced later, in the work begin_navigation() queues. The size logged is that of
// the UTF-8 text.
HRESULT View::NavigateToString(LPCWSTR html) {
    if (HRESULT hr = usable("NavigateToString"); FAILED(hr)) return hr;
    std::string text = utf8(html);
    record(name() + " NavigateToString " + std::to_string(text.size()) + " bytes, title \"" + title_of(text) + "\"");
    begin_navigation("about:blank", std::move(text));
    return S_OK;
}

// The page already shown does not get the script. A navigation that is queued but has not run yet
// does, since it reads the list when it runs.
HRESULT View::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    if (HRESULT hr = usable("AddScriptToExecuteOnDocumentCreated"); FAILED(hr)) return hr;
    std::string text = utf8(script);
    record(name() + " AddScriptToExecuteOnDocumentCreated " + text);
    document_scripts_.push_back(text);
    // Counted after the push, so the first script is "script1". The list only grows, which keeps
    // the ids unique.
    std::string id = "script" + std::to_string(document_scripts_.size());
    // Posted without later(), so the host hears of its script even if the view is closed in the
    // meantime.
    post([held = Held(handler), id] { held.get()->Invoke(S_OK, wide(id).c_str()); });
    return S_OK;
}

HRESULT View::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    if (HRESULT hr = usable("ExecuteScript"); FAILED(hr)) return hr;
    std::string text = utf8(script);
    record(name() + " ExecuteScript " + logged_script(text));
    later([text, held = Held(handler)](View& view) {
        view.run_in_page(text);
        // No script is evaluated, so the result is "null" each time, also when scripts are
        // switched off and run_in_page() did nothing.
        if (held.get()) held.get()->Invoke(S_OK, L"null");
        happened(view, Happening::ScriptRun, text);
    });
    return S_OK;
}

HRESULT View::get_MemoryUsageTargetLevel(MemoryUsageTargetLevel* level) {
    if (HRESULT hr = usable("get_MemoryUsageTargetLevel"); FAILED(hr)) return hr;
    *level = memory_level_;
    return S_OK;
}

HRESULT View::put_MemoryUsageTargetLevel(MemoryUsageTargetLevel level) {
    if (HRESULT hr = usable("put_MemoryUsageTargetLevel"); FAILED(hr)) return hr;
    // Any level but kMemoryLow is logged as normal.
    record(name() + " put_MemoryUsageTargetLevel " + (level == kMemoryLow ? "low" : "normal"));
    memory_level_ = level;
    return S_OK;
}

// ---------------------------------------------------------------- event registrations

#define STANDIN_EVENT(event, list, Handler)                                                     \
    HRESULT View::add_##event(Handler* handler, EventRegistrationToken* token) {                \
        if (HRESULT hr = usable("add_" #event); FAILED(hr)) return hr;                         \
        if (handler == nullptr || token == nullptr) return E_POINTER;                          \
        list.add(handler, token);                                                               \
        record(name() + " add_" #event);                                                        \
        return S_OK;                                                                            \
    }                                                                                           \
    HRESULT View::remove_##event(EventRegistrationToken token) {                                \
        record(name() + " remove_" #event);                                                     \
        list.remove(token);                                                                     \
        return S_OK;                                                                            \
    }
// Each line makes an add_ and a remove_ method. add_ asks usable() and wants both pointers;
// remove_ asks neither, so a host can still take its handlers off a closed view, and a token that
// is not in the list is no error.
STANDIN_EVENT(NavigationStarting, navigation_starting_, ICoreWebView2NavigationStartingEventHandler)
STANDIN_EVENT(NavigationCompleted, navigation_completed_, ICoreWebView2NavigationCompletedEventHandler)
STANDIN_EVENT(WebMessageReceived, web_message_, ICoreWebView2WebMessageReceivedEventHandler)
STANDIN_EVENT(NewWindowRequested, new_window_, ICoreWebView2NewWindowRequestedEventHandler)
STANDIN_EVENT(ProcessFailed, process_failed_, ICoreWebView2ProcessFailedEventHandler)
STANDIN_EVENT(DownloadStarting, download_starting_, ICoreWebView2DownloadStartingEventHandler)
#undef STANDIN_EVENT

// ---------------------------------------------------------------- the page

// Starting, then (unless the host cancelled it) the new document with the
// scripts added for every document, then completed.
void View::begin_navigation(const std::string& uri, const std::string& html) {
    // Taken at the call and not in the queued work, so navigations are numbered in the order they
    // were asked for, from 1.
    UINT64 id = ++last_navigation_;
    later([uri, html, id](View& view) {
        Raised<NavigationStartingArgs> starting{new NavigationStartingArgs(uri, id)};
        view.navigation_starting_.raise(&view, starting.args);
        // Read once all handlers have had their say. One that closes the view also empties the
        // lists, so the completed event below then reaches nobody.
        const bool cancelled = starting.args->cancelled();
        view.record_navigation(id, uri, cancelled);
        if (!cancelled) {
            view.uri_ = uri;
            view.html_ = html;
            // A new document starts without window.ipc. This has to come before the loop, in which
            // an added script may bring it back.
            view.has_ipc_ = false;
            for (const std::string& script : view.document_scripts_) view.run_in_page(script);
        }
        // A cancelled navigation is completed too, with the same id and success false.
        Raised<NavigationCompletedArgs> completed{new NavigationCompletedArgs(!cancelled, id)};
        view.navigation_completed_.raise(&view, completed.args);
        if (!cancelled) happened(view, Happening::Loaded, html);
    });
}

void View::record_navigation(UINT64 id, const std::string& uri, bool cancelled) {
    record(name() + " navigation " + std::to_string(id) + " to " + uri + (cancelled ? " cancelled" : " loaded"));
}

// Scripts run only in a document; the one the host adds gives it window.ipc,
// and window.ipc.postMessage posts.
void View::run_in_page(const std::string& script) {
    if (!settings_->scripts()) return;
    // Judged by the script's text: both pieces must be in the same script, spaces included.
    if (script.find("window.ipc = ") != std::string::npos && script.find("window.chrome.webview") != std::string::npos)
        has_ipc_ = true;
    // Calls are found in the text, not run, so one inside a function body counts as made.
    for (const std::string& text : ipc_posts(script)) page_posts(text);
}

void View::page_posts(const std::string& text) {
    later([text](View& view) {
        // Both conditions are tested when the message is delivered. A navigation that runs in
        // between decides whether the post still finds a window.ipc, and which address it is sent
        // from.
        if (!view.has_ipc_) return record(view.name() + " post dropped, the page has no window.ipc: " + text);
        if (!view.settings_->web_messages())
            return record(view.name() + " post dropped, web messages are off: " + text);
        record(view.name() + " event WebMessageReceived " + text);
        Raised<WebMessageArgs> args{new WebMessageArgs(view.uri_, text)};
        view.web_message_.raise(&view, args.args);
        happened(view, Happening::Posted, text);
    });
}

// The page is gone with its process; a browser process takes the view with it.
void View::process_fails(ProcessFailedKind kind, ProcessFailedReason reason) {
    later([kind, reason](View& view) {
        record(view.name() + " event ProcessFailed kind " + std::to_string(kind) + " reason " + std::to_string(reason));
        // An unresponsive renderer still has its page; any other kind empties it.
        if (kind != kRenderProcessUnresponsive) {
            view.html_.clear();
            view.has_ipc_ = false;
        }
        // Set before the event is raised, so a handler that calls the view meets the refusal a
        // dead browser gives.
        if (kind == kBrowserProcessExited) view.browser_gone_ = true;
        Raised<ProcessFailedArgs> args{new ProcessFailedArgs(kind, reason)};
        view.process_failed_.raise(&view, args.args);
    });
}

void View::asks_for_new_window(const std::string& uri) {
    later([uri](View& view) {
        Raised<NewWindowArgs> args{new NewWindowArgs(uri)};
        view.new_window_.raise(&view, args.args);
        // Logged after the handlers, because only then is it settled whether one of them took the
        // request.
        record(view.name() + " event NewWindowRequested " + uri + " handled " + flag(args.args->handled()));
    });
}

void View::starts_download() {
    later([](View& view) {
        Raised<DownloadStartingArgs> args{new DownloadStartingArgs()};
        view.download_starting_.raise(&view, args.args);
        record(view.name() + " event DownloadStarting cancelled " + flag(args.args->cancelled()));
    });
}

// The new document is empty, but the host sees the usual events and can cancel it.
void View::navigates(const std::string& uri) { begin_navigation(uri, ""); }

void View::closes_window() {
    // The view may sit in a child window, while the close button belongs to the top one. If no top
    // window is found, the message goes to the parent itself.
    HWND top = GetAncestor(parent_, GA_ROOT);
    record(name() + " the user closes the window");
    PostMessageW(top ? top : parent_, WM_CLOSE, 0, 0);
}

void View::reports_window() {
    later([](View& view) {
        RECT client{};
        // A client rectangle starts at 0,0, so right and bottom are its width and height. In a
        // window of 800x600, bounds of 0,0,800,600 fit and 0,0,800,599 do not.
        GetClientRect(view.parent_, &client);
        const RECT& b = view.bounds;
        const bool fits = b.left == client.left && b.top == client.top && b.right == client.right &&
                          b.bottom == client.bottom;
        record(view.name() + " window shown " + flag(IsWindowVisible(view.parent_)) + ", view visible " +
               flag(view.visible) + ", bounds fit the client area " + flag(fits) + " (" +
               std::to_string(client.right) + "x" + std::to_string(client.bottom) + ")");
    });
}

}  // namespace standin
