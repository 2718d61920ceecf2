/*
 * Presents one device action to automation clients as an IcvAction object. Each property forwards
 * to the wrapped TmcDeviceAction through three helpers: Read and ReadText for getters and Change
 * for setters, each run inside Member so that device failures become HRESULTs with error
 * information. The constructor registers for the action's destroy notification and the destructor
 * removes it; once the action is destroyed, FAction is null, getters return zero or an empty
 * string, and setters do nothing, all with S_OK. Codes are narrowed when stored and widened with
 * masks when read back.
 */
#include "devkit/ucvAction.h"

#include "devkit/cvkTypeLib.h"

namespace cvk {

namespace {

// How stored codes widen into results: "bits 0-6", "low byte", or the low
// byte as a signed number.
LONG Bits0to6(unsigned v)
{
    // Drops bit 7, so a stored 0x85 reads as 5.
    return LONG(v & 0x7F);
}
LONG LowByte(unsigned v)
{
    return LONG(v & 0xFF);
}
LONG SignedLowByte(unsigned v)
{
    // A low byte of 0xFF reads as -1 and 0x164 reads as 100 (0x64); any higher bits are ignored.
    return LONG(int8_t(uint8_t(v & 0xFF)));
}

} // namespace

TcvAction* TcvAction::Create(IcvActions* actions, TmcDeviceAction* action)
{
    return new TcvAction(actions, action);
}

TcvAction::TcvAction(IcvActions* actions, TmcDeviceAction* action)
    : DispatchObject(&Module()), FActions(actions), FAction(action)
{
    // A null action is accepted; the object then starts out invalid. This registration is paired
    // with the removal in the destructor.
    if (FAction) FAction->AddDestroyNotification(this);
}

TcvAction::~TcvAction()
{
    if (FAction) FAction->RemoveDestroyNotification(this);
}

void TcvAction::ActionDestroyed(TmcDeviceAction* action)
{
    // Only the wrapped action clears FAction; notifications about any other action are ignored.
    if (action == FAction) FAction = nullptr;
}

const tvxcom::InterfaceInfo& TcvAction::TypeInfo()
{
    return IcvActionInfo;
}

HRESULT TcvAction::InterfaceSupportsErrorInfo(REFIID riid)
{
    // Only IcvAction reports error information, which matches the iid that each helper passes to
    // Member.
    return riid == IcvAction::iid ? S_OK : S_FALSE;
}

template <class T, class F> HRESULT TcvAction::Read(T* Value, F&& read)
{
    // Zeroed before the body runs, so the caller gets 0 when FAction is null or when the read
    // throws.
    if (!Value) return E_POINTER;
    *Value = T{};
    return Member(IcvAction::iid, [&] {
        if (FAction) *Value = static_cast<T>(read(*FAction));
        return S_OK;
    });
}

template <class F> HRESULT TcvAction::ReadText(BSTR* Value, F&& read)
{
    if (!Value) return E_POINTER;
    *Value = nullptr;
    return Member(IcvAction::iid, [&] {
        // With no action the result is an empty BSTR rather than null; a bad_alloc from SetBstr
        // goes to Member's handling.
        SetBstr(Value, FAction ? std::string(read(*FAction)) : std::string());
        return S_OK;
    });
}

template <class F> HRESULT TcvAction::Change(F&& change)
{
    return Member(IcvAction::iid, [&] {
        // With no action the setter succeeds without doing anything, so clients cannot tell from
        // the result that it had no effect.
        if (FAction) change(*FAction);
        return S_OK;
    });
}

HRESULT TcvAction::get_ObjectType(CVOBJECTTYPE* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return Bits0to6(a.GetObjectType()); });
}

HRESULT TcvAction::get_DataStr(BSTR* Value)
{
    return ReadText(Value, [](TmcDeviceAction& a) { return a.GetDataStr(); });
}

