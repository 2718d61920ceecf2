/*
 * Implements the action-list automation object over a TmcDeviceActions it owns: count, items, file
 * and buffer load and save, reordering, clearing and adding. Members that touch the list run
 * inside Member, so an exception from the list layer comes back as an error result. Every action
 * object handed out is created with this object as its list, so it keeps the list alive.
 */
#include "devkit/ucvActions.h"

#include "devkit/cvkTypeLib.h"
#include "devkit/ucvAction.h"

namespace cvk {

TcvActions* TcvActions::Create()
{
    return new TcvActions();
}

TcvActions::TcvActions() : DispatchObject(&Module()), FActions(std::make_unique<TmcDeviceActions>()) {}

TcvActions::~TcvActions() = default;

const tvxcom::InterfaceInfo& TcvActions::TypeInfo()
{
    return IcvActionsInfo;
}

HRESULT TcvActions::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == IcvActions::iid ? S_OK : S_FALSE;
}

HRESULT TcvActions::get_Count(LONG* Value)
{
    if (!Value) return E_POINTER;
    *Value = LONG(FActions->Count());
    return S_OK;
}

HRESULT TcvActions::get_Item(LONG Index, IcvAction** Value)
{
    if (!Value) return E_POINTER;
    *Value = nullptr;
    return Member(IcvActions::iid, [&] {
        // An index outside 0 to Count-1 leaves *Value null and still returns S_OK. For example,
        // with Count 3, an Index of 3 or -1 gives no object.
        if (Index >= 0 && Index < LONG(FActions->Count()))
            *Value = TcvAction::Create(this, FActions->Items(int(Index)));
        return S_OK;
    });
}

HRESULT TcvActions::LoadFromFile(BSTR FileName)
{
    return Member(IcvActions::iid, [&] {
        FActions->LoadFromFile(tvxcom::Utf8FromBstr(FileName));
        return S_OK;
    });
}

HRESULT TcvActions::SaveToFile(BSTR FileName)
{
    return Member(IcvActions::iid, [&] {
        FActions->SaveToFile(tvxcom::Utf8FromBstr(FileName));
        return S_OK;
    });
}

HRESULT TcvActions::Exchange(LONG Index1, LONG Index2)
{
    return Member(IcvActions::iid, [&] {
        FActions->Exchange(int(Index1), int(Index2));
        return S_OK;
    });
}

HRESULT TcvActions::Clear()
{
    return Member(IcvActions::iid, [&] {
        FActions->Clear();
        return S_OK;
    });
}

HRESULT TcvActions::get_DeviceActionCount(LONG* Value)
{
    if (!Value) return E_POINTER;
    *Value = 0;
    return Member(IcvActions::iid, [&] {
        *Value = LONG(FActions->DeviceActionCount());
        return S_OK;
    });
}

HRESULT TcvActions::Add(CVOBJECTTYPE ObjectType, IcvAction** Action)
{
    if (!Action) return E_POINTER;
    *Action = nullptr;
    return Member(IcvActions::iid, [&] {
        // Only the low byte of ObjectType reaches the list, so a value of 0x105 is added as type
        // 5.
        TmcDeviceAction* a = FActions->Add(uint8_t(ObjectType & 0xFF));
        *Action = TcvAction::Create(this, a);
        return S_OK;
    });
}

HRESULT TcvActions::GetRawData(VARIANT* Buffer)
{
    if (!Buffer) return E_POINTER;
    // VariantInit runs before Member, so the caller's VARIANT holds a defined VT_EMPTY even when
    // saving the list throws.
    VariantInit(Buffer);
    return Member(IcvActions::iid, [&] {
        std::vector<uint8_t> raw = FActions->SaveToBuffer();
        // The result of building the byte-array variant becomes the method's own result.
        return tvxcom::MakeByteArrayVariant(raw.data(), raw.size(), Buffer);
    });
}

HRESULT TcvActions::SetRawData(VARIANT Buffer)
{
    return Member(IcvActions::iid, [&] {
        // Masking off VT_BYREF makes a by-reference Empty or Null clear the list just like its
        // direct form.
        VARTYPE vt = Buffer.vt & VARTYPE(~VT_BYREF);
        std::vector<uint8_t> bytes;
        if (vt == VT_EMPTY || vt == VT_NULL)
            FActions->Clear();
        else if (tvxcom::BytesFromVariant(Buffer, bytes)) // every element, whatever the lower bound
            FActions->LoadFromBuffer(bytes.data(), bytes.size());
        return S_OK;
    });
}

} // namespace cvk
