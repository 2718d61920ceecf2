#pragma once
// What the action editor's tests share: the kit registered in the test's
// private registry, a stand-in device that answers IcvProduct as the kit's
// product object does, and small helpers for tables and actions.
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "actions/umcActions.h"
#include "com/ComObject.h"
#include "devkit/cvk.h"

namespace edtest {

// Registers libcvk.so of the build in the test's registry root (once).
void RegisterKit();

// A device as the editor sees it through IcvProduct. Gone (Valid false):
// gets answer 0, false or "", GetDeviceActionsData a Null variant, the
// rest does nothing, and every call succeeds. The table is what the device
// holds; transfers may run on a helper thread, so it is guarded.
class TFakeProduct final : public tvxcom::ComObject<TFakeProduct, IcvProduct> {
public:
    static tvxcom::ComPtr<TFakeProduct> Make(uint16_t ProductID = 0x1234, uint16_t VendorID = 0x2958);

    uint16_t FVendorID;
    uint16_t FProductID;
    std::string FSerial = "S1";
    LONG FMaxActionCount = MaxActionEntires;
    LONG FButtonCount = 4;
    std::vector<std::string> FLeds{"Red", "Green"};
    bool FHasSpeaker = true;
    bool FBootloader = false;
    std::atomic<bool> FValid{true};
    std::vector<uint8_t> FFactoryTable;
    // Fails the next device transfer with this message when not empty.
    std::string FFailNext;
    std::atomic<int> FGetCalls{0};
    std::atomic<int> FSetCalls{0};
    std::atomic<int> FRestoreCalls{0};

    std::vector<uint8_t> Table() const;
    void SetTable(std::vector<uint8_t> Table);

    // IDispatch: not offered (the editor binds by position).
    HRESULT GetTypeInfoCount(UINT* Count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }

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
    // Restores the factory table; the device comes back as a new product
    // object and this one is gone.
    HRESULT RestoreFactoryActions(IcvProduct** NewProduct) override;
    HRESULT get_UID(LONG* Value) override;
    HRESULT GetDeviceActionsData(VARIANT* Data) override;
    HRESULT SetDeviceActionsData(VARIANT Data) override;
    HRESULT get_ConfigurablePartCount(LONG* Value) override;
    HRESULT get_HardwareVersionStr(BSTR* Value) override;
    HRESULT get_BootloaderVersionStr(BSTR* Value) override;
    HRESULT UpdateLed(LONG LedIndex, CVLEDCOLOR LedColor, LONG BlinkRate) override;

private:
    friend class tvxcom::ComObject<TFakeProduct, IcvProduct>;
    TFakeProduct(uint16_t ProductID, uint16_t VendorID);
    HRESULT Text(BSTR* Value, const std::string& Text);
    HRESULT Number(LONG* Value, LONG Number);
    HRESULT Flag(VARIANT_BOOL* Value, bool Flag);
    bool TakeFailure();

    mutable std::mutex FLock;
    std::vector<uint8_t> FTable;
    LONG FUID;
};

// A raw table block from records built by the action model.
class TTableBuilder {
public:
    TTableBuilder& Add(int ObjectType, int ObjectIndex, int Event, int ActionType,
                       std::vector<uint8_t> Payload = {});
    TTableBuilder& AddString(int ObjectType, int ObjectIndex, int Event, const std::string& Text);
    std::vector<uint8_t> Bytes() const { return FActions.SaveToBuffer(); }
    int Count() const { return FActions.Count(); }

private:
    TmcDeviceActions FActions;
};

// Runs the event loop until it has waited for events once, so what runs
// whenever the application is idle has run.
void RunIdle();

// The record bytes of an action (24 hex digits of its AsString).
std::vector<uint8_t> RecordOf(IcvAction* Action);
QString AsString(IcvAction* Action);

} // namespace edtest