HRESULT TcvAction::put_DataStr(BSTR value)
{
    return Change([&](TmcDeviceAction& a) { a.SetDataStr(tvxcom::Utf8FromBstr(value)); });
}

HRESULT TcvAction::get_ObjectIndex(LONG* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return LONG(a.GetObjectIndex()); });
}

HRESULT TcvAction::put_ObjectIndex(LONG value)
{
    // Truncated to a byte: 256 stores 0 and -1 stores 255.
    return Change([&](TmcDeviceAction& a) { a.SetObjectIndex(uint8_t(value)); });
}

HRESULT TcvAction::get_EventType(CVEVENTTYPE* Value)
{
    // Only the low byte is returned, so a stored 0x109 reads as 9 (CVEV_CLICK).
    return Read(Value, [](TmcDeviceAction& a) { return LowByte(a.GetEventType()); });
}

HRESULT TcvAction::put_EventType(CVEVENTTYPE value)
{
    return Change([&](TmcDeviceAction& a) { a.SetEventType(uint8_t(value)); });
}

HRESULT TcvAction::get_ActionType(CVACTIONTYPE* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return Bits0to6(a.GetActionType()); });
}

HRESULT TcvAction::put_ActionType(CVACTIONTYPE value)
{
    return Change([&](TmcDeviceAction& a) { a.SetActionType(uint8_t(value)); });
}

HRESULT TcvAction::get_LedIndex(BYTE* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return a.GetLedIndex(); });
}

HRESULT TcvAction::put_LedIndex(BYTE value)
{
    return Change([&](TmcDeviceAction& a) { a.SetLedIndex(value); });
}

HRESULT TcvAction::get_LedColor(CVLEDCOLOR* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return Bits0to6(a.GetLedColor()); });
}

HRESULT TcvAction::put_LedColor(CVLEDCOLOR value)
{
    // Only the eight colours; the low byte decides (0x107 is white).
    return Change([&](TmcDeviceAction& a) {
        // Any other low byte, such as 8, is ignored, and the call still returns S_OK.
        if ((uint32_t(value) & 0xFF) <= 7) a.SetLedColor(uint8_t(value));
    });
}

HRESULT TcvAction::get_LedBlinkRate(BYTE* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return a.GetLedBlinkRate(); });
}

HRESULT TcvAction::put_LedBlinkRate(BYTE value)
{
    return Change([&](TmcDeviceAction& a) { a.SetLedBlinkRate(value); });
}

HRESULT TcvAction::get_KBLength(BYTE* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return a.GetKBLength(); });
}

HRESULT TcvAction::put_KBLength(BYTE value)
{
    return Change([&](TmcDeviceAction& a) { a.SetKBLength(value); });
}

HRESULT TcvAction::get_KBKeys(LONG Index, BYTE* Value)
{
    return Read(Value, [&](TmcDeviceAction& a) -> BYTE {
        // An index outside 0 to MaxActionKeys-1 reads as 0 instead of failing.
        return Index >= 0 && Index < MaxActionKeys ? a.GetKBKeys(int(Index)) : 0;
    });
}

HRESULT TcvAction::put_KBKeys(LONG Index, BYTE value)
{
    return Change([&](TmcDeviceAction& a) {
        // Out-of-range indexes are ignored without an error, matching the getter.
        if (Index >= 0 && Index < MaxActionKeys) a.SetKBKeys(int(Index), value);
    });
}

HRESULT TcvAction::get_MouseButton(CVMOUSEBUTTON* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return Bits0to6(a.GetMouseButton()); });
}

HRESULT TcvAction::put_MouseButton(CVMOUSEBUTTON value)
{
    return Change([&](TmcDeviceAction& a) { a.SetMouseButton(uint8_t(value)); });
}

HRESULT TcvAction::get_MouseX(BYTE* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return a.GetMouseX(); });
}

HRESULT TcvAction::put_MouseX(BYTE value)
{
    return Change([&](TmcDeviceAction& a) { a.SetMouseX(value); });
}

