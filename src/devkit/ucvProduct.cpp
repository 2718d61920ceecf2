/*
 * Implements the per-device automation object as thin forwards to a TmcHIDProduct that can go away
 * at any time. Registering for the product's destroy notification in the constructor, and
 * unregistering in the destructor, keeps FProduct either live or null. The Read, ReadFlag,
 * ReadText and Change helpers test FProduct inside Member, so every member falls back to the
 * gone-device defaults and turns device-layer exceptions into an error result. FManager keeps the
 * manager alive as long as the object exists.
 */
#include "devkit/ucvProduct.h"

#include <stdexcept>

#include "device/umcHIDManager.h"
#include "devkit/cvkTypeLib.h"

namespace cvk {

TcvProduct* TcvProduct::Create(IcvManager* manager, TmcHIDProduct* product)
{
    return new TcvProduct(manager, product);
}

TcvProduct::TcvProduct(IcvManager* manager, TmcHIDProduct* product)
    : DispatchObject(&Module()), FManager(manager), FProduct(product)
{
    // This registration is what lets ProductDestroyed null FProduct when the product goes away; a
    // null product needs none.
    if (FProduct) FProduct->AddDestroyNotification(this);
}

TcvProduct::~TcvProduct()
{
    // Only a product that is still live is unregistered, because ProductDestroyed has already
    // nulled the pointer of one that is gone.
    if (FProduct) FProduct->RemoveDestroyNotification(this);
}

void TcvProduct::ProductDestroyed(TmcHIDProduct* AProduct)
{
    // The pointer comparison ignores notices about any other product.
    if (AProduct == FProduct) FProduct = nullptr;
}

const tvxcom::InterfaceInfo& TcvProduct::TypeInfo()
{
    return IcvProductInfo;
}

HRESULT TcvProduct::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == IcvProduct::iid ? S_OK : S_FALSE;
}

template <class T, class F> HRESULT TcvProduct::Read(T* Value, F&& read)
{
    if (!Value) return E_POINTER;
    *Value = T{};
    // *Value was set to T{} beforehand, so both a gone device and an exception leave the default;
    // the read result is cast to T.
    return Member(IcvProduct::iid, [&] {
        if (FProduct) *Value = static_cast<T>(read(*FProduct));
        return S_OK;
    });
}

template <class F> HRESULT TcvProduct::ReadFlag(VARIANT_BOOL* Value, F&& read)
{
    // Maps the bool onto VARIANT_TRUE or VARIANT_FALSE so that Read stores an automation boolean.
    return Read(Value, [&](TmcHIDProduct& p) { return read(p) ? VARIANT_TRUE : VARIANT_FALSE; });
}

template <class F> HRESULT TcvProduct::ReadText(BSTR* Value, F&& read)
{
    if (!Value) return E_POINTER;
    *Value = nullptr;
    return Member(IcvProduct::iid, [&] {
        // *Value was nulled beforehand, so an exception leaves no stale pointer; a gone device
        // gives an empty string.
        SetBstr(Value, FProduct ? std::string(read(*FProduct)) : std::string());
        return S_OK;
    });
}

template <class F> HRESULT TcvProduct::Change(F&& change)
{
    return Member(IcvProduct::iid, [&] {
        if (FProduct) change(*FProduct);
        return S_OK;
    });
}

HRESULT TcvProduct::get_Description(BSTR* Value)
{
    return ReadText(Value, [](TmcHIDProduct& p) { return p.Description(); });
}

HRESULT TcvProduct::get_SerialNumber(BSTR* Value)
{
    return ReadText(Value, [](TmcHIDProduct& p) { return p.GetSerialNumber(); });
}

HRESULT TcvProduct::get_Manager(IcvManager** Value)
{
    // This works even after the device is gone, because FManager is held for the object's whole
    // life.
    return FManager.CopyTo(Value);
}

