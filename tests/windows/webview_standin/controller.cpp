// The stand-in's environment and controller, and the loader's exports that
// make an environment and tell the runtime's version.
#include "view.hpp"

namespace standin {

namespace {

class Environment;

// Holds the state the host sets through the controller, most of it on the view. Each method
// implemented here asks usable() first, then logs and acts, so a refused call changes nothing and
// leaves its out parameter unwritten. The slots made by STANDIN_UNUSED skip that check and answer
// E_NOTIMPL before and after closing alike.
class Controller final : public Object<ICoreWebView2Controller2> {
public:
    // A new object starts with one reference, so adopt() takes the view over without adding
    // another; share() here would leave a count that nobody releases.
    Controller(HWND parent, Ref<ICoreWebView2Environment> environment)
        : Object(next_name("controller")),
          parent_(parent),
          environment_(std::move(environment)),
          view_(Ref<View>::adopt(new View(parent))) {}

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
        if (HRESULT hr = usable("get_IsVisible"); FAILED(hr)) return hr;
        *visible = view_->visible;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        if (HRESULT hr = usable("put_IsVisible"); FAILED(hr)) return hr;
        // The log gets the number as passed and the view only true or false: a call with 2 is
        // logged as 2 and stored as true.
        record(name() + " put_IsVisible " + std::to_string(visible));
        view_->visible = visible != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        if (HRESULT hr = usable("get_Bounds"); FAILED(hr)) return hr;
        *bounds = view_->bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        if (HRESULT hr = usable("put_Bounds"); FAILED(hr)) return hr;
        // The four numbers are edges, not a size: a 300 by 200 area at 10,20 is logged as
        // 10,20,310,220.
        record(name() + " put_Bounds " + std::to_string(bounds.left) + "," + std::to_string(bounds.top) + "," +
               std::to_string(bounds.right) + "," + std::to_string(bounds.bottom));
        view_->bounds = bounds;
        return S_OK;
    }
    STANDIN_UNUSED(get_ZoomFactor, double*)
    STANDIN_UNUSED(put_ZoomFactor, double)
    STANDIN_UNUSED(add_ZoomFactorChanged, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_ZoomFactorChanged, EventRegistrationToken)
    STANDIN_UNUSED(SetBoundsAndZoomFactor, RECT, double)
    HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) override {
        if (HRESULT hr = usable("MoveFocus"); FAILED(hr)) return hr;
        // The reason is logged as its enum number, not by name.
        record(name() + " MoveFocus " + std::to_string(reason));
        return S_OK;
    }
    STANDIN_UNUSED(add_MoveFocusRequested, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_MoveFocusRequested, EventRegistrationToken)
    STANDIN_UNUSED(add_GotFocus, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_GotFocus, EventRegistrationToken)
    STANDIN_UNUSED(add_LostFocus, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_LostFocus, EventRegistrationToken)
    STANDIN_UNUSED(add_AcceleratorKeyPressed, IUnknown*, EventRegistrationToken*)
    STANDIN_UNUSED(remove_AcceleratorKeyPressed, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        if (HRESULT hr = usable("get_ParentWindow"); FAILED(hr)) return hr;
        *parent = parent_;
        return S_OK;
    }
    STANDIN_UNUSED(put_ParentWindow, HWND)
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        if (HRESULT hr = usable("NotifyParentWindowPositionChanged"); FAILED(hr)) return hr;
        record(name() + " NotifyParentWindowPositionChanged");
        return S_OK;
    }
    // The view's handlers are let go of here: nothing is raised after it.
    HRESULT STDMETHODCALLTYPE Close() override {
        if (HRESULT hr = usable("Close"); FAILED(hr)) return hr;
        // Logged before the view closes, so that anything logged while closing comes after this
        // line.
        record(name() + " Close");
        view_->close();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        if (HRESULT hr = usable("get_CoreWebView2"); FAILED(hr)) return hr;
        record(name() + " get_CoreWebView2");
        // The caller gets a reference of its own, to release when done. Without this its Release
        // would use up the one view_ holds, and the view would be freed under the controller.
        view_->AddRef();
        *view = view_.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* colour) override {
        if (HRESULT hr = usable("get_DefaultBackgroundColor"); FAILED(hr)) return hr;
        *colour = background_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color colour) override {
        if (HRESULT hr = usable("put_DefaultBackgroundColor"); FAILED(hr)) return hr;
        // Alpha comes first in the log: opaque white reads "a255 r255 g255 b255".
        record(name() + " put_DefaultBackgroundColor a" + std::to_string(colour.a) + " r" + std::to_string(colour.r) +
               " g" + std::to_string(colour.g) + " b" + std::to_string(colour.b));
        background_ = colour;
        return S_OK;
    }

