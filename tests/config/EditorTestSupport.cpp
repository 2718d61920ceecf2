/*
 * Loads and registers the kit library once, and supplies what the action editor's tests share: an
 * in-memory IcvProduct answered from public fields, a builder of raw action tables, and helpers
 * that pump the event loop or read an action's record. Every product getter goes through Text,
 * Number or Flag, so clearing FValid turns all answers into empty values at once. Device transfers
 * share one lock-guarded table and one pending failure message, which the next Get, Set or Restore
 * call consumes. RestoreFactoryActions retires the object and hands back a fresh one in its place.
 */
#include "EditorTestSupport.h"

#include <QEventLoop>
#include <QTimer>

#include <dlfcn.h>

#include <stdexcept>

#include "editor/TcvActions.h"
#include "common/TestEnv.h"

namespace edtest {

// The lambda runs on the first call only. If it throws, the static is not initialised, so a failed
// load or registration throws again on the next call instead of being remembered.
void RegisterKit()
{
    static void* Library = [] {
        // canonical throws if the library is not in the test library folder, so a missing build
        // shows up as an exception here.
        const std::string Path = std::filesystem::canonical(tvxtest::LibDir() / "libcvk.so").string();
        // RTLD_NOW resolves every symbol at load, so an unresolved one fails here with dlerror's
        // text. The handle is never closed, so the library stays loaded for the rest of the
        // process.
        void* H = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!H) throw std::runtime_error(std::string("cannot load libcvk.so: ") + dlerror());
        // A missing export and a failing registration raise the same error, because both are
        // caught by the check below.
        auto Register = reinterpret_cast<HRESULT (*)()>(dlsym(H, "DllRegisterServer"));
        if (!Register || FAILED(Register())) throw std::runtime_error("cannot register libcvk.so");
        return H;
    }();
    (void)Library;
}

namespace {
// Shared by all products, so each gets its own UID: the first one made has 1000 and the next 1001.
// This includes products made by RestoreFactoryActions.
std::atomic<LONG> NextUID{1000};
}

// The constructor is private, so tests create products only through this; Adopt wraps the new
// object in the returned pointer.
tvxcom::ComPtr<TFakeProduct> TFakeProduct::Make(uint16_t ProductID, uint16_t VendorID)
{
    return tvxcom::ComPtr<TFakeProduct>::Adopt(new TFakeProduct(ProductID, VendorID));
}

TFakeProduct::TFakeProduct(uint16_t ProductID, uint16_t VendorID)
    : ComObject(nullptr), FVendorID(VendorID), FProductID(ProductID), FUID(NextUID++)
{
}

// Returns a copy taken under the lock, so a caller on another thread never reads the vector while
// SetTable replaces it.
std::vector<uint8_t> TFakeProduct::Table() const
{
    std::lock_guard<std::mutex> Guard(FLock);
    return FTable;
}

void TFakeProduct::SetTable(std::vector<uint8_t> Table)
{
    std::lock_guard<std::mutex> Guard(FLock);
    FTable = std::move(Table);
}

HRESULT TFakeProduct::GetTypeInfoCount(UINT* Count)
{
    if (!Count) return E_POINTER;
    *Count = 0;
    return S_OK;
}

// Text, Number and Flag hold the rule for a product that is gone. A null out-pointer gives
// E_POINTER; otherwise S_OK, with an empty string, 0 or VARIANT_FALSE while FValid is false.
HRESULT TFakeProduct::Text(BSTR* Value, const std::string& Text)
{
    if (!Value) return E_POINTER;
    *Value = tvxcom::BstrFromUtf8(FValid ? Text : std::string());
    return S_OK;
}

HRESULT TFakeProduct::Number(LONG* Value, LONG Number)
{
    if (!Value) return E_POINTER;
    *Value = FValid ? Number : 0;
    return S_OK;
}

