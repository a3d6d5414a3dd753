/*
 * Carries one event's data to the host's handler and its answer back to the code that raised the
 * event. The raiser fills an object through its constructor, passes it to the handler, and
 * afterwards reads cancelled() or handled() where the event has an answer. Texts are kept as UTF-8
 * and copied into task memory at each get, so the caller frees each copy. The objects count as
 * alive like others, but pass false to Object so that their end is not logged.
 */
#pragma once
// The arguments of the events the stand-in raises: what a runtime would
// give, and what the host's handler answered (cancel, handled).

#include <string>

#include "standin.hpp"

namespace standin {

class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationStartingArgs(std::string uri, UINT64 id)
        : Object("navigation-starting", false), uri_(std::move(uri)), id_(id) {}
    // Meaningful only once the handler has returned. Any nonzero BOOL counts as a cancel.
    bool cancelled() const { return cancel_; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return *uri = task_text(uri_), S_OK; }
    // Fixed answers: no navigation here is reported as started by the user or as redirected.
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override { return *user = FALSE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override { return *redirected = FALSE, S_OK; }
    STANDIN_UNUSED(get_RequestHeaders, IUnknown**)
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return *cancel = cancel_, S_OK; }
    // Keeps the value as passed; the last call wins, so a handler can take its cancel back with
    // FALSE.
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override { return cancel_ = cancel, S_OK; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return *id = id_, S_OK; }

private:
    std::string uri_;
    UINT64 id_;
    // Starts as FALSE, so a handler that does not answer has not cancelled.
    BOOL cancel_ = FALSE;
};

class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
public:
    NavigationCompletedArgs(bool success, UINT64 id)
        : Object("navigation-completed", false), success_(success), id_(id) {}

    // The bool becomes 1 or 0 as a BOOL, and the error status follows from the same field, so the
    // two cannot disagree.
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override { return *success = success_, S_OK; }
    // 14: the navigation was cancelled; 0 when it succeeded.
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* status) override { return *status = success_ ? 0 : 14, S_OK; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return *id = id_, S_OK; }

private:
    bool success_;
    UINT64 id_;
};

class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    WebMessageArgs(std::string source, std::string text)
        : Object("web-message", false), source_(std::move(source)), text_(std::move(text)) {}

    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return *source = task_text(source_), S_OK; }
    // Gives the message as a JSON string, built from the same text TryGetWebMessageAsString
    // returns bare.
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
        std::string quoted = "\"";
        for (char c : text_) {
            // A quote or backslash gets a backslash before it: say "hi" becomes "say \"hi\"".
            // Going byte by byte is fine in UTF-8, as the bytes of longer characters are all 0x80
            // or above and match neither.
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return *json = task_text(quoted + "\""), S_OK;
    }
    // Succeeds for each message, since a message here is text by construction.
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        return *text = task_text(text_), S_OK;
    }

private:
    std::string source_;
    std::string text_;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit NewWindowArgs(std::string uri) : Object("new-window", false), uri_(std::move(uri)) {}
    // Read after the handler returns; false unless it called put_Handled with a nonzero value.
    bool handled() const { return handled_; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return *uri = task_text(uri_), S_OK; }
    STANDIN_UNUSED(put_NewWindow, ICoreWebView2*)
    STANDIN_UNUSED(get_NewWindow, ICoreWebView2**)
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override { return handled_ = handled, S_OK; }

private:
    std::string uri_;
    BOOL handled_ = FALSE;
};

// Built on the second version of the interface, which adds the reason to the kind of failure.
class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs2> {
public:
    ProcessFailedArgs(ProcessFailedKind kind, ProcessFailedReason reason)
        : Object("process-failed", false), kind_(kind), reason_(reason) {}

    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) override { return *kind = kind_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_Reason(ProcessFailedReason* reason) override { return *reason = reason_, S_OK; }

private:
    // A handler that is given the older interface gets at the reason by asking for this id, so it
    // must be answered here. The other argument classes keep the base's find() and answer only
    // IUnknown.
    void* find(REFIID iid) override {
        if (IsEqualIID(iid, ICoreWebView2ProcessFailedEventArgs2::iid)) return this;
        return Object::find(iid);
    }

    ProcessFailedKind kind_;
    ProcessFailedReason reason_;
};

class DownloadStartingArgs final : public Object<ICoreWebView2DownloadStartingEventArgs> {
public:
    DownloadStartingArgs() : Object("download-starting", false) {}
    bool cancelled() const { return cancel_; }

    STANDIN_UNUSED(get_DownloadOperation, IUnknown**)
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return *cancel = cancel_, S_OK; }
    // Works as for a starting navigation: the last value set is the one cancelled() reports.
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override { return cancel_ = cancel, S_OK; }

private:
    BOOL cancel_ = FALSE;
};

}  // namespace standin
