// Registration of in-process servers and activation through dlopen.
#include "com/ComRegistration.h"
#include "platform/Processes.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/Registry.h"

namespace fs = std::filesystem;

namespace tvxcom {

namespace {

// Source name recorded with every error description that Fail sets.
constexpr const char* kSource = "tarnvoxcom";

// Atomic, so the scope can be switched from one thread while another registers. It picks the
// registry root only for RegisterServer and UnregisterServer; lookups read both roots.
std::atomic<RegistrationScope> g_scope{RegistrationScope::User};

RegRoot RootOf(RegistrationScope s)
{
    return s == RegistrationScope::Machine ? RegRoot::LocalMachine : RegRoot::CurrentUser;
}

// Key of a class under Software\Classes\CLSID, named by the GUID text GuidToString produces.
std::string ClassKey(REFCLSID clsid)
{
    return "\\Software\\Classes\\CLSID\\" + GuidToString(clsid);
}

// Version subkey name in decimal, e.g. major 1 and minor 10 give "1.10".
std::string VersionText(WORD major, WORD minor)
{
    return std::to_string(major) + "." + std::to_string(minor);
}

std::string TypeLibKey(REFGUID libid)
{
    return "\\Software\\Classes\\TypeLib\\" + GuidToString(libid);
}

// A default value, per user first, then local machine.
std::optional<std::string> ReadDefault(const std::string& key)
{
    // The first root in which the key opens supplies the answer; the machine root is read only
    // when the per-user key cannot be opened.
    for (RegRoot root : {RegRoot::CurrentUser, RegRoot::LocalMachine}) {
        TRegistry reg(root);
        if (reg.OpenKeyReadOnly(key)) return reg.ReadString("");
    }
    return std::nullopt;
}

void WriteDefault(TRegistry& reg, const std::string& key, const std::string& value)
{
    // Leaves the key open, so writes that follow without a new OpenKey, such as ThreadingModel in
    // RegisterServer, land in it.
    reg.OpenKey(key, true);
    reg.WriteString("", value);
}

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();
using TypeLibResourceFn = const char* (*)(UINT);

// One loaded library with its two exports; canUnloadNow is null when the library does not export
// DllCanUnloadNow.
struct LoadedServer {
    std::string path;
    void* handle;
    GetClassObjectFn getClassObject;
    CanUnloadNowFn canUnloadNow;
};

// Guards g_loaded; ServerFor and CoFreeUnusedLibraries hold it while they scan or change the list.
std::mutex g_loadedMutex;
std::vector<LoadedServer> g_loaded;

HRESULT Fail(HRESULT hr, REFIID iid, const std::string& message)
{
    SetErrorDescription(iid, kSource, message);
    return hr;
}

// dlopen with the project's path rule: registered libraries are named by
// absolute paths only, so nothing is looked up in the loader's search path
// or relative to the process's working folder.
void* OpenLibrary(const std::string& path, std::string& error)
{
    if (path.empty() || !fs::path(path).is_absolute()) {
        error = "library path \"" + path + "\" is not absolute";
        return nullptr;
    }
    // RTLD_NOW resolves every symbol at load, so a library with unresolved dependencies fails here
    // rather than at a later call. RTLD_LOCAL keeps its symbols from resolving references in
    // libraries loaded later.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        // dlerror can return null, in which case the message falls back to a plain one naming the
        // path.
        error = e ? e : ("cannot load " + path);
    }
    return h;
}

// The loaded server for path, loading it on first use; kept until
// CoFreeUnusedLibraries finds it unused.
HRESULT ServerFor(const std::string& path, LoadedServer& out)
{
    // The lock is held across dlopen, so two threads asking for the same path load it only once.
    std::lock_guard lock(g_loadedMutex);
    for (const LoadedServer& s : g_loaded)
        if (s.path == path) {
            // out receives a copy of the entry; the handle stays owned by g_loaded.
            out = s;
            return S_OK;
        }
    std::string error;
    void* h = OpenLibrary(path, error);
    if (!h) return Fail(CO_E_DLLNOTFOUND, IID_IClassFactory, error);
    auto get = reinterpret_cast<GetClassObjectFn>(dlsym(h, "DllGetClassObject"));
    // This export is optional; a library without it is never closed by CoFreeUnusedLibraries.
    auto can = reinterpret_cast<CanUnloadNowFn>(dlsym(h, "DllCanUnloadNow"));
    if (!get) {
        dlclose(h);
        return Fail(CO_E_ERRORINDLL, IID_IClassFactory, path + " has no DllGetClassObject");
    }
    g_loaded.push_back({path, h, get, can});
    out = g_loaded.back();
    return S_OK;
}

} // namespace

