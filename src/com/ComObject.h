#pragma once
// Building blocks for in-process servers: the per-library object and lock
// counts behind DllCanUnloadNow, a reference-counted object implementing
// IUnknown for a list of interfaces, class factories, and the guard that
// turns a thrown failure into E_UNEXPECTED with error information.
#include <atomic>
#include <exception>
#include <new>
#include <type_traits>

#include "com/TvxCom.h"

namespace tvxcom {

// One per server library: live objects and LockServer locks.
class ServerModule {
public:
    void ObjectCreated() { ++objects_; }
    void ObjectDestroyed() { --objects_; }
    void Lock() { ++locks_; }
    void Unlock() { --locks_; }
    LONG Objects() const { return objects_; }
    LONG Locks() const { return locks_; }
    bool CanUnload() const { return objects_ == 0 && locks_ == 0; }

private:
    std::atomic<LONG> objects_{0};
    std::atomic<LONG> locks_{0};
};

// Implements IUnknown for Derived, which lists its interfaces as bases. The
// first interface answers IUnknown (the object's identity) and, when it is a
// dispatch interface, IDispatch. Derived must be final; it ends with the last
// Release. Objects start with one reference, owned by whoever created them.
template <class Derived, class First, class... Rest> class ComObject : public First, public Rest... {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
        } else if constexpr (std::is_base_of_v<IDispatch, First>) {
            if (riid == IID_IDispatch) *ppv = static_cast<IDispatch*>(static_cast<First*>(this));
        }
        if (!*ppv) *ppv = Find<First, Rest...>(riid);
        if (!*ppv) *ppv = static_cast<Derived*>(this)->QueryExtra(riid);
        if (!*ppv) return E_NOINTERFACE;
        static_cast<IUnknown*>(*ppv)->AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        ULONG n = --refs_;
        if (n == 0) delete static_cast<Derived*>(this);
        return n;
    }

    // Further interfaces (for example a dispatch-only interface answered by
    // the primary one); the reference is added by QueryInterface.
    void* QueryExtra(REFIID) { return nullptr; }

    IUnknown* Identity() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

protected:
    explicit ComObject(ServerModule* module) : module_(module)
    {
        if (module_) module_->ObjectCreated();
    }
    ~ComObject()
    {
        if (module_) module_->ObjectDestroyed();
    }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

private:
    template <class I, class... More> void* Find(REFIID riid)
    {
        if (riid == IidOf<I>()) return static_cast<I*>(this);
        if constexpr (sizeof...(More) > 0) return Find<More...>(riid);
        return nullptr;
    }
    std::atomic<ULONG> refs_{1};
    ServerModule* module_;
};

// Runs body and maps what it throws: std::bad_alloc to E_OUTOFMEMORY, every
// other failure to E_UNEXPECTED with its message as this thread's error
// information (source and interface given by the caller).
template <class F> HRESULT Guarded(REFIID iid, const char* source, F&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        try {
            SetErrorDescription(iid, source, e.what());
        } catch (...) {
        }
        return E_UNEXPECTED;
    } catch (...) {
        try {
            SetErrorDescription(iid, source, "unknown failure");
        } catch (...) {
        }
        return E_UNEXPECTED;
    }
}

// A class factory that makes any number of instances with create(), which
// returns a new object holding one reference (or throws). Aggregation is not
// offered.
template <class Create> class ClassFactory final : public ComObject<ClassFactory<Create>, IClassFactory> {
public:
    ClassFactory(ServerModule* module, Create create)
        : ComObject<ClassFactory<Create>, IClassFactory>(module), module_(module), create_(std::move(create))
    {
    }
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter) return CLASS_E_NOAGGREGATION;
        return Guarded(IID_IClassFactory, "ClassFactory", [&] {
            IUnknown* obj = create_();
            if (!obj) return E_OUTOFMEMORY;
            HRESULT hr = obj->QueryInterface(riid, ppv);
            obj->Release();
            return hr;
        });
    }
    HRESULT LockServer(BOOL fLock) override
    {
        if (!module_) return S_OK;
        if (fLock)
            module_->Lock();
        else
            module_->Unlock();
        return S_OK;
    }

private:
    ServerModule* module_;
    Create create_;
};

template <class Create> IClassFactory* MakeClassFactory(ServerModule* module, Create create)
{
    return new ClassFactory<Create>(module, std::move(create));
}

// A ComObject whose IDispatch offers no members: for objects their callers
// reach through the vtable only.
template <class Derived, class... Interfaces>
class NoDispatchObject : public ComObject<Derived, Interfaces...> {
public:
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        if (!pctinfo) return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** pp) override
    {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }

protected:
    using ComObject<Derived, Interfaces...>::ComObject;
};

} // namespace tvxcom
