#pragma once
// TcvAction: the automation object for one action of an action list
// (IcvAction). It holds a counted reference to its list object and a plain
// reference to the action that the action's destroy notifier clears, so it
// stays callable after the action is gone (gets give 0, false or an empty
// string; puts and methods do nothing).
#include "actions/umcActions.h"
#include "com/ComTypeInfo.h"
#include "devkit/cvkServer.h"

namespace cvk {

class TcvAction final : public tvxcom::DispatchObject<TcvAction, IcvAction, ISupportErrorInfo>,
                        private TmcDeviceActionNotifier {
public:
    // A new object with one reference, for an action of the list actions.
    static TcvAction* Create(IcvActions* actions, TmcDeviceAction* action);
    static const tvxcom::InterfaceInfo& TypeInfo();

    HRESULT get_ObjectType(CVOBJECTTYPE* Value) override;
    HRESULT get_DataStr(BSTR* Value) override;
    HRESULT put_DataStr(BSTR value) override;
    HRESULT get_ObjectIndex(LONG* Value) override;
    HRESULT put_ObjectIndex(LONG value) override;
    HRESULT get_EventType(CVEVENTTYPE* Value) override;
    HRESULT put_EventType(CVEVENTTYPE value) override;
    HRESULT get_ActionType(CVACTIONTYPE* Value) override;
    HRESULT put_ActionType(CVACTIONTYPE value) override;
    HRESULT get_LedIndex(BYTE* Value) override;
    HRESULT put_LedIndex(BYTE value) override;
    HRESULT get_LedColor(CVLEDCOLOR* Value) override;
    HRESULT put_LedColor(CVLEDCOLOR value) override;
    HRESULT get_LedBlinkRate(BYTE* Value) override;
    HRESULT put_LedBlinkRate(BYTE value) override;
    HRESULT get_KBLength(BYTE* Value) override;
    HRESULT put_KBLength(BYTE value) override;
    HRESULT get_KBKeys(LONG Index, BYTE* Value) override;
    HRESULT put_KBKeys(LONG Index, BYTE value) override;
    HRESULT get_MouseButton(CVMOUSEBUTTON* Value) override;
    HRESULT put_MouseButton(CVMOUSEBUTTON value) override;
    HRESULT get_MouseX(BYTE* Value) override;
    HRESULT put_MouseX(BYTE value) override;
    HRESULT get_MouseY(BYTE* Value) override;
    HRESULT put_MouseY(BYTE value) override;
    HRESULT get_MouseZ(BYTE* Value) override;
    HRESULT put_MouseZ(BYTE value) override;
    HRESULT get_CmdType(CVCOMMANDTYPE* Value) override;
    HRESULT put_CmdType(CVCOMMANDTYPE value) override;
    HRESULT get_VolMicAction(CVVOLUMEACTION* Value) override;
    HRESULT put_VolMicAction(CVVOLUMEACTION value) override;
    HRESULT get_VolSpeakerAction(CVVOLUMEACTION* Value) override;
    HRESULT put_VolSpeakerAction(CVVOLUMEACTION value) override;
    HRESULT get_VolMicIncrement(SHORT* Value) override;
    HRESULT put_VolMicIncrement(SHORT value) override;
    HRESULT get_VolSpeakerIncrement(SHORT* Value) override;
    HRESULT put_VolSpeakerIncrement(SHORT value) override;
    HRESULT get_EventDesc(BSTR* Value) override;
    HRESULT get_ActionDesc(BSTR* Value) override;
    HRESULT get_ActionDetail(BSTR* Value) override;
    HRESULT get_ObjectDesc(BSTR* Value) override;
    HRESULT get_ObjectName(BSTR* Value) override;
    HRESULT get_AsString(BSTR* Value) override;
    HRESULT get_Index(LONG* Value) override;
    HRESULT get_Actions(IcvActions** Value) override;
    HRESULT get_UID(LONG* Value) override;
    HRESULT get_CmdButtonIndex(SHORT* Value) override;
    HRESULT put_CmdButtonIndex(SHORT value) override;
    HRESULT Delete() override;
    HRESULT get_IsValid(VARIANT_BOOL* Value) override;
    HRESULT get_CmdButtonEvent(CVEVENTTYPE* Value) override;
    HRESULT put_CmdButtonEvent(CVEVENTTYPE value) override;
    HRESULT get_VolMicLevel(SHORT* Value) override;
    HRESULT put_VolMicLevel(SHORT value) override;
    HRESULT get_VolSpeakerLevel(SHORT* Value) override;
    HRESULT put_VolSpeakerLevel(SHORT value) override;
    HRESULT get_CmdVoiceID(LONG* Value) override;
    HRESULT put_CmdVoiceID(LONG value) override;
    HRESULT get_CmdMicAction(CVMICACTIONTYPE* Value) override;
    HRESULT put_CmdMicAction(CVMICACTIONTYPE value) override;
    HRESULT get_CmdButtonMask(LONG* Value) override;
    HRESULT put_CmdButtonMask(LONG value) override;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    ~TcvAction();

private:
    TcvAction(IcvActions* actions, TmcDeviceAction* action);
    void ActionDestroyed(TmcDeviceAction* action) override;

    // A get: *Value is T{} while the action is gone, else read(action).
    template <class T, class F> HRESULT Read(T* Value, F&& read);
    template <class F> HRESULT ReadText(BSTR* Value, F&& read);
    // A put or method: does nothing while the action is gone.
    template <class F> HRESULT Change(F&& change);

    tvxcom::ComPtr<IcvActions> FActions;
    TmcDeviceAction* FAction;
};

} // namespace cvk