HRESULT TcvAction::get_MouseY(BYTE* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return a.GetMouseY(); });
}

HRESULT TcvAction::put_MouseY(BYTE value)
{
    return Change([&](TmcDeviceAction& a) { a.SetMouseY(value); });
}

HRESULT TcvAction::get_MouseZ(BYTE* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return a.GetMouseZ(); });
}

HRESULT TcvAction::put_MouseZ(BYTE value)
{
    return Change([&](TmcDeviceAction& a) { a.SetMouseZ(value); });
}

HRESULT TcvAction::get_CmdType(CVCOMMANDTYPE* Value)
{
    // The joystick-button kind (0) reads as CVCM_NONE and 100 as CVCM_BUTTONEVENT.
    return Read(Value, [](TmcDeviceAction& a) { return SignedLowByte(a.GetCmdType()); });
}

HRESULT TcvAction::put_CmdType(CVCOMMANDTYPE value)
{
    // All 16 bits are stored but the getter reads only the signed low byte, so writing 0x1FF
    // stores 511 and reads back as -1.
    return Change([&](TmcDeviceAction& a) { a.SetCmdType(uint16_t(value)); });
}

HRESULT TcvAction::get_VolMicAction(CVVOLUMEACTION* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return Bits0to6(a.GetVolMicAction()); });
}

HRESULT TcvAction::put_VolMicAction(CVVOLUMEACTION value)
{
    return Change([&](TmcDeviceAction& a) { a.SetVolMicAction(uint8_t(value)); });
}

HRESULT TcvAction::get_VolSpeakerAction(CVVOLUMEACTION* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return Bits0to6(a.GetVolSpeakerAction()); });
}

HRESULT TcvAction::put_VolSpeakerAction(CVVOLUMEACTION value)
{
    return Change([&](TmcDeviceAction& a) { a.SetVolSpeakerAction(uint8_t(value)); });
}

HRESULT TcvAction::get_VolMicIncrement(SHORT* Value)
{
    // Kept signed in both directions, so a negative increment survives a round trip.
    return Read(Value, [](TmcDeviceAction& a) { return SHORT(a.GetVolMicIncrement()); });
}

HRESULT TcvAction::put_VolMicIncrement(SHORT value)
{
    return Change([&](TmcDeviceAction& a) { a.SetVolMicIncrement(int16_t(value)); });
}

HRESULT TcvAction::get_VolSpeakerIncrement(SHORT* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return SHORT(a.GetVolSpeakerIncrement()); });
}

HRESULT TcvAction::put_VolSpeakerIncrement(SHORT value)
{
    return Change([&](TmcDeviceAction& a) { a.SetVolSpeakerIncrement(int16_t(value)); });
}

HRESULT TcvAction::get_EventDesc(BSTR* Value)
{
    return ReadText(Value, [](TmcDeviceAction& a) { return a.GetEventDesc(); });
}

HRESULT TcvAction::get_ActionDesc(BSTR* Value)
{
    return ReadText(Value, [](TmcDeviceAction& a) { return a.GetActionDesc(); });
}

HRESULT TcvAction::get_ActionDetail(BSTR* Value)
{
    return ReadText(Value, [](TmcDeviceAction& a) { return a.GetActionDetail(); });
}

HRESULT TcvAction::get_ObjectDesc(BSTR* Value)
{
    return ReadText(Value, [](TmcDeviceAction& a) { return a.GetObjectDesc(); });
}

HRESULT TcvAction::get_ObjectName(BSTR* Value)
{
    return ReadText(Value, [](TmcDeviceAction& a) { return a.GetObjectName(); });
}

HRESULT TcvAction::get_AsString(BSTR* Value)
{
    return ReadText(Value, [](TmcDeviceAction& a) { return a.GetAsString(); });
}

HRESULT TcvAction::get_Index(LONG* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return LONG(a.Index()); });
}