void SetRegistrationScope(RegistrationScope scope)
{
    g_scope = scope;
}

RegistrationScope GetRegistrationScope()
{
    return g_scope;
}

// For each class, writes CLSID\{guid} with its description, InprocServer32 with the path and
// ThreadingModel, and, when given, the ProgID links both ways and the TypeLib and Version keys. It
// then writes the type library's version key, whose 0\linux subkey names the same library. Values
// already present are overwritten in place.
HRESULT RegisterServer(const std::string& libraryPath, std::span<const ServerClass> classes,
                       const ServerTypeLib* typeLib)
{
    // Only absolute paths are recorded, matching the rule OpenLibrary enforces when loading.
    if (!fs::path(libraryPath).is_absolute())
        return Fail(SELFREG_E_CLASS, IID_IUnknown, "library path \"" + libraryPath + "\" is not absolute");
    try {
        TRegistry reg(RootOf(g_scope));
        for (const ServerClass& c : classes) {
            std::string key = ClassKey(c.clsid);
            WriteDefault(reg, key, c.description);
            WriteDefault(reg, key + "\\InprocServer32", libraryPath);
            // Goes into InprocServer32, the key that WriteDefault has just left open.
            reg.WriteString("ThreadingModel", c.threadingModel);
            if (c.progId) {
                WriteDefault(reg, key + "\\ProgID", c.progId);
                std::string progKey = std::string("\\Software\\Classes\\") + c.progId;
                WriteDefault(reg, progKey, c.description);
                WriteDefault(reg, progKey + "\\CLSID", GuidToString(c.clsid));
            }
            if (typeLib) {
                WriteDefault(reg, key + "\\TypeLib", GuidToString(typeLib->libid));
                WriteDefault(reg, key + "\\Version", VersionText(typeLib->major, typeLib->minor));
            }
        }
        if (typeLib) {
            std::string key = TypeLibKey(typeLib->libid) + "\\" + VersionText(typeLib->major, typeLib->minor);
            WriteDefault(reg, key, typeLib->help);
            // LoadRegTypeLibText reads exactly this subkey back to find the library.
            WriteDefault(reg, key + "\\0\\linux", libraryPath);
            WriteDefault(reg, key + "\\FLAGS", "0");
            // The library's folder, e.g. /usr/lib/x/a.so gives /usr/lib/x.
            WriteDefault(reg, key + "\\HELPDIR", fs::path(libraryPath).parent_path().string());
        }
    } catch (const std::exception& e) {
        return Fail(SELFREG_E_CLASS, IID_IUnknown, e.what());
    }
    return S_OK;
}

// Deletes the class and ProgID keys whole, but only the named version of the type library. It uses
// the current scope, so keys written under the other scope stay.
HRESULT UnregisterServer(std::span<const ServerClass> classes, const ServerTypeLib* typeLib)
{
    try {
        TRegistry reg(RootOf(g_scope));
        for (const ServerClass& c : classes) {
            reg.DeleteKey(ClassKey(c.clsid));
            if (c.progId) reg.DeleteKey(std::string("\\Software\\Classes\\") + c.progId);
        }
        if (typeLib) {
            std::string key = TypeLibKey(typeLib->libid);
            reg.DeleteKey(key + "\\" + VersionText(typeLib->major, typeLib->minor));
            // The library's key goes when no other version remains.
            if (reg.OpenKeyReadOnly(key) && !reg.HasSubKeys()) {
                // The key was opened to test HasSubKeys and is closed before it is deleted.
                reg.CloseKey();
                reg.DeleteKey(key);
            }
        }
    } catch (const std::exception& e) {
        return Fail(SELFREG_E_CLASS, IID_IUnknown, e.what());
    }
    return S_OK;
}

