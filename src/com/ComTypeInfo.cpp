// GetIDsOfNames, Invoke and the type-library text from the member tables.
#include "com/ComTypeInfo.h"

#include <cstdio>
#include <sstream>

namespace tvxcom {

namespace {

// Compares an ASCII table name with a UTF-16 name, folding only A-Z to lower case. Both must end
// at the same place, so "Count" matches u"COUNT" but not u"Counts". A null name never matches.
bool NameEquals(const char* ascii, LPCOLESTR name)
{
    if (!name) return false;
    size_t i = 0;
    for (; ascii[i]; ++i) {
        char16_t a = char16_t(ascii[i]);
        char16_t b = name[i];
        if (a >= 'A' && a <= 'Z') a = char16_t(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char16_t(b - 'A' + 'a');
        if (a != b) return false;
    }
    return name[i] == 0;
}

const MemberInfo* FindMember(const InterfaceInfo& info, DISPID id, WORD flags)
{
    // A put is chosen only by the put flag; a get or method call may come with
    // both the method and the get flag (as script hosts send them).
    const MemberInfo* get = nullptr;
    const MemberInfo* method = nullptr;
    const MemberInfo* put = nullptr;
    // All entries with this DispID are scanned and the first of each kind is kept. A get and a put
    // can therefore share one DispID.
    for (const MemberInfo& m : info.members) {
        if (m.dispid != id) continue;
        if (m.kind == MemberKind::PropGet && !get) get = &m;
        if (m.kind == MemberKind::Method && !method) method = &m;
        if (m.kind == MemberKind::PropPut && !put) put = &m;
    }
    // The put flag wins even when get or method flags are also set. The result is null when no put
    // exists for that DispID.
    if (flags & DISPATCH_PROPERTYPUT) return put;
    // When both get and method flags come and both entries exist, the get is chosen.
    if ((flags & DISPATCH_PROPERTYGET) && get) return get;
    if ((flags & DISPATCH_METHOD) && method) return method;
    return nullptr;
}

// Holds the coerced arguments. Every slot is initialised so that the destructor can clear all
// kMaxParams of them, which releases strings or interfaces left by VariantChangeType on any return
// path.
struct ArgBlock {
    VARIANT v[kMaxParams];
    int used = 0;
    ArgBlock()
    {
        for (VARIANT& x : v)
            VariantInit(&x);
    }
    ~ArgBlock()
    {
        for (VARIANT& x : v)
            VariantClear(&x);
    }
};

// Zeroes the EXCEPINFO, stores the member's HRESULT in scode, and takes this thread's error
// information (clearing it) for source and description. It always returns DISP_E_EXCEPTION.
HRESULT FillException(HRESULT hr, EXCEPINFO* excep)
{
    std::memset(excep, 0, sizeof *excep);
    excep->scode = hr;
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) == S_OK && info) {
        info->GetSource(&excep->bstrSource);
        info->GetDescription(&excep->bstrDescription);
    }
    return DISP_E_EXCEPTION;
}

} // namespace

