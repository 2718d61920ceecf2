#pragma once
// TmcCorvelHIDManager: the device manager of the development kit and of
// tarnvox-bus, so both decode reports alike. Besides what every device
// manager does (including OnInput), it decodes each command report into one
// of four events: a button event, a joystick-button change, a voice command
// or a microphone-control command.
//
// Like its base it belongs to the thread that creates it: the events run
// there, from ProcessEvents(), in the order the reports arrived.
#include <functional>
#include <memory>

#include "device/umcHIDManager.h"

// AEvent is the low byte of the report's event word; BtnIndex the 1-based
// number of the lowest button in the mask, 0 when none is set.
using TmcCmdButtonEvent =
    std::function<void(TmcHIDProduct* AProduct, TCmdButtonEventType AEvent, int BtnIndex)>;
// The mask as the report's signed 16-bit field (bit 0 = button 1).
using TmcCmdJSButtonEvent = std::function<void(TmcHIDProduct* AProduct, int BtnMask)>;
// CommandID as a signed 16-bit number; Data is 0.
using TmcCmdVoiceEvent = std::function<void(TmcHIDProduct* AProduct, int CommandID, int Data)>;
// MicAction is the report's 16-bit control word; Data is 0.
using TmcCmdMicControlEvent =
    std::function<void(TmcHIDProduct* AProduct, TMicControlType MicAction, int Data)>;

class TmcCorvelHIDManager : public TmcHIDManager {
public:
    using TmcHIDManager::TmcHIDManager;

    // What the plain manager does (OnInput), then the report's own event:
    // type 0 with a non-zero event word a button event, with 0 a joystick-
    // button change; type 1 a voice command; type 2 a microphone control;
    // other types nothing.
    void DoInput(TmcHIDProduct* AProduct, TmcHIDDevice* ADevice, const TJoystickReports& InputReport,
                 uint16_t Size) override;

    // Each raises its event when a handler is attached.
    void DoButtonEvent(TmcHIDProduct* AProduct, TCmdButtonEventType AEvent, int BtnIndex);
    void DoJSButtonEvent(TmcHIDProduct* AProduct, int BtnMask);
    void DoVoiceCommandEvent(TmcHIDProduct* AProduct, int CommandID, int Data);
    void DoMicControlEvent(TmcHIDProduct* AProduct, TMicControlType MicAction, int Data);

    TmcCmdButtonEvent OnButtonEvent;
    TmcCmdJSButtonEvent OnJSButtonEvent;
    TmcCmdVoiceEvent OnVoiceCommandEvent;
    TmcCmdMicControlEvent OnMicControlEvent;
};
