#pragma once
// The small COM helpers the WebView2 window needs: callbacks made from lambdas, and an owning
// interface pointer.
#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace qv::com {

template <typename Interface, typename Invoke = decltype(&Interface::Invoke)>
class Handler;

// A handler object of one WebView2 callback interface around a function. mingw has no
// __uuidof for these interfaces, so the interface id is given.
template <typename Interface, typename Class, typename... Args>
class Handler<Interface, HRESULT (Class::*)(Args...)> final : public Interface {
public:
    Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : m_iid(iid), m_fn(std::move(fn)) {}
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return m_fn(args...); }

private:
    const IID& m_iid;
    std::function<HRESULT(Args...)> m_fn;
    std::atomic<ULONG> m_refs{1};
};

// A new handler with one reference, which the caller gives up after passing it on.
template <typename Interface, typename Fn>
Interface* handler(const IID& iid, Fn fn) {
    return new Handler<Interface>(iid, std::move(fn));
}

template <typename T>
class Ptr {
public:
    Ptr() = default;
    explicit Ptr(T* p) : m_p(p) {}  // takes the reference
    Ptr(const Ptr& o) : m_p(o.m_p) {
        if (m_p) m_p->AddRef();
    }
    Ptr& operator=(Ptr o) {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~Ptr() {
        if (m_p) m_p->Release();
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T** put() {
        *this = Ptr();
        return &m_p;
    }
    explicit operator bool() const { return m_p != nullptr; }
    template <typename U>
    Ptr<U> as(const IID& iid) const {
        Ptr<U> out;
        if (m_p) m_p->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
        return out;
    }

private:
    T* m_p = nullptr;
};

// Calls `fn` with a handler made from `body`, then drops this side's reference.
template <typename Interface, typename Body, typename Fn>
HRESULT with_handler(const IID& iid, Body body, Fn fn) {
    Interface* h = handler<Interface>(iid, std::move(body));
    HRESULT hr = fn(h);
    h->Release();
    return hr;
}

}  // namespace qv::com
