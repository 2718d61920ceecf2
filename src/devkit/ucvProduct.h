#pragma once
// TcvProduct: the automation object for one device (IcvProduct). It holds
// the manager's interface for its whole life and a plain reference to the
// device layer's product that the product's destroy notifier clears.
//
// The device link is not part of the library yet: no product object refers
// to a device, so every member answers as for a device that is gone (gets
// give 0, false or an empty string, GetDeviceActionsData a Null variant,
// puts and methods do nothing) and succeeds.
#include "com/ComTypeInfo.h"
#include "devkit/cvkServer.h"

class TmcHIDProduct;

namespace cvk {

class TcvProduct final : public tvxcom::DispatchObject<TcvProduct, IcvProduct, ISupportErrorInfo> {
public:
    // A new object with one reference.
    static TcvProduct* Create(IcvManager* manager, TmcHIDProduct* product);
    static const tvxcom::InterfaceInfo& TypeInfo();

    HRESULT get_Description(BSTR* Value) override;
    HRESULT get_SerialNumber(BSTR* Value) override;
    HRESULT get_Manager(IcvManager** Value) override;
    HRESULT get_IsValid(VARIANT_BOOL* Value) override;
    HRESULT get_ProductID(LONG* Value) override;
    HRESULT get_ProductIDStr(BSTR* Value) override;
    HRESULT get_Manufacturer(BSTR* Value) override;
    HRESULT get_VendorID(LONG* Value) override;
    HRESULT get_VendorIDStr(BSTR* Value) override;
    HRESULT get_FirmwareVersionStr(BSTR* Value) override;
    HRESULT get_ButtonCount(LONG* Value) override;
    HRESULT get_LedCount(LONG* Value) override;
    HRESULT get_LedDescription(LONG Index, BSTR* Value) override;
    HRESULT get_HasMicrophone(VARIANT_BOOL* Value) override;
    HRESULT get_HasSpeaker(VARIANT_BOOL* Value) override;
    HRESULT get_IsBootloader(VARIANT_BOOL* Value) override;
    HRESULT get_MaxActionCount(LONG* Value) override;
    HRESULT RestoreFactoryActions(IcvProduct** NewProduct) override;
    HRESULT get_UID(LONG* Value) override;
    HRESULT GetDeviceActionsData(VARIANT* Data) override;
    HRESULT SetDeviceActionsData(VARIANT Data) override;
    HRESULT get_ConfigurablePartCount(LONG* Value) override;
    HRESULT get_HardwareVersionStr(BSTR* Value) override;
    HRESULT get_BootloaderVersionStr(BSTR* Value) override;
    HRESULT UpdateLed(LONG LedIndex, CVLEDCOLOR LedColor, LONG BlinkRate) override;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    ~TcvProduct();

private:
    TcvProduct(IcvManager* manager, TmcHIDProduct* product);
    HRESULT Text(BSTR* Value);
    HRESULT Number(LONG* Value);
    HRESULT Flag(VARIANT_BOOL* Value);

    tvxcom::ComPtr<IcvManager> FManager;
    TmcHIDProduct* FProduct;
};

} // namespace cvk
