#pragma once
// The type-library mechanism: one member table per interface (names,
// DispIDs, kinds, parameter types and names, the bound vtable method) drives
// GetIDsOfNames and Invoke, and a library description built from the tables
// produces the library's IDL-like text.
//
// A dual interface lists its members in vtable order, so the n-th entry is
// the method at position n after IDispatch. Bind<&I::method>(...) checks at
// compile time that the listed parameters match the method's C++ signature.
#include <array>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>

#include "com/ComObject.h"

namespace tvxcom {

enum class MemberKind : uint8_t {
    Method = DISPATCH_METHOD,
    PropGet = DISPATCH_PROPERTYGET,
    PropPut = DISPATCH_PROPERTYPUT,
};

struct ParamInfo {
    const char* name = nullptr;
    VARTYPE vt = VT_EMPTY;         // automation type; enumerations are VT_I4
    const char* idlType = nullptr; // as the text writes it: "long", "CVEVENTTYPE", "IcvProducts**"
    bool retval = false;
};

// An [in] parameter, and the [out, retval] one (named "Value" unless given).
constexpr ParamInfo In(const char* name, VARTYPE vt, const char* idlType)
{
    return {name, vt, idlType, false};
}
constexpr ParamInfo Ret(VARTYPE vt, const char* idlType, const char* name = "Value")
{
    return {name, vt, idlType, true};
}

struct MemberInfo;
// Calls the bound method on self with the coerced [in] arguments (declared
// order) and stores the [out, retval] value in *result.
using MemberInvoker = HRESULT (*)(IDispatch* self, const MemberInfo& m, VARIANT* in, VARIANT* result);

inline constexpr int kMaxParams = 4;

struct MemberInfo {
    const char* name = nullptr;
    DISPID dispid = 0;
    MemberKind kind = MemberKind::Method;
    std::array<ParamInfo, kMaxParams> params{};
    int paramCount = 0;
    const char* attributes = nullptr;    // further IDL attributes, e.g. "defaultcollelem"
    MemberInvoker invoke = nullptr;      // null in dispatch-only interfaces
    ptrdiff_t (*vtableSlot)() = nullptr; // slot of the bound method (checks)

    int InCount() const { return paramCount - (paramCount && params[paramCount - 1].retval ? 1 : 0); }
    const ParamInfo* Retval() const
    {
        return paramCount && params[paramCount - 1].retval ? &params[paramCount - 1] : nullptr;
    }
};

enum class InterfaceKind : uint8_t {
    Dual,         // vtable and dispatch
    DispatchOnly, // dispinterface
    Custom,       // vtable only, derived from IUnknown (no DispIDs, no Invoke)
};

struct InterfaceInfo {
    const char* name;
    IID iid;
    const char* help;
    InterfaceKind kind;
    std::span<const MemberInfo> members;
};

struct EnumValue {
    const char* name;
    LONG value;
};

struct EnumInfo {
    const char* name;
    std::span<const EnumValue> values;
};

struct CoClassInterface {
    const InterfaceInfo* iface;
    bool isDefault;
    bool isSource;
};

struct CoClassInfo {
    const char* name;
    CLSID clsid;
    const char* help;
    bool creatable;
    std::span<const CoClassInterface> interfaces;
};

struct TypeLibInfo {
    const char* name;
    GUID libid;
    const char* help;
    WORD major;
    WORD minor;
    LCID lcid;
    const char* importLib; // e.g. "stdole2.tlb"
    std::span<const EnumInfo> enums;
    std::span<const InterfaceInfo* const> interfaces;
    std::span<const CoClassInfo> classes;
};

// GetIDsOfNames over a member table: member names, then parameter names of
// that member (their positions), compared without regard to ASCII case.
HRESULT DispGetIDsOfNames(const InterfaceInfo& info, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids);

// Invoke over a member table. DispIDs not in the table (0 among them) give
// DISP_E_MEMBERNOTFOUND; named arguments only as property puts require
// (exactly DISPID_PROPERTYPUT); argument counts and types give
// DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW with *puArgErr
// set. A failing member gives DISP_E_EXCEPTION with pExcepInfo filled from
// the error information when pExcepInfo is given, else its own result. The
// result is written over *result without clearing it (pass an empty VARIANT).
HRESULT DispInvoke(const InterfaceInfo& info, IDispatch* self, DISPID id, REFIID riid, WORD flags,
                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr);

// The IDL-like text of a library.
std::string FormatTypeLibrary(const TypeLibInfo& lib);

// ---------------------------------------------------------------- binding

namespace detail {

template <class T> constexpr bool IsInterfacePtr()
{
    if constexpr (std::is_pointer_v<T>)
        return std::is_class_v<std::remove_pointer_t<T>> &&
               std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>;
    return false;
}

// The last C++ parameter is the [out, retval] one when it points at a value
// the callee fills: not a BSTR (OLECHAR*) and not an [in] interface pointer.
template <class T> constexpr bool IsRetval()
{
    if constexpr (std::is_pointer_v<T>)
        return !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, OLECHAR> && !IsInterfacePtr<T>();
    return false;
}

template <class T> constexpr bool FitsVt(VARTYPE vt)
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, BSTR>)
        return vt == VT_BSTR;
    else if constexpr (std::is_same_v<U, VARIANT>)
        return vt == VT_VARIANT;
    else if constexpr (IsInterfacePtr<U>())
        return vt == (std::is_base_of_v<IDispatch, std::remove_pointer_t<U>> ? VT_DISPATCH : VT_UNKNOWN);
    else if constexpr (std::is_enum_v<U>)
        return vt == VT_I4 && sizeof(U) == 4;
    else if constexpr (std::is_same_v<U, SHORT>)
        return vt == VT_I2 || vt == VT_BOOL;
    else if constexpr (std::is_same_v<U, LONG>)
        return vt == VT_I4;
    else if constexpr (std::is_same_v<U, BYTE>)
        return vt == VT_UI1;
    else
        return false;
}