HRESULT DispGetIDsOfNames(const InterfaceInfo& info, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids)
{
    // Only IID_NULL is accepted, as IDispatch requires.
    if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (count == 0) return S_OK;
    if (!names || !ids) return E_POINTER;
    // Every id is preset to DISPID_UNKNOWN, so each name that does not resolve is reported that
    // way.
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    const MemberInfo* found = nullptr;
    // The first entry with a matching name wins. A get and a put of one property share their
    // DispID, so either one serves.
    for (const MemberInfo& m : info.members)
        if (NameEquals(m.name, names[0])) {
            found = &m;
            break;
        }
    if (!found) return DISP_E_UNKNOWNNAME;
    ids[0] = found->dispid;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
        // Parameter names: the first member of that name and DispID that has the parameter.
        for (const MemberInfo& m : info.members) {
            if (m.dispid != found->dispid) continue;
            // A parameter's id is its index among the [in] parameters in declared order, and the
            // retval is excluded. For Item(In Index, Ret), the names {"Item","index"} give {Item's
            // DispID, 0}.
            for (int k = 0; k < m.InCount() && ids[i] == DISPID_UNKNOWN; ++k)
                if (NameEquals(m.params[size_t(k)].name, names[i])) ids[i] = k;
        }
        // The loop keeps resolving the remaining names and reports DISP_E_UNKNOWNNAME if any one
        // of them failed.
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT DispInvoke(const InterfaceInfo& info, IDispatch* self, DISPID id, REFIID riid, WORD flags,
                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr)
{
    if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    const MemberInfo* m = FindMember(info, id, flags);
    // Dispatch-only members have no invoker and cannot be called.
    if (!m || !m->invoke) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // A null params is treated as a call with no arguments.
    if (!params) params = &none;
    if (params->cArgs && !params->rgvarg) return E_INVALIDARG;
    if (params->cNamedArgs > params->cArgs || (params->cNamedArgs && !params->rgdispidNamedArgs))
        return E_INVALIDARG;
    if (m->kind == MemberKind::PropPut) {
        // The written value comes as the one named argument DISPID_PROPERTYPUT.
        if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
            if (argErr) *argErr = 0;
            return DISP_E_PARAMNOTFOUND;
        }
    } else if (params->cNamedArgs) {
        return DISP_E_NONAMEDARGS;
    }
    const int in = m->InCount();
    // There are no optional or default arguments. For a put, the named value counts in cArgs.
    if (params->cArgs != UINT(in)) return DISP_E_BADPARAMCOUNT;
    try {
        ArgBlock args;
        for (int k = 0; k < in; ++k) {
            // rgvarg holds the arguments in reverse order.
            UINT pos = UINT(in - 1 - k);
            // When in is 3, k=0 reads rgvarg[2] and k=2 reads rgvarg[0]. Bind puts a put's value
            // last, which is rgvarg[0], where DISPID_PROPERTYPUT sits. argErr reports the rgvarg
            // index.
            HRESULT hr = VariantChangeType(&args.v[k], &params->rgvarg[pos], 0, m->params[size_t(k)].vt);
            if (FAILED(hr)) {
                if (argErr) *argErr = pos;
                // Every coercion failure other than overflow is reported as a type mismatch.
                return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
            }
        }
        VARIANT out;
        VariantInit(&out);
        HRESULT hr = m->invoke(self, *m, args.v, &out);
        if (FAILED(hr)) {
            // Anything the failed member left in out is cleared so it does not leak.
            VariantClear(&out);
            return excep ? FillException(hr, excep) : hr;
        }
        if (result)
            *result = out;
        else
            VariantClear(&out);
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// ---------------------------------------------------------------- text

namespace {

std::string Uuid(const GUID& g)
{
    std::string s = GuidToString(g);
    // Drops the braces, so 38 characters become the 36 that uuid() takes.
    return s.substr(1, s.size() - 2);
}

std::string Hex8(LONG v)
{
    char buf[16];
    // The DispID is printed as its unsigned bit pattern, so -4 appears as 0xFFFFFFFC.
    std::snprintf(buf, sizeof buf, "0x%08X", unsigned(v));
    return buf;
}

void WriteParams(std::ostringstream& o, const MemberInfo& m)
{
    o << "(";
    for (int k = 0; k < m.paramCount; ++k) {
        const ParamInfo& p = m.params[size_t(k)];
        if (k) o << ", ";
        // All parameters are written, the retval included, each with its direction attribute.
        o << (p.retval ? "[out, retval] " : "[in] ") << p.idlType << " " << p.name;
    }
    o << ");\n";
}

const char* Keyword(InterfaceKind kind)
{
    // Dual and custom interfaces both use the interface keyword.
    return kind == InterfaceKind::DispatchOnly ? "dispinterface " : "interface ";
}

void WriteInterface(std::ostringstream& o, const InterfaceInfo& itf)
{
    o << "  [\n    uuid(" << Uuid(itf.iid) << "),\n    helpstring(\"" << itf.help << "\")";
    if (itf.kind == InterfaceKind::Dual) o << ",\n    dual,\n    oleautomation";
    if (itf.kind == InterfaceKind::Custom) o << ",\n    object";
    o << "\n  ]\n";
    // Custom members get no id attribute because they are reached by vtable position.
    if (itf.kind == InterfaceKind::Custom) {
        o << "  interface " << itf.name << " : IUnknown\n  {\n";
        for (const MemberInfo& m : itf.members) {
            o << "    HRESULT " << m.name;
            WriteParams(o, m);
        }
    } else if (itf.kind == InterfaceKind::Dual) {
        o << "  interface " << itf.name << " : IDispatch\n  {\n";
        for (const MemberInfo& m : itf.members) {
            o << "    [";
            if (m.kind == MemberKind::PropGet) o << "propget, ";
            if (m.kind == MemberKind::PropPut) o << "propput, ";
            o << "id(" << Hex8(m.dispid) << ")";
            if (m.attributes) o << ", " << m.attributes;
            o << "]\n    HRESULT " << m.name;
            WriteParams(o, m);
        }
    } else {
        // Dispatch-only members are written as void methods with an empty properties section.
        o << "  dispinterface " << itf.name << "\n  {\n    properties:\n    methods:\n";
        for (const MemberInfo& m : itf.members) {
            o << "      [id(" << Hex8(m.dispid) << ")]\n      void " << m.name;
            WriteParams(o, m);
        }
    }
    o << "  };\n\n";
}

} // namespace

std::string FormatTypeLibrary(const TypeLibInfo& lib)
{
    std::ostringstream o;
    char lcid[16];
    // Hex without padding, so an lcid of 0 is written as 0x0.
    std::snprintf(lcid, sizeof lcid, "0x%X", unsigned(lib.lcid));
    o << "// Type library " << lib.name << " " << lib.major << "." << lib.minor
      << " (produced from the server's member tables)\n\n";
    o << "[\n  uuid(" << Uuid(lib.libid) << "),\n  version(" << lib.major << "." << lib.minor << "),\n  lcid("
      << lcid << "),\n  helpstring(\"" << lib.help << "\")\n]\n";
    o << "library " << lib.name << "\n{\n";
    if (lib.importLib) o << "  importlib(\"" << lib.importLib << "\");\n\n";
    // Forward declarations come first so that coclasses and interface members can name any
    // interface regardless of order.
    for (const InterfaceInfo* itf : lib.interfaces)
        o << "  " << Keyword(itf->kind) << itf->name << ";\n";
    o << "\n";
    for (const EnumInfo& e : lib.enums) {
        o << "  typedef enum " << e.name << "\n  {\n";
        for (size_t i = 0; i < e.values.size(); ++i)
            o << "    " << e.values[i].name << " = " << e.values[i].value
              << (i + 1 < e.values.size() ? ",\n" : "\n");
        o << "  } " << e.name << ";\n\n";
    }
    for (const InterfaceInfo* itf : lib.interfaces)
        WriteInterface(o, *itf);
    for (const CoClassInfo& c : lib.classes) {
        o << "  [\n    uuid(" << Uuid(c.clsid) << "),\n";
        if (!c.creatable) o << "    noncreatable,\n";
        o << "    helpstring(\"" << c.help << "\")\n  ]\n  coclass " << c.name << "\n  {\n";
        for (const CoClassInterface& ci : c.interfaces) {
            o << "    ";
            // An attribute bracket is written only when the interface is default, source, or both.
            if (ci.isDefault || ci.isSource) {
                o << "[";
                if (ci.isDefault) o << "default";
                if (ci.isDefault && ci.isSource) o << ", ";
                if (ci.isSource) o << "source";
                o << "] ";
            }
            o << Keyword(ci.iface->kind) << ci.iface->name << ";\n";
        }
        o << "  };\n\n";
    }
    o << "};\n";
    return o.str();
}

} // namespace tvxcom
