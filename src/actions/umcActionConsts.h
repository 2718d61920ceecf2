#pragma once
// The 12-byte device action record, its enumerations with the values the
// device stores, the limits of a device table, the 8-byte command report and
// the string encoding table. Shared by the device link, the emulator, the
// development kit and the programs.
#include <cstdint>
#include <cstring>

#include "platform/ByteOrder.h"

enum TObjectType : uint8_t {
    ot_none = 0,
    ot_Button = 1,
    ot_Mic = 2,
    ot_Speaker = 3,
    ot_LED = 4,
    ot_System = 5,
    ot_USBAudio = 6,
    ot_Barcode = 7,
    ot_DSP = 8,
    ot_Free = 9,
};

enum TEventType : uint8_t {
    et_None = 0,
    et_Press = 1,
    et_Release = 2,
    et_DblClick = 3,
    et_VolChange = 4,
    et_Mute = 5,
    et_UnMute = 6,
    et_Plug = 7,
    et_Unplug = 8,
    et_Click = 9,
    et_Init = 10,
    et_Hold = 11,
    et_Hold_End = 12,
    et_All = 255,
};

// Button events of command reports carry the same codes.
enum TCmdButtonEventType : uint8_t {
    be_None = 0,
    be_Press = 1,
    be_Release = 2,
    be_DblClick = 3,
    be_VolChange = 4,
    be_Mute = 5,
    be_UnMute = 6,
    be_Plug = 7,
    be_Unplug = 8,
    be_Click = 9,
    be_Init = 10,
    be_Hold = 11,
    be_Hold_End = 12,
    be_All = 255,
};

// The values jump from 9 to 16; 18 (wildcard) has no name here.
enum TActionType : uint8_t {
    at_None = 0,
    at_Keyboard = 1,
    at_Mouse = 2,
    at_Joystick = 3,
    at_String = 4,
    at_LED = 5,
    at_Volume = 6,
    at_Unused1 = 7, // codec script
    at_Unused2 = 8, // mouse click
    at_Command = 9,
    at_Unused3 = 16,
    at_Unused4 = 17,
    at_DSP = 19,
    at_Last = 20,
};
constexpr uint8_t at_WildCard = 18;

enum TLedColor : uint8_t {
    lcOff = 0,
    lcBlue = 1,
    lcGreen = 2,
    lcCyan = 3,
    lcRed = 4,
    lcMagenta = 5,
    lcYellow = 6,
    lcWhite = 7,
};

enum TMouseButton : uint8_t {
    mb_None = 0,
    mb_Left = 1,
    mb_Center = 2,
    mb_Right = 3,
};

// Bit numbers of the keyboard modifier byte.
enum TKeyboardModifiers : uint8_t {
    kbm_LeftCtrl = 0,
    kbm_LeftShift = 1,
    kbm_LeftAlt = 2,
    kbm_LeftGUI = 3,
    kbm_RightCtrl = 4,
    kbm_RightShift = 5,
    kbm_RightAlt = 6,
    kbm_RightGUI = 7,
};

enum TVolumeActionType : uint8_t {
    vtNone = 0,
    vtMute = 1,
    vtUnmute = 2,
    vtToggle = 3,
    vtSetLevel = 4,
};

enum TCommandType : uint16_t {
    ct_JoystickButton = 0,
    ct_VoiceCommand = 1,
    ct_MicControl = 2,
};
constexpr uint16_t ct_ButtonEvent = 100;

// Microphone-control codes of command actions and reports. One numbering for
// the whole suite: the worker, the kit and the command page all use it.
enum TMicControlType : uint16_t {
    mct_MicOn = 1,
    mct_MicOff = 2,
    mct_MicSleeping = 3,
};

// Limits (the first name is spelled as the device documentation spells it).
constexpr int MaxActionEntires = 532;
constexpr int MaxActionTableSize = MaxActionEntires * 12; // 6384
constexpr int MaxActionKeys = 6;
constexpr int MaxActionStrLen = 8;
constexpr int MaxJoystickButtons = 16;

// One device action: object type, object index, event, action type and
// eight payload bytes whose meaning depends on the action type.
struct TmcDeviceActionRec {
    static constexpr size_t Size = 12;
    uint8_t ObjectID = 0;
    uint8_t ObjectIx = 0;
    uint8_t EventID = 0;
    uint8_t ActionType = 0;
    uint8_t Bytes[8]{};

    // Byte n of the record (0..11).
    uint8_t At(size_t n) const { return n < 4 ? (&ObjectID)[n] : Bytes[n - 4]; }
    // Little-endian 16-bit field starting at record byte n (4..10).
    uint16_t Word(size_t n) const { return tvx::GetLE16(Bytes + (n - 4)); }
    void SetWord(size_t n, uint16_t v) { tvx::PutLE16(Bytes + (n - 4), v); }

    void ToBytes(uint8_t* dest) const
    {
        dest[0] = ObjectID;
        dest[1] = ObjectIx;
        dest[2] = EventID;
        dest[3] = ActionType;
        std::memcpy(dest + 4, Bytes, 8);
    }
    static TmcDeviceActionRec FromBytes(const uint8_t* src)
    {
        TmcDeviceActionRec r;
        r.ObjectID = src[0];
        r.ObjectIx = src[1];
        r.EventID = src[2];
        r.ActionType = src[3];
        std::memcpy(r.Bytes, src + 4, 8);
        return r;
    }
};
static_assert(sizeof(TmcDeviceActionRec) == 12);

// The 8 data bytes of a command input report: exactly bytes 4..11 of a
// command action (CmdType, payload word, reserved word, button mask).
struct TJoystickReports {
    static constexpr size_t Size = 8;
    uint8_t Bytes[Size]{};

    uint16_t CmdType() const { return tvx::GetLE16(Bytes); }
    uint16_t Payload() const { return tvx::GetLE16(Bytes + 2); }
    uint16_t Reserved() const { return tvx::GetLE16(Bytes + 4); }
    uint16_t BtnMask() const { return tvx::GetLE16(Bytes + 6); }
    void SetCmdType(uint16_t v) { tvx::PutLE16(Bytes, v); }
    void SetPayload(uint16_t v) { tvx::PutLE16(Bytes + 2, v); }
    void SetReserved(uint16_t v) { tvx::PutLE16(Bytes + 4, v); }
    void SetBtnMask(uint16_t v) { tvx::PutLE16(Bytes + 6, v); }

    static TJoystickReports FromAction(const TmcDeviceActionRec& rec)
    {
        TJoystickReports r;
        std::memcpy(r.Bytes, rec.Bytes, 8);
        return r;
    }
};
static_assert(sizeof(TJoystickReports) == 8);

// 1 + number of the lowest set bit among bits 0..15, 0 when none is set.
int MaskToIndex(uint32_t mask);
// 1 << (index - 1) for index 1..16, 0 otherwise.
uint16_t IndexToMask(int index);

// String encoding table: 97 characters and their HID keyboard usages, shifted
// characters with bit 7 set. 0 for a character without an entry; character 0
// for a code without an entry.
uint8_t CharToScanCode(char32_t ch);
char32_t ScanCodeToChar(uint8_t code);