HRESULT TFakeProduct::Flag(VARIANT_BOOL* Value, bool Flag)
{
    if (!Value) return E_POINTER;
    *Value = FValid && Flag ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Consumes the one-shot failure: a non-empty FFailNext becomes the error description and is
// cleared, so only the next transfer fails. Callers count the call before asking, so failed
// attempts still show in the call counters.
bool TFakeProduct::TakeFailure()
{
    std::lock_guard<std::mutex> Guard(FLock);
    if (FFailNext.empty()) return false;
    tvxcom::SetErrorDescription(IcvProduct::iid, "cvk", FFailNext);
    FFailNext.clear();
    return true;
}

HRESULT TFakeProduct::get_Description(BSTR* Value)
{
    return Text(Value, "Fake Device");
}
HRESULT TFakeProduct::get_SerialNumber(BSTR* Value)
{
    return Text(Value, FSerial);
}
HRESULT TFakeProduct::get_Manager(IcvManager** Value)
{
    if (!Value) return E_POINTER;
    *Value = nullptr;
    return S_OK;
}
HRESULT TFakeProduct::get_IsValid(VARIANT_BOOL* Value)
{
    return Flag(Value, true);
}
HRESULT TFakeProduct::get_ProductID(LONG* Value)
{
    return Number(Value, FProductID);
}
HRESULT TFakeProduct::get_ProductIDStr(BSTR* Value)
{
    // FProductID is 16 bits, so four hex digits and the terminator always fit. For example, 0x1234
    // gives "1234" and 0xAB gives "00AB".
    char S[8];
    std::snprintf(S, sizeof S, "%04X", FProductID);
    return Text(Value, S);
}
HRESULT TFakeProduct::get_Manufacturer(BSTR* Value)
{
    return Text(Value, "Orvane");
}
HRESULT TFakeProduct::get_VendorID(LONG* Value)
{
    return Number(Value, FVendorID);
}
HRESULT TFakeProduct::get_VendorIDStr(BSTR* Value)
{
    char S[8];
    std::snprintf(S, sizeof S, "%04X", FVendorID);
    return Text(Value, S);
}
HRESULT TFakeProduct::get_FirmwareVersionStr(BSTR* Value)
{
    return Text(Value, "1.0.0");
}
HRESULT TFakeProduct::get_ButtonCount(LONG* Value)
{
    return Number(Value, FButtonCount);
}
HRESULT TFakeProduct::get_LedCount(LONG* Value)
{
    return Number(Value, LONG(FLeds.size()));
}
HRESULT TFakeProduct::get_LedDescription(LONG Index, BSTR* Value)
{
    // An index outside FLeds, whether negative or past the end, answers an empty string rather
    // than failing. With the default two LEDs, index 2 gives an empty string.
    return Text(Value, Index >= 0 && size_t(Index) < FLeds.size() ? FLeds[size_t(Index)] : std::string());
}
HRESULT TFakeProduct::get_HasMicrophone(VARIANT_BOOL* Value)
{
    return Flag(Value, true);
}
HRESULT TFakeProduct::get_HasSpeaker(VARIANT_BOOL* Value)
{
    return Flag(Value, FHasSpeaker);
}
HRESULT TFakeProduct::get_IsBootloader(VARIANT_BOOL* Value)
{
    return Flag(Value, FBootloader);
}
HRESULT TFakeProduct::get_MaxActionCount(LONG* Value)
{
    return Number(Value, FMaxActionCount);
}

// A product that is gone returns S_OK with a null product. The replacement copies only the serial,
// action limit and factory table, and its live table is reset to that factory table. Button count,
// LEDs, speaker, bootloader and pending failure start from their defaults, and the replacement
// gets a new UID.
HRESULT TFakeProduct::RestoreFactoryActions(IcvProduct** NewProduct)
{
    if (!NewProduct) return E_POINTER;
    *NewProduct = nullptr;
    if (!FValid) return S_OK;
    ++FRestoreCalls;
    if (TakeFailure()) return E_UNEXPECTED;
    // The device restarts: this object is gone, a new one stands for it.
    tvxcom::ComPtr<TFakeProduct> Back = Make(FProductID, FVendorID);
    Back->FSerial = FSerial;
    Back->FMaxActionCount = FMaxActionCount;
    Back->FFactoryTable = FFactoryTable;
    Back->SetTable(FFactoryTable);
    // From here on this object answers as gone, so an editor still holding it sees empty values.
    FValid = false;
    *NewProduct = Back.detach();
    return S_OK;
}

HRESULT TFakeProduct::get_UID(LONG* Value)
{
    return Number(Value, FUID);
}

HRESULT TFakeProduct::GetDeviceActionsData(VARIANT* Data)
{
    if (!Data) return E_POINTER;
    // VariantInit leaves VT_EMPTY, which a bootloader device returns below; a product that is gone
    // is told apart by VT_NULL.
    VariantInit(Data);
    if (!FValid) {
        Data->vt = VT_NULL;
        return S_OK;
    }
    ++FGetCalls;
    if (TakeFailure()) return E_UNEXPECTED;
    if (FBootloader) return S_OK;
    // The copy is taken under the lock before the variant is built, so a concurrent SetTable
    // cannot change the bytes midway.
    const std::vector<uint8_t> Bytes = Table();
    return tvxcom::MakeByteArrayVariant(Bytes.data(), Bytes.size(), Data);
}

HRESULT TFakeProduct::SetDeviceActionsData(VARIANT Data)
{
    if (!FValid) return S_OK;
    ++FSetCalls;
    if (TakeFailure()) return E_UNEXPECTED;
    std::vector<uint8_t> Bytes;
    // Anything other than a byte array is refused with its own description, and the table is left
    // as it was.
    if (!tvxcom::BytesFromVariant(Data, Bytes)) {
        tvxcom::SetErrorDescription(IcvProduct::iid, "cvk", "SetDeviceActionsData: not a byte array");
        return E_UNEXPECTED;
    }
    SetTable(std::move(Bytes));
    return S_OK;
}

HRESULT TFakeProduct::get_ConfigurablePartCount(LONG* Value)
{
    // Two more than the button count, which is 6 with the default four buttons.
    return Number(Value, FButtonCount + 2);
}
HRESULT TFakeProduct::get_HardwareVersionStr(BSTR* Value)
{
    return Text(Value, "1.0");
}
HRESULT TFakeProduct::get_BootloaderVersionStr(BSTR* Value)
{
    return Text(Value, "1.0");
}
HRESULT TFakeProduct::UpdateLed(LONG, CVLEDCOLOR, LONG)
{
    return S_OK;
}

// Appends one record of the given object type. Only the first eight payload bytes are copied: a
// longer payload is cut, and a shorter one leaves the remaining bytes as the new record had them.
// Returns the builder so that calls can be chained before Bytes().
TTableBuilder& TTableBuilder::Add(int ObjectType, int ObjectIndex, int Event, int ActionType,
                                  std::vector<uint8_t> Payload)
{
    TmcDeviceAction* A = FActions.Add(ObjectType);
    A->SetObjectIndex(ObjectIndex);
    A->SetEventType(Event);
    A->SetActionType(ActionType);
    for (size_t I = 0; I < Payload.size() && I < 8; ++I)
        A->RecP().Bytes[I] = Payload[I];
    return *this;
}

TTableBuilder& TTableBuilder::AddString(int ObjectType, int ObjectIndex, int Event, const std::string& Text)
{
    // Add appends at the end, so the record at Count() - 1 is the one just added, and it takes the
    // text.
    Add(ObjectType, ObjectIndex, Event, at_String);
    FActions.Items(FActions.Count() - 1)->SetDataStr(Text);
    return *this;
}

// The 20 ms timer is tied to Loop, so the loop processes posted and idle events until the timer
// fires and quits it.
void RunIdle()
{
    QEventLoop Loop;
    QTimer::singleShot(20, &Loop, &QEventLoop::quit);
    Loop.exec();
}

QString AsString(IcvAction* Action)
{
    return cv::GetStr(Action, &IcvAction::get_AsString, "AsString");
}

// Reads the first 24 characters of AsString as 12 hex pairs, so "0A1B..." gives 0x0A, 0x1B and so
// on. A pair that is missing or not hex becomes 0, because toUInt returns 0 on failure.
std::vector<uint8_t> RecordOf(IcvAction* Action)
{
    const QString Text = AsString(Action);
    std::vector<uint8_t> Bytes;
    for (int I = 0; I < 12; ++I)
        Bytes.push_back(uint8_t(Text.mid(2 * I, 2).toUInt(nullptr, 16)));
    return Bytes;
}

} // namespace edtest
