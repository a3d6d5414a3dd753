/*
 * Turns WebView2's callback-style start into calls that return a result. Each start function makes
 * a shared Answer, gives the runtime a handler that fills it in, and runs the thread's message
 * loop until the answer is marked done or the time is up. The Answer has no lock, because the
 * handler runs from messages dispatched on the waiting thread. The environment has to come first,
 * as the controller is created from it.
 */
#include "desktop/windows/webview2_start.hpp"

#include <memory>

#include "desktop/windows/com_handler.hpp"
#include "platform/windows/hresult_text.hpp"
#include "desktop/windows/webview2_loader.hpp"

namespace vesnor::desktop::win {

namespace {

// What an asynchronous call answered. Shared with its handler, which may
// still come after the caller gave up waiting.
template <class T>
struct Answer {
    bool done = false;
    // E_PENDING is itself a failure code, so an Answer read before its handler ran counts as
    // failed.
    HRESULT error = E_PENDING;
    platform::win::ComRef<T> value;
};

// A handler that records the answer it is given.
template <class Handler, class T>
platform::win::ComRef<Handler> answering(const std::shared_ptr<Answer<T>>& answer) {
    platform::win::ComRef<Handler> handler;
    *handler.out_typed() = make_handler<Handler>([answer](HRESULT error, T* created) {
        answer->done = true;
        answer->error = error;
        // COM lends an in-parameter only for the length of the call, so keeping the object takes a
        // reference of our own.
        answer->value = platform::win::ComRef<T>::share(created);
        return S_OK;
    });
    return handler;
}

std::string code_text(HRESULT hr) { return platform::win::hresult_text(static_cast<std::uint32_t>(hr)); }

// The loader's answer when it finds no runtime at all.
base::Error environment_error(HRESULT hr) {
    // This is 0x80070002. Other codes mean a runtime was asked but could not start, which calls
    // for a different message.
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return base::Error("no WebView2 Runtime is installed: " + code_text(hr));
    return base::Error("the WebView2 Runtime did not start: " + code_text(hr));
}

template <class T>
base::Status wait_for(const std::shared_ptr<Answer<T>>& answer, const char* what) {
    base::Status waited = pump_messages_until([&] { return answer->done; }, kWebView2StartBound);
    if (!waited) return base::Error(std::string(what) + ": " + waited.error().message());
    return {};
}

// The answer's failure, or E_POINTER for a success that brought nothing.
template <class T>
HRESULT failure_of(const Answer<T>& answer) {
    if (FAILED(answer.error)) return answer.error;
    return answer.value ? S_OK : E_POINTER;
}

base::Result<platform::win::ComRef<wv2::ICoreWebView2Environment>> environment_from(const WebView2Loader& loader,
                                                               const std::filesystem::path& user_data_folder) {
    auto answer = std::make_shared<Answer<wv2::ICoreWebView2Environment>>();
    auto handler = answering<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(answer);
    // A null browser folder selects the installed runtime, and null options leave its defaults.
    HRESULT hr = loader.create_environment(nullptr, user_data_folder.c_str(), nullptr, handler.get());
    // A call refused at once may never reach the handler, so waiting for it could use up the whole
    // bound.
    if (FAILED(hr)) return environment_error(hr);
    if (base::Status waited = wait_for(answer, "WebView2 environment"); !waited) return waited.error();
    if (HRESULT failed = failure_of(*answer); FAILED(failed)) return environment_error(failed);
    return std::move(answer->value);
}

}  // namespace

// Dispatching runs window procedures, so the caller's own window code may run before this returns.
// `done` is asked before each message is taken: once it holds, the rest stay queued for the next
// loop, and if it holds on entry nothing is pumped.
base::Status pump_messages_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        // Worked out anew on each turn, so a steady flow of messages that wake the wait does not
        // restart the bound.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return base::Error("no answer within " + std::to_string(bound.count() / 1000) + " s");
        // With no handles to wait on, this sleeps until input or the time left.
        // MWMO_INPUTAVAILABLE also wakes it for messages already seen but still queued, which it
        // would otherwise sleep over.
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG message{};
        while (!done() && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));  // left for the loop that runs next
                return base::Error("the thread is quitting");
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return {};
}

base::Result<platform::win::ComRef<wv2::ICoreWebView2Environment>> start_webview2_environment(
    const std::filesystem::path& loader_path, const std::filesystem::path& user_data_folder) {
    auto loader = bind_webview2_loader(loader_path);
    if (!loader) return loader.error();
    return environment_from(*loader, user_data_folder);
}

// `environment` is used unchecked, so it must not be null.
base::Result<platform::win::ComRef<wv2::ICoreWebView2Controller>> start_webview2_controller(wv2::ICoreWebView2Environment* environment,
                                                                       HWND parent) {
    auto answer = std::make_shared<Answer<wv2::ICoreWebView2Controller>>();
    auto handler = answering<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(answer);
    HRESULT hr = environment->CreateCoreWebView2Controller(parent, handler.get());
    if (FAILED(hr)) return base::Error("WebView2 controller: " + code_text(hr));
    if (base::Status waited = wait_for(answer, "WebView2 controller"); !waited) return waited.error();
    if (HRESULT failed = failure_of(*answer); FAILED(failed)) return base::Error("WebView2 controller: " + code_text(failed));
    return std::move(answer->value);
}

}  // namespace vesnor::desktop::win
