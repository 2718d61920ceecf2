/*
 * Decodes each input report, after the base manager has handled it, into one of four typed events
 * and passes each event to its handler when one is attached; report types other than the three
 * known ones get only the base handling.
 */
#include "device/umcCorvelHIDManager.h"

void TmcCorvelHIDManager::DoInput(TmcHIDProduct* AProduct, TmcHIDDevice* ADevice,
                                  const TJoystickReports& InputReport, uint16_t Size)
{
    // The base call comes first, so OnInput sees every report before its decoded event fires.
    TmcHIDManager::DoInput(AProduct, ADevice, InputReport, Size);
    const uint16_t payload = InputReport.Payload();
    switch (InputReport.CmdType()) {
    case ct_JoystickButton:
        // A zero payload marks a joystick-button change, and then the mask itself is passed as a
        // signed 16-bit value; e.g. mask 0x8000 arrives as -32768.
        if (payload != 0)
            DoButtonEvent(AProduct, TCmdButtonEventType(payload & 0xFF), MaskToIndex(InputReport.BtnMask()));
        else
            DoJSButtonEvent(AProduct, int16_t(InputReport.BtnMask()));
        break;
    case ct_VoiceCommand:
        DoVoiceCommandEvent(AProduct, int16_t(payload), 0);
        break;
    case ct_MicControl:
        DoMicControlEvent(AProduct, TMicControlType(payload), 0);
        break;
    default:
        break;
    }
}

void TmcCorvelHIDManager::DoButtonEvent(TmcHIDProduct* AProduct, TCmdButtonEventType AEvent, int BtnIndex)
{
    if (OnButtonEvent) OnButtonEvent(AProduct, AEvent, BtnIndex);
}

void TmcCorvelHIDManager::DoJSButtonEvent(TmcHIDProduct* AProduct, int BtnMask)
{
    if (OnJSButtonEvent) OnJSButtonEvent(AProduct, BtnMask);
}

void TmcCorvelHIDManager::DoVoiceCommandEvent(TmcHIDProduct* AProduct, int CommandID, int Data)
{
    if (OnVoiceCommandEvent) OnVoiceCommandEvent(AProduct, CommandID, Data);
}

void TmcCorvelHIDManager::DoMicControlEvent(TmcHIDProduct* AProduct, TMicControlType MicAction, int Data)
{
    if (OnMicControlEvent) OnMicControlEvent(AProduct, MicAction, Data);
}