HRESULT TcvProduct::get_IsValid(VARIANT_BOOL* Value)
{
    // This runs outside Member and cannot fail past the pointer check; it only reports whether the
    // notifier has cleared FProduct.
    if (!Value) return E_POINTER;
    *Value = FProduct ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT TcvProduct::get_ProductID(LONG* Value)
{
    // The ID passes through uint16_t, so it always reads as 0 to 65535; an int of -1 becomes
    // 65535.
    return Read(Value, [](TmcHIDProduct& p) { return LONG(uint16_t(p.GetProductID())); });
}

HRESULT TcvProduct::get_ProductIDStr(BSTR* Value)
{
    return ReadText(Value, [](TmcHIDProduct& p) { return p.GetProductIDStr(); });
}

HRESULT TcvProduct::get_Manufacturer(BSTR* Value)
{
    return ReadText(Value, [](TmcHIDProduct& p) { return p.Manufacturer(); });
}

HRESULT TcvProduct::get_VendorID(LONG* Value)
{
    return Read(Value, [](TmcHIDProduct& p) { return LONG(p.VendorID()); });
}

HRESULT TcvProduct::get_VendorIDStr(BSTR* Value)
{
    return ReadText(Value, [](TmcHIDProduct& p) { return p.GetVendorIDStr(); });
}

HRESULT TcvProduct::get_FirmwareVersionStr(BSTR* Value)
{
    return ReadText(Value, [](TmcHIDProduct& p) { return p.GetFirmwareVersionStr(); });
}

HRESULT TcvProduct::get_ButtonCount(LONG* Value)
{
    return Read(Value, [](TmcHIDProduct& p) { return LONG(p.GetButtonCount()); });
}

HRESULT TcvProduct::get_LedCount(LONG* Value)
{
    return Read(Value, [](TmcHIDProduct& p) { return LONG(p.GetLedCount()); });
}

HRESULT TcvProduct::get_LedDescription(LONG Index, BSTR* Value)
{
    return ReadText(Value, [&](TmcHIDProduct& p) {
        // Only indexes 0 to 9 reach the device layer; any other index gives an empty string
        // without asking it.
        return Index >= 0 && Index <= 9 ? p.GetLedDescription(int(Index)) : std::string();
    });
}

HRESULT TcvProduct::get_HasMicrophone(VARIANT_BOOL* Value)
{
    return ReadFlag(Value, [](TmcHIDProduct& p) { return p.GetHasMicrophone(); });
}

HRESULT TcvProduct::get_HasSpeaker(VARIANT_BOOL* Value)
{
    return ReadFlag(Value, [](TmcHIDProduct& p) { return p.GetHasSpeaker(); });
}

HRESULT TcvProduct::get_IsBootloader(VARIANT_BOOL* Value)
{
    return ReadFlag(Value, [](TmcHIDProduct& p) { return p.GetIsBootloader(); });
}

HRESULT TcvProduct::get_MaxActionCount(LONG* Value)
{
    return Read(Value, [](TmcHIDProduct& p) { return LONG(p.GetMaxActionCount()); });
}

HRESULT TcvProduct::RestoreFactoryActions(IcvProduct** NewProduct)
{
    if (!NewProduct) return E_POINTER;
    *NewProduct = nullptr;
    return Change([&](TmcHIDProduct& p) {
        // The device leaves and comes back as a new product: this object's
        // notifier clears FProduct on the way, and the sinks hear of both.
        TmcHIDProduct* back = p.Manager()->RestoreFactoryActions(&p);
        // back may be null, and then *NewProduct stays null while the call still succeeds; a new
        // object shares this object's manager.
        if (back) *NewProduct = TcvProduct::Create(FManager.get(), back);
    });
}

HRESULT TcvProduct::get_UID(LONG* Value)
{
    return Read(Value, [](TmcHIDProduct& p) { return LONG(p.UID()); });
}

HRESULT TcvProduct::GetDeviceActionsData(VARIANT* Data)
{
    if (!Data) return E_POINTER;
    VariantInit(Data);
    return Member(IcvProduct::iid, [&] {
        // A gone device gives VT_NULL, which callers can tell apart from the VT_EMPTY of
        // bootloader mode.
        if (!FProduct) {
            Data->vt = VT_NULL;
            return S_OK;
        }
        if (FProduct->GetIsBootloader()) return S_OK; // no table: an empty variant
        std::vector<uint8_t> table = FProduct->GetActionsDataFromDevice();
        return tvxcom::MakeByteArrayVariant(table.data(), table.size(), Data);
    });
}

HRESULT TcvProduct::SetDeviceActionsData(VARIANT Data)
{
    // Data that is not a byte array throws inside Change and becomes an error result; on a gone
    // device nothing is checked and the call succeeds.
    return Change([&](TmcHIDProduct& p) {
        std::vector<uint8_t> bytes;
        if (!tvxcom::BytesFromVariant(Data, bytes))
            throw std::invalid_argument("SetDeviceActionsData: the data is not an array of bytes");
        p.SetActionsDataToDevice(bytes);
    });
}

HRESULT TcvProduct::get_ConfigurablePartCount(LONG* Value)
{
    return Read(Value, [](TmcHIDProduct& p) { return LONG(p.GetConfigurablePartCount()); });
}

HRESULT TcvProduct::get_HardwareVersionStr(BSTR* Value)
{
    return ReadText(Value, [](TmcHIDProduct& p) { return p.GetHardwareVersionStr(); });
}

HRESULT TcvProduct::get_BootloaderVersionStr(BSTR* Value)
{
    return ReadText(Value, [](TmcHIDProduct& p) { return p.GetBootloaderVersionStr(); });
}

HRESULT TcvProduct::UpdateLed(LONG LedIndex, CVLEDCOLOR LedColor, LONG BlinkRate)
{
    // Only the low byte of BlinkRate reaches the device, so 300 is sent as 44.
    return Change(
        [&](TmcHIDProduct& p) { p.UpdateLed(int(LedIndex), int(LedColor), int(BlinkRate & 0xFF)); });
}

} // namespace cvk
