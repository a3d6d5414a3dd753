#pragma once
// A COM callback object (one Invoke after IUnknown) that runs a function.
// The runtime holds its own references, so the object lives as long as the
// last holder; the function must guard whatever it reaches.

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace vesnor::desktop::win {

template <class Method>
struct InvokeOf;

template <class Interface, class... Args>
struct InvokeOf<HRESULT (Interface::*)(Args...)> {
    using Function = std::function<HRESULT(Args...)>;

    class Handler final : public Interface {
    public:
        explicit Handler(Function function) : function_(std::move(function)) {}

        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
            if (out == nullptr) return E_POINTER;
            if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, Interface::iid)) {
                *out = nullptr;
                return E_NOINTERFACE;
            }
            AddRef();
            *out = static_cast<Interface*>(this);
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
        ULONG STDMETHODCALLTYPE Release() override {
            ULONG left = --references_;
            if (left == 0) delete this;
            return left;
        }
        HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_ ? function_(args...) : S_OK; }

    private:
        ~Handler() = default;
        std::atomic<ULONG> references_{1};
        Function function_;
    };
};

// A new handler of `Interface` with one reference, which the caller owns
// (hand it to a ComRef).
template <class Interface>
Interface* make_handler(typename InvokeOf<decltype(&Interface::Invoke)>::Function function) {
    return new typename InvokeOf<decltype(&Interface::Invoke)>::Handler(std::move(function));
}

}  // namespace vesnor::desktop::win