HRESULT TcvAction::get_Actions(IcvActions** Value)
{
    // Returns the collection given at creation without touching FAction, so this works even after
    // the action is gone.
    return FActions.CopyTo(Value);
}

HRESULT TcvAction::get_UID(LONG* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return LONG(a.UID()); });
}

HRESULT TcvAction::get_CmdButtonIndex(SHORT* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return SHORT(a.GetCmdButtonIndex()); });
}

HRESULT TcvAction::put_CmdButtonIndex(SHORT value)
{
    return Change([&](TmcDeviceAction& a) {
        // Negative indexes are ignored, and the call still returns S_OK.
        if (value >= 0) a.SetCmdButtonIndex(value);
    });
}

// A second call finds FAction already null and deletes nothing.
HRESULT TcvAction::Delete()
{
    // Destroying the action clears FAction through the notifier, here and in
    // every other object for the same action.
    return Change([](TmcDeviceAction& a) { delete &a; });
}

HRESULT TcvAction::get_IsValid(VARIANT_BOOL* Value)
{
    // Not routed through Member; it only tests whether the wrapped action still exists.
    if (!Value) return E_POINTER;
    *Value = FAction ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT TcvAction::get_CmdButtonEvent(CVEVENTTYPE* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return LowByte(a.GetCmdButtonEvent()); });
}

HRESULT TcvAction::put_CmdButtonEvent(CVEVENTTYPE value)
{
    return Change([&](TmcDeviceAction& a) {
        // Only 0 to 255 are stored; 256 or -1 is ignored, and the call still returns S_OK.
        if (value >= 0 && value <= 255) a.SetCmdButtonEvent(uint16_t(value));
    });
}

HRESULT TcvAction::get_VolMicLevel(SHORT* Value)
{
    // Both directions keep only a byte, so writing 300 stores 44 and reads back as 44.
    return Read(Value, [](TmcDeviceAction& a) { return SHORT(LowByte(a.GetVolMicLevel())); });
}

HRESULT TcvAction::put_VolMicLevel(SHORT value)
{
    return Change([&](TmcDeviceAction& a) { a.SetVolMicLevel(uint8_t(value)); });
}

HRESULT TcvAction::get_VolSpeakerLevel(SHORT* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return SHORT(LowByte(a.GetVolSpeakerLevel())); });
}

HRESULT TcvAction::put_VolSpeakerLevel(SHORT value)
{
    return Change([&](TmcDeviceAction& a) { a.SetVolSpeakerLevel(uint8_t(value)); });
}

HRESULT TcvAction::get_CmdVoiceID(LONG* Value)
{
    // Stored and read as a signed 16-bit value: 40000 becomes -25536, and 70000 becomes 4464.
    return Read(Value, [](TmcDeviceAction& a) { return LONG(int16_t(a.GetCmdVoiceID())); });
}

HRESULT TcvAction::put_CmdVoiceID(LONG value)
{
    return Change([&](TmcDeviceAction& a) { a.SetCmdVoiceID(int16_t(value)); });
}

HRESULT TcvAction::get_CmdMicAction(CVMICACTIONTYPE* Value)
{
    return Read(Value, [](TmcDeviceAction& a) { return SignedLowByte(a.GetCmdMicAction()); });
}

HRESULT TcvAction::put_CmdMicAction(CVMICACTIONTYPE value)
{
    return Change([&](TmcDeviceAction& a) { a.SetCmdMicAction(uint16_t(value)); });
}

HRESULT TcvAction::get_CmdButtonMask(LONG* Value)
{
    // Read back as signed 16 bits, so a mask with bit 15 set, such as 0x8000, reads as -32768.
    return Read(Value, [](TmcDeviceAction& a) { return LONG(int16_t(a.GetCmdButtonMask())); });
}

HRESULT TcvAction::put_CmdButtonMask(LONG value)
{
    return Change([&](TmcDeviceAction& a) { a.SetCmdButtonMask(uint16_t(value)); });
}

} // namespace cvk