std::string ModulePath(const void* address)
{
    return tvx::ModulePath(address);
}

// An empty default counts as unregistered, just like a missing key. Only bad_alloc becomes an
// HRESULT; other exceptions from the registry pass to the caller.
HRESULT ClassLibraryPath(REFCLSID clsid, std::string& path)
{
    try {
        std::optional<std::string> v = ReadDefault(ClassKey(clsid) + "\\InprocServer32");
        if (!v || v->empty()) return REGDB_E_CLASSNOTREG;
        path = *v;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Opens the library just for this lookup, apart from g_loaded, and closes it again. The resource
// text is therefore copied into text before dlclose.
HRESULT LoadRegTypeLibText(REFGUID libid, WORD major, WORD minor, std::string& text)
{
    std::string path;
    try {
        std::optional<std::string> v =
            ReadDefault(TypeLibKey(libid) + "\\" + VersionText(major, minor) + "\\0\\linux");
        if (!v || v->empty()) return TYPE_E_LIBNOTREGISTERED;
        path = *v;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    std::string error;
    void* h = OpenLibrary(path, error);
    if (!h) return Fail(CO_E_DLLNOTFOUND, IID_IUnknown, error);
    HRESULT hr = TYPE_E_ELEMENTNOTFOUND;
    if (auto get = reinterpret_cast<TypeLibResourceFn>(dlsym(h, "DllGetTypeLibResource"))) {
        // Resource 1 is requested; a null result leaves hr at TYPE_E_ELEMENTNOTFOUND.
        if (const char* t = get(1)) {
            text = t;
            hr = S_OK;
        }
    }
    dlclose(h);
    return hr;
}

HRESULT CreateInstance(std::string_view progIdOrClsid, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    CLSID clsid;
    // A string that parses as a GUID is taken as the CLSID; anything else is looked up as a
    // ProgID.
    if (!GuidFromString(progIdOrClsid, &clsid)) {
        std::u16string p = Utf8ToUtf16(progIdOrClsid);
        HRESULT hr = CLSIDFromProgID(p.c_str(), &clsid);
        if (FAILED(hr)) return hr;
    }
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
}

} // namespace tvxcom

using namespace tvxcom;

extern "C" HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid)
{
    if (!lpszProgID || !lpclsid) return E_INVALIDARG;
    std::string progId = Utf16ToUtf8(lpszProgID);
    // A backslash would turn the ProgID into a nested key path below Software\Classes, so such
    // names are refused, as are empty ones.
    if (progId.empty() || progId.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
    try {
        std::optional<std::string> v = ReadDefault("\\Software\\Classes\\" + progId + "\\CLSID");
        // The CLSID subkey's default must parse as a GUID; an unparsable value is reported like a
        // missing one.
        if (!v || !GuidFromString(*v, lpclsid)) return CO_E_CLASSSTRING;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

extern "C" HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void*, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Only in-process activation exists, so the context must include CLSCTX_INPROC_SERVER; the
    // server-info argument is ignored.
    if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    std::string path;
    HRESULT hr = ClassLibraryPath(rclsid, path);
    if (FAILED(hr)) return hr;
    LoadedServer server;
    hr = ServerFor(path, server);
    if (FAILED(hr)) return hr;
    // The library's own DllGetClassObject decides which classes and interfaces it serves.
    return server.getClassObject(rclsid, riid, ppv);
}

extern "C" HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                                    void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, factory.putVoid());
    if (FAILED(hr)) return hr;
    // pUnkOuter is handed to the class factory unchanged, so whether aggregation works is up to
    // the factory.
    return factory->CreateInstance(pUnkOuter, riid, ppv);
}

// Asks each loaded library that exports DllCanUnloadNow whether it may go. Libraries answering
// S_OK leave the list under the lock, and dlclose runs only after the lock is released. Libraries
// without the export stay loaded.
extern "C" void CoFreeUnusedLibraries(void)
{
    std::vector<void*> unload;
    {
        std::lock_guard lock(g_loadedMutex);
        for (auto it = g_loaded.begin(); it != g_loaded.end();) {
            if (it->canUnloadNow && it->canUnloadNow() == S_OK) {
                unload.push_back(it->handle);
                it = g_loaded.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (void* h : unload)
        dlclose(h);
}
