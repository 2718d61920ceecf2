// The library's exports: class factories, unload check, registration and the
// type-library resource.
#include "devkit/cvkServer.h"

#include "com/ComRegistration.h"
#include "devkit/cvkTypeLib.h"
#include "devkit/ucvActions.h"
#include "devkit/ucvManager.h"

#define CVK_API extern "C" __attribute__((visibility("default")))

namespace cvk {

tvxcom::ServerModule& Module()
{
    // A function-local static, so one module is shared by every object and class factory in the
    // library and is built on its first call; DllCanUnloadNow and cvkLiveObjectCount read their
    // counts from it.
    static tvxcom::ServerModule module;
    return module;
}

void SetBstr(BSTR* out, std::string_view utf8)
{
    BSTR b = tvxcom::BstrFromUtf8(utf8);
    // A null BSTR from the conversion is treated as memory exhaustion, and *out is written only on
    // success, so callers never receive a null string as a successful result.
    if (!b) throw std::bad_alloc();
    *out = b;
}

HRESULT DeviceErrorResult(TDeviceErrorKind Kind)
{
    switch (Kind) {
    case TDeviceErrorKind::Gone:
        return CVK_E_DEVICEGONE;
    case TDeviceErrorKind::Busy:
        return CVK_E_DEVICEBUSY;
    case TDeviceErrorKind::Timeout:
        return CVK_E_TIMEOUT;
    case TDeviceErrorKind::Lock:
        return CVK_E_DEVICELOCK;
    case TDeviceErrorKind::InvalidArgument:
        return E_INVALIDARG;
    case TDeviceErrorKind::DeviceStatus:
    // These two kinds have no code of their own in cvk.h, so they fall through to E_UNEXPECTED, as
    // does any value outside the listed cases.
    case TDeviceErrorKind::Protocol:
        break;
    }
    return E_UNEXPECTED;
}

namespace {

const tvxcom::ServerClass kClasses[] = {
    {CLSID_cvManager, "cvManager Object", cvkProgID_cvManager, "Apartment"},
    {CLSID_cvActions, "cvActions Object", cvkProgID_cvActions, "Apartment"},
};

const tvxcom::ServerTypeLib kTypeLib{LIBID_cvk, 1, 0, "Corvel Development Kit Library"};

} // namespace

} // namespace cvk

using namespace cvk;

CVK_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    try {
        if (rclsid == CLSID_cvManager)
            factory = tvxcom::MakeClassFactory(&Module(), [] { return TcvManager::Create()->Identity(); });
        else if (rclsid == CLSID_cvActions)
            factory = tvxcom::MakeClassFactory(&Module(), [] { return TcvActions::Create()->Identity(); });
        else
            return CLASS_E_CLASSNOTAVAILABLE;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // QueryInterface takes its own reference for the caller, so the factory's creation reference
    // is released whether or not riid was supported.
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

CVK_API HRESULT DllCanUnloadNow(void)
{
    return Module().CanUnload() ? S_OK : S_FALSE;
}

CVK_API HRESULT DllRegisterServer(void)
{
    // The path is looked up from the address of a function in this library; an empty result means
    // it could not be found, and nothing is registered.
    std::string path = tvxcom::ModulePath(reinterpret_cast<const void*>(&DllRegisterServer));
    if (path.empty()) return SELFREG_E_CLASS;
    return tvxcom::RegisterServer(path, kClasses, &kTypeLib);
}

CVK_API HRESULT DllUnregisterServer(void)
{
    return tvxcom::UnregisterServer(kClasses, &kTypeLib);
}

CVK_API const char* DllGetTypeLibResource(UINT id)
{
    // Only resource 1 exists. The returned pointer stays valid because TypeLibText returns a
    // function-local static string, and any exception while building that text becomes nullptr.
    if (id != 1) return nullptr;
    try {
        return TypeLibText().c_str();
    } catch (...) {
        return nullptr;
    }
}

CVK_API LONG cvkLiveObjectCount(void)
{
    return Module().Objects();
}