template <class T> T ArgFrom(VARIANT& v)
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, BSTR>)
        return v.bstrVal;
    else if constexpr (std::is_same_v<U, VARIANT>)
        return v;
    else if constexpr (std::is_same_v<U, IDispatch*>)
        return v.pdispVal;
    else if constexpr (std::is_same_v<U, IUnknown*>)
        return v.punkVal;
    else if constexpr (IsInterfacePtr<U>()) {
        static_assert(std::is_base_of_v<IDispatch, std::remove_pointer_t<U>>,
                      "interface arguments are dispatch");
        // Typed interface arguments are dispatch interfaces of the same library.
        return static_cast<U>(v.pdispVal);
    } else {
        switch (v.vt) {
        case VT_I2:
            return static_cast<U>(v.iVal);
        case VT_UI1:
            return static_cast<U>(v.bVal);
        case VT_BOOL:
            return static_cast<U>(v.boolVal);
        default:
            return static_cast<U>(v.lVal);
        }
    }
}

template <class R> void StoreResult(R& out, VARTYPE vt, VARIANT* result)
{
    VariantInit(result);
    result->vt = vt;
    if constexpr (std::is_same_v<R, BSTR>)
        result->bstrVal = out;
    else if constexpr (std::is_same_v<R, VARIANT>)
        *result = out;
    else if constexpr (IsInterfacePtr<R>()) {
        if constexpr (std::is_base_of_v<IDispatch, std::remove_pointer_t<R>>)
            result->pdispVal = out;
        else
            result->punkVal = out;
    } else {
        switch (vt) {
        case VT_I2:
            result->iVal = SHORT(out);
            break;
        case VT_UI1:
            result->bVal = BYTE(out);
            break;
        case VT_BOOL:
            result->boolVal = out ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        default:
            result->lVal = LONG(out);
            break;
        }
    }
}

template <class R> R EmptyOut()
{
    if constexpr (std::is_same_v<R, VARIANT>) {
        VARIANT v;
        VariantInit(&v);
        return v;
    } else {
        return R{};
    }
}

template <auto M> struct MemberBinding;

