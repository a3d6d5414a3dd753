#pragma once
// A stand-in for the WebView2 runtime and its loader, for the window host's
// tests under Wine, which has no runtime. Built as WebView2Loader.dll: put
// beside a launcher program, it is loaded as Microsoft's loader would be.
//
// It implements the objects the host uses on the host's own declarations
// (desktop/windows/webview2_api.hpp), so their slots are in the published
// binary order; every slot the host never calls answers E_NOTIMPL and is
// logged as "unused". Nothing is rendered: a page is the HTML text it was
// given, the scripts put into it and the scripts run in it.
//
// Driven through the environment of the process:
//   VESNOR_STANDIN_LOG       file the stand-in appends one line per call to
//   VESNOR_STANDIN_SCENARIO  what the pages do, step by step (scenario.cpp)
//   VESNOR_STANDIN_VERSION   the runtime version reported (109.0.1518.140)
//   VESNOR_STANDIN_REFUSE    parts that fail or are missing, comma-separated:
//                            environment, controller, downloads, memory_target

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/windows/webview2_api.hpp"

namespace standin {

using namespace vesnor::desktop::wv2;

// ---------------------------------------------------------------- text

std::string utf8(std::wstring_view wide);
std::wstring wide(std::string_view utf8);
// A copy the caller frees with CoTaskMemFree, as the runtime's texts are.
LPWSTR task_text(std::string_view utf8);
std::string env(const char* name);
bool refused(std::string_view part);

// ---------------------------------------------------------------- the record

// Appends one line to the log (newlines in it written as "\n").
void record(const std::string& line);
// A fresh run of the stand-in when the log or scenario file changed: names
// and the scenario start over. Called as each environment is created.
void adopt_environment_settings();
// The next number for objects of a kind ("view" gives view1, view2...).
std::string next_name(const std::string& kind);

// Objects alive, and handlers the stand-in holds a reference to.
struct Counts {
    std::atomic<long> objects{0};
    std::atomic<long> handlers_held{0};
};
Counts& counts();

// ---------------------------------------------------------------- answers

// Runs `work` later on this thread, from its message loop, as the runtime
// answers and raises events.
void post(std::function<void()> work);

// ---------------------------------------------------------------- the scenario

// What a page can do of its own, as the scenario asks.
class Page {
public:
    virtual void page_posts(const std::string& text) = 0;
    virtual void process_fails(ProcessFailedKind kind, ProcessFailedReason reason) = 0;
    virtual void asks_for_new_window(const std::string& uri) = 0;
    virtual void starts_download() = 0;
    virtual void navigates(const std::string& uri) = 0;
    virtual void closes_window() = 0;
    virtual void reports_window() = 0;

protected:
    ~Page() = default;
};

enum class Happening { Loaded, ScriptRun, Posted };

// Tells the scenario what happened in `page` (the loaded page's text, the
// script run, the message posted); its next step acts when it matches.
void happened(Page& page, Happening what, const std::string& text);

// ---------------------------------------------------------------- reference counting

// IUnknown for one stand-in object: counted among the live objects, its end
// recorded as "<name> freed" (not for the many event arguments).
template <class Interface>
class Object : public Interface {
public:
    explicit Object(std::string name, bool record_end = true) : name_(std::move(name)), record_end_(record_end) {
        ++counts().objects;
    }
    virtual ~Object() {
        --counts().objects;
        if (record_end_) record(name_ + " freed");
    }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = find(iid);
        if (*out == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    const std::string& name() const { return name_; }

protected:
    // The interface asked for, or nullptr.
    virtual void* find(REFIID iid) {
        return IsEqualIID(iid, IID_IUnknown) ? static_cast<Interface*>(this) : nullptr;
    }

private:
    std::string name_;
    bool record_end_;
    ULONG references_ = 1;
};

// A reference to a stand-in object, held by another.
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over the reference the caller had.
    static Ref adopt(T* ptr) {
        Ref ref;
        ref.ptr_ = ptr;
        return ref;
    }
    static Ref share(T* ptr) {
        if (ptr) ptr->AddRef();
        return adopt(ptr);
    }
    Ref(const Ref& other) : ptr_(other.ptr_) {
        if (ptr_) ptr_->AddRef();
    }
    Ref& operator=(const Ref& other) {
        Ref copy(other);
        std::swap(ptr_, copy.ptr_);
        return *this;
    }
    ~Ref() {
        if (ptr_) ptr_->Release();
    }
    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    // Hands the reference over to the caller.
    T* release() { return std::exchange(ptr_, nullptr); }

private:
    T* ptr_ = nullptr;
};

// Logs the call to a slot the host was never meant to use and refuses it.
HRESULT unused_slot(const std::string& object, const char* method);

// Slots the host never calls: declared here only so that the slots after them keep their places.
#define STANDIN_UNUSED(method, ...) \
    HRESULT STDMETHODCALLTYPE method(__VA_ARGS__) override { return unused_slot(name(), #method); }

// The error of a call on a view whose controller was closed.
inline const HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// A reference the stand-in holds on an object of the host (a handler).
template <class T>
class Held {
public:
    Held() = default;
    explicit Held(T* ptr) : ptr_(ptr) {
        if (ptr_ == nullptr) return;
        ptr_->AddRef();
        ++counts().handlers_held;
    }
    Held(const Held& other) : Held(other.ptr_) {}
    Held& operator=(const Held&) = delete;
    Held(Held&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    Held& operator=(Held&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }
    ~Held() { reset(); }
    T* get() const { return ptr_; }
    void reset() {
        if (ptr_ == nullptr) return;
        --counts().handlers_held;
        std::exchange(ptr_, nullptr)->Release();
    }

private:
    T* ptr_ = nullptr;
};

}  // namespace standin
