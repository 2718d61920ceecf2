#pragma once
// TcvProduct: the automation object for one device (IcvProduct). It holds
// the manager's interface for its whole life and a plain reference to the
// device layer's product that the product's destroy notifier clears. Once
// the device is gone every member still succeeds: gets give 0, false or an
// empty string, GetDeviceActionsData a Null variant, puts and methods do
// nothing. A failure inside the device layer gives E_UNEXPECTED with its
// message as error information; the object stays usable.
#include "com/ComTypeInfo.h"
#include "device/umcHIDInterface.h"
#include "devkit/cvkServer.h"

namespace cvk {

class TcvProduct final : public tvxcom::DispatchObject<TcvProduct, IcvProduct, ISupportErrorInfo>,
                         private TmcHIDProductNotifier {
public:
    // A new object with one reference; product may be null (a device that is gone).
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
    // The device restores its factory table and restarts; the result is a
    // new object for the device that came back, or none. This object is
    // invalid from the moment the device left.
    HRESULT RestoreFactoryActions(IcvProduct** NewProduct) override;
    HRESULT get_UID(LONG* Value) override;
    // The table as a byte array (lower bound 0); empty in bootloader mode.
    HRESULT GetDeviceActionsData(VARIANT* Data) override;
    // Every element of a byte array, whatever its lower bound; anything else fails.
    HRESULT SetDeviceActionsData(VARIANT Data) override;
    HRESULT get_ConfigurablePartCount(LONG* Value) override;
    HRESULT get_HardwareVersionStr(BSTR* Value) override;
    HRESULT get_BootloaderVersionStr(BSTR* Value) override;
    HRESULT UpdateLed(LONG LedIndex, CVLEDCOLOR LedColor, LONG BlinkRate) override;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    ~TcvProduct();

private:
    TcvProduct(IcvManager* manager, TmcHIDProduct* product);
    void ProductDestroyed(TmcHIDProduct* AProduct) override;

    template <class T, class F> HRESULT Read(T* Value, F&& read);
    template <class F> HRESULT ReadFlag(VARIANT_BOOL* Value, F&& read);
    template <class F> HRESULT ReadText(BSTR* Value, F&& read);
    template <class F> HRESULT Change(F&& change);

    tvxcom::ComPtr<IcvManager> FManager;
    TmcHIDProduct* FProduct;
};

} // namespace cvk
