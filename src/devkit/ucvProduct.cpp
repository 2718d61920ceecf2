#include "devkit/ucvProduct.h"

#include "devkit/cvkTypeLib.h"

namespace cvk {

TcvProduct* TcvProduct::Create(IcvManager* manager, TmcHIDProduct* product)
{
    return new TcvProduct(manager, product);
}

TcvProduct::TcvProduct(IcvManager* manager, TmcHIDProduct* product)
    : DispatchObject(&Module()), FManager(manager), FProduct(product)
{
}

TcvProduct::~TcvProduct() = default;

const tvxcom::InterfaceInfo& TcvProduct::TypeInfo()
{
    return IcvProductInfo;
}

HRESULT TcvProduct::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == IcvProduct::iid ? S_OK : S_FALSE;
}

// The answers of a product that is gone.
HRESULT TcvProduct::Text(BSTR* Value)
{
    if (!Value) return E_POINTER;
    return Member(IcvProduct::iid, [&] {
        SetBstr(Value, "");
        return S_OK;
    });
}

HRESULT TcvProduct::Number(LONG* Value)
{
    if (!Value) return E_POINTER;
    *Value = 0;
    return S_OK;
}

HRESULT TcvProduct::Flag(VARIANT_BOOL* Value)
{
    if (!Value) return E_POINTER;
    *Value = VARIANT_FALSE;
    return S_OK;
}

HRESULT TcvProduct::get_Description(BSTR* Value)
{
    return Text(Value);
}
HRESULT TcvProduct::get_SerialNumber(BSTR* Value)
{
    return Text(Value);
}
HRESULT TcvProduct::get_Manager(IcvManager** Value)
{
    return FManager.CopyTo(Value);
}
HRESULT TcvProduct::get_IsValid(VARIANT_BOOL* Value)
{
    if (!Value) return E_POINTER;
    *Value = FProduct ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}
HRESULT TcvProduct::get_ProductID(LONG* Value)
{
    return Number(Value);
}
HRESULT TcvProduct::get_ProductIDStr(BSTR* Value)
{
    return Text(Value);
}
HRESULT TcvProduct::get_Manufacturer(BSTR* Value)
{
    return Text(Value);
}
HRESULT TcvProduct::get_VendorID(LONG* Value)
{
    return Number(Value);
}
HRESULT TcvProduct::get_VendorIDStr(BSTR* Value)
{
    return Text(Value);
}
HRESULT TcvProduct::get_FirmwareVersionStr(BSTR* Value)
{
    return Text(Value);
}
HRESULT TcvProduct::get_ButtonCount(LONG* Value)
{
    return Number(Value);
}
HRESULT TcvProduct::get_LedCount(LONG* Value)
{
    return Number(Value);
}
HRESULT TcvProduct::get_LedDescription(LONG, BSTR* Value)
{
    return Text(Value);
}
HRESULT TcvProduct::get_HasMicrophone(VARIANT_BOOL* Value)
{
    return Flag(Value);
}
HRESULT TcvProduct::get_HasSpeaker(VARIANT_BOOL* Value)
{
    return Flag(Value);
}
HRESULT TcvProduct::get_IsBootloader(VARIANT_BOOL* Value)
{
    return Flag(Value);
}
HRESULT TcvProduct::get_MaxActionCount(LONG* Value)
{
    return Number(Value);
}
HRESULT TcvProduct::RestoreFactoryActions(IcvProduct** NewProduct)
{
    if (!NewProduct) return E_POINTER;
    *NewProduct = nullptr;
    return S_OK;
}
HRESULT TcvProduct::get_UID(LONG* Value)
{
    return Number(Value);
}
HRESULT TcvProduct::GetDeviceActionsData(VARIANT* Data)
{
    if (!Data) return E_POINTER;
    VariantInit(Data);
    Data->vt = VT_NULL;
    return S_OK;
}
HRESULT TcvProduct::SetDeviceActionsData(VARIANT)
{
    return S_OK;
}
HRESULT TcvProduct::get_ConfigurablePartCount(LONG* Value)
{
    return Number(Value);
}
HRESULT TcvProduct::get_HardwareVersionStr(BSTR* Value)
{
    return Text(Value);
}
HRESULT TcvProduct::get_BootloaderVersionStr(BSTR* Value)
{
    return Text(Value);
}
HRESULT TcvProduct::UpdateLed(LONG, CVLEDCOLOR, LONG)
{
    return S_OK;
}

} // namespace cvk