template <class I, class... A, HRESULT (I::*M)(A...)> struct MemberBinding<M> {
    using Args = std::tuple<A...>;
    static constexpr size_t N = sizeof...(A);
    static constexpr bool kHasRetval = [] {
        if constexpr (N > 0) return IsRetval<std::tuple_element_t<N - 1, Args>>();
        return false;
    }();
    static constexpr int kInCount = int(N) - (kHasRetval ? 1 : 0);

    template <size_t K> static constexpr bool Fits(const ParamInfo& p)
    {
        using T = std::tuple_element_t<K, Args>;
        if constexpr (K + 1 == N && kHasRetval)
            return p.retval && FitsVt<std::remove_pointer_t<T>>(p.vt);
        else
            return !p.retval && FitsVt<T>(p.vt);
    }
    template <size_t... K> static constexpr bool AllFit(const MemberInfo& m, std::index_sequence<K...>)
    {
        return (Fits<K>(m.params[K]) && ...);
    }
    static constexpr bool Matches(const MemberInfo& m)
    {
        return m.paramCount == int(N) && AllFit(m, std::make_index_sequence<N>{});
    }

    static HRESULT Call(IDispatch* self, const MemberInfo& m, VARIANT* in, VARIANT* result)
    {
        return CallWith(static_cast<I*>(self), m, in, result, std::make_index_sequence<size_t(kInCount)>{});
    }
    template <size_t... K>
    static HRESULT CallWith(I* obj, const MemberInfo& m, VARIANT* in, VARIANT* result,
                            std::index_sequence<K...>)
    {
        if constexpr (kHasRetval) {
            using R = std::remove_pointer_t<std::tuple_element_t<N - 1, Args>>;
            R out = EmptyOut<R>();
            HRESULT hr = (obj->*M)(ArgFrom<std::tuple_element_t<K, Args>>(in[K])..., &out);
            if (SUCCEEDED(hr)) StoreResult(out, m.params[N - 1].vt, result);
            return hr;
        } else {
            return (obj->*M)(ArgFrom<std::tuple_element_t<K, Args>>(in[K])...);
        }
    }

    // The vtable slot of M under the Itanium C++ ABI (the ARM variant keeps
    // the virtual flag in the adjustment).
    static ptrdiff_t Slot()
    {
        struct Rep {
            uintptr_t ptr;
            ptrdiff_t adj;
        } r;
        auto mp = M;
        static_assert(sizeof(mp) == sizeof(Rep));
        std::memcpy(&r, &mp, sizeof r);
#if defined(__arm__) || defined(__aarch64__)
        return (r.adj & 1) ? ptrdiff_t(r.ptr / sizeof(void*)) : -1;
#else
        return (r.ptr & 1) ? ptrdiff_t((r.ptr - 1) / sizeof(void*)) : -1;
#endif
    }
};

constexpr MemberInfo MakeMember(const char* name, DISPID id, MemberKind kind,
                                std::initializer_list<ParamInfo> ps, const char* attributes)
{
    MemberInfo m;
    m.name = name;
    m.dispid = id;
    m.kind = kind;
    m.attributes = attributes;
    if (ps.size() > size_t(kMaxParams)) throw "too many parameters";
    for (const ParamInfo& p : ps)
        m.params[size_t(m.paramCount++)] = p;
    return m;
}

} // namespace detail

// A member of a dual interface bound to its vtable method.
template <auto M>
constexpr MemberInfo Bind(const char* name, DISPID id, MemberKind kind,
                          std::initializer_list<ParamInfo> params, const char* attributes = nullptr)
{
    using B = detail::MemberBinding<M>;
    MemberInfo m = detail::MakeMember(name, id, kind, params, attributes);
    if (!B::Matches(m)) throw "parameter list does not match the method's signature";
    if (kind == MemberKind::PropPut && (B::kHasRetval || B::kInCount < 1)) throw "a put takes the value last";
    if (kind == MemberKind::PropGet && !B::kHasRetval) throw "a get returns a value";
    m.invoke = &B::Call;
    m.vtableSlot = &B::Slot;
    return m;
}

// A member of a custom interface, bound to its vtable method for the checks
// and the text only: such members are reached by position, never by Invoke.
template <auto M> constexpr MemberInfo BindCustom(const char* name, std::initializer_list<ParamInfo> params)
{
    using B = detail::MemberBinding<M>;
    MemberInfo m = detail::MakeMember(name, 0, MemberKind::Method, params, nullptr);
    if (!B::Matches(m)) throw "parameter list does not match the method's signature";
    m.vtableSlot = &B::Slot;
    return m;
}

// A member of a dispatch-only interface (events): no vtable method.
constexpr MemberInfo DispMember(const char* name, DISPID id, std::initializer_list<ParamInfo> params)
{
    return detail::MakeMember(name, id, MemberKind::Method, params, nullptr);
}

// IDispatch for the first interface of a ComObject, from its member table
// Derived::TypeInfo().
template <class Derived, class Dual, class... Rest>
class DispatchObject : public ComObject<Derived, Dual, Rest...> {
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
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        return DispGetIDsOfNames(Derived::TypeInfo(), riid, names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) override
    {
        return DispInvoke(Derived::TypeInfo(), static_cast<Dual*>(this), id, riid, flags, params, result,
                          excep, argErr);
    }

protected:
    using ComObject<Derived, Dual, Rest...>::ComObject;
};

} // namespace tvxcom