private:
    void* find(REFIID iid) override {
        // Controller2 extends Controller, so one object answers to both ids; IUnknown is left to
        // the base. No reference is added here, as QueryInterface does that once find() has
        // returned a pointer.
        if (IsEqualIID(iid, ICoreWebView2Controller::iid)) return static_cast<ICoreWebView2Controller*>(this);
        if (IsEqualIID(iid, ICoreWebView2Controller2::iid)) return static_cast<ICoreWebView2Controller2*>(this);
        return Object::find(iid);
    }
    // The closed state is kept by the view alone, so controller and view cannot disagree about it.
    // A refusal is logged with the method's name, as in "controller1 put_Bounds refused: closed".
    HRESULT usable(const char* method) const {
        if (!view_->closed()) return S_OK;
        record(name() + " " + method + " refused: closed");
        return kClosed;
    }

    // Set once and only handed back by get_ParentWindow, since put_ParentWindow is an unused slot.
    HWND parent_;
    Ref<ICoreWebView2Environment> environment_;  // as a runtime's controller keeps its environment
    // The host may hold the view longer than the controller. Members are destroyed in reverse
    // order, so this reference goes before the environment's, and both before the base logs
    // "controller1 freed".
    Ref<View> view_;
    Color background_{255, 255, 255, 255};
};

// Makes controllers and hands them over through post(), never inside the call itself. The host has
// to run its message loop to get the answer.
class Environment final : public Object<ICoreWebView2Environment> {
public:
    Environment() : Object(next_name("environment")) {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        if (handler == nullptr) return E_POINTER;
        record(name() + " CreateCoreWebView2Controller");
        // A refusal takes the same path as success: the call returns S_OK, and the handler later
        // gets E_FAIL with a null controller.
        if (refused("controller")) {
            post([held = Held(handler)] { held.get()->Invoke(E_FAIL, nullptr); });
            return S_OK;
        }
        // The controller needs a reference of its own, so the environment lives on when the host
        // releases it first.
        auto environment = Ref<ICoreWebView2Environment>::share(this);
        // Made now and not when the answer runs, so its number follows the order of the calls.
        Ref<Controller> controller = Ref<Controller>::adopt(new Controller(parent, environment));
        // The captured references keep handler and controller alive until the work has run. They
        // are then dropped, so a host that wants the controller must AddRef it within Invoke.
        post([held = Held(handler), controller] { held.get()->Invoke(S_OK, controller.get()); });
        return S_OK;
    }

private:
    void* find(REFIID iid) override {
        if (IsEqualIID(iid, ICoreWebView2Environment::iid)) return static_cast<ICoreWebView2Environment*>(this);
        return Object::find(iid);
    }
};

// Tells a null path, logged as "(none)", from an empty one, logged as nothing.
std::string path_text(PCWSTR path) { return path != nullptr ? utf8(path) : "(none)"; }

}  // namespace

}  // namespace standin

using namespace standin;

// ---------------------------------------------------------------- the loader's exports

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, IUnknown* /*options*/,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Has to come before the first record() and next_name(): it sets the log path and starts the
    // numbering over.
    adopt_environment_settings();
    if (handler == nullptr) return E_POINTER;
    record("loader CreateCoreWebView2EnvironmentWithOptions browser " + path_text(browser_folder) + ", data " +
           path_text(user_data_folder));
    if (refused("environment")) {
        // The failure reaches the host in the handler, as HRESULT 0x80070002, while the call
        // itself returns S_OK.
        post([held = Held(handler)] { held.get()->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr); });
        return S_OK;
    }
    Ref<Environment> environment = Ref<Environment>::adopt(new Environment());
    post([held = Held(handler), environment] { held.get()->Invoke(S_OK, environment.get()); });
    return S_OK;
}

// Answers at once, without post() or an environment. The text handed out is a task allocation that
// the caller frees with CoTaskMemFree.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(
    PCWSTR browser_folder, LPWSTR* version) {
    adopt_environment_settings();
    if (version == nullptr) return E_POINTER;
    std::string text = env("VESNOR_STANDIN_VERSION");
    // env() also gives an empty text for a variable that is unset or too long, so these fall back
    // to the default too.
    if (text.empty()) text = "109.0.1518.140";
    record("loader GetAvailableCoreWebView2BrowserVersionString browser " + path_text(browser_folder) + ": " + text);
    *version = task_text(text);
    return S_OK;
}

// For tests in the same process: what is still alive of the stand-in's.
extern "C" __declspec(dllexport) void StandInCounts(long* objects, long* handlers_held) {
    *objects = counts().objects;
    *handlers_held = counts().handlers_held;
}
