#pragma once
// One device action (TmcDeviceAction) with its description texts, and the
// ordered action list (TmcDeviceActions) with its raw table block and
// profile files.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "actions/ByteArrayValue.h"
#include "actions/umcActionConsts.h"

class TmcDeviceAction;
class TmcDeviceActions;

// Raised by range-checked action properties (KBKeys).
class EActionRangeError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

// Holders of an action that do not own it register one of these and are
// told when the action is destroyed.
class TmcDeviceActionNotifier {
public:
    virtual void ActionDestroyed(TmcDeviceAction* action) = 0;

protected:
    ~TmcDeviceActionNotifier() = default;
};

// Texts of the enumerations; any value without a name gives "".
std::string_view ObjectTypeNames(int value);
std::string_view EventTypeNames(int value);
std::string_view ActionTypeNames(int value);
std::string_view LEDColorNames(int value);
// Microphone-control codes: 1 "On", 2 "Off", 3 "Sleeping".
std::string_view ZorazoEngMicCtrlNames(int value);

// What the "New Action" dialog offers per object type.
const std::vector<TEventType>& ObjectEventTypes(int objectType);
const std::vector<TActionType>& ObjectActionTypes(int objectType);

class TmcDeviceAction {
public:
    // CreateDefault: all bytes 0 except the object type. Does not add itself
    // to the list; TmcDeviceActions::Add does.
    TmcDeviceAction(TmcDeviceActions* list, int objectType);
    // Tells every notifier in registration order, then leaves its list.
    ~TmcDeviceAction();
    TmcDeviceAction(const TmcDeviceAction&) = delete;
    TmcDeviceAction& operator=(const TmcDeviceAction&) = delete;

    void AddDestroyNotification(TmcDeviceActionNotifier* notifier);
    void RemoveDestroyNotification(TmcDeviceActionNotifier* notifier);

    // Process-unique, non-zero, never reused while the process lives.
    uint32_t UID() const { return FUID; }
    TmcDeviceActions* ActionList() const { return FActionList; }
    // Position in the owning list, -1 without one.
    int Index() const;
    TmcDeviceActionRec& RecP() { return FRec; }
    const TmcDeviceActionRec& RecP() const { return FRec; }

    uint8_t GetObjectType() const { return FRec.ObjectID; }
    uint8_t GetObjectIndex() const { return FRec.ObjectIx; }
    void SetObjectIndex(int v) { FRec.ObjectIx = uint8_t(v); }
    uint8_t GetEventType() const { return FRec.EventID; }
    void SetEventType(int v) { FRec.EventID = uint8_t(v); }
    uint8_t GetActionType() const { return FRec.ActionType; }
    void SetActionType(int v) { FRec.ActionType = uint8_t(v); }

    uint8_t GetLedIndex() const { return Byte(4); }
    void SetLedIndex(int v) { SetByte(4, v); }
    uint8_t GetLedColor() const { return Byte(5); }
    void SetLedColor(int v) { SetByte(5, v); }
    uint8_t GetLedBlinkRate() const { return Byte(6); }
    void SetLedBlinkRate(int v) { SetByte(6, v); }

    uint8_t GetKBModifier() const { return Byte(4); }
    uint8_t GetKBLength() const { return Byte(5); }
    void SetKBLength(int v) { SetByte(5, v); }
    // index 0..5; anything else raises "Index of array KBKeys out of bounds".
    uint8_t GetKBKeys(int index) const;
    void SetKBKeys(int index, int v);

    uint8_t GetMouseButton() const { return Byte(4); }
    void SetMouseButton(int v) { SetByte(4, v); }
    uint8_t GetMouseX() const { return Byte(5); }
    void SetMouseX(int v) { SetByte(5, v); }
    uint8_t GetMouseY() const { return Byte(6); }
    void SetMouseY(int v) { SetByte(6, v); }
    uint8_t GetMouseZ() const { return Byte(7); }
    void SetMouseZ(int v) { SetByte(7, v); }

    uint16_t GetCmdType() const { return FRec.Word(4); }
    void SetCmdType(int v) { FRec.SetWord(4, uint16_t(v)); }
    uint16_t GetCmdButtonEvent() const { return FRec.Word(6); }
    void SetCmdButtonEvent(int v) { FRec.SetWord(6, uint16_t(v)); }
    int16_t GetCmdVoiceID() const { return int16_t(FRec.Word(6)); }
    void SetCmdVoiceID(int v) { FRec.SetWord(6, uint16_t(v)); }
    uint16_t GetCmdMicAction() const { return FRec.Word(6); }
    void SetCmdMicAction(int v) { FRec.SetWord(6, uint16_t(v)); }
    uint16_t GetCmdButtonMask() const { return FRec.Word(10); }
    void SetCmdButtonMask(int v) { FRec.SetWord(10, uint16_t(v)); }
    int GetCmdButtonIndex() const { return MaskToIndex(GetCmdButtonMask()); }
    void SetCmdButtonIndex(int v) { SetCmdButtonMask(IndexToMask(v)); }

    uint8_t GetVolMicAction() const { return Byte(4); }
    void SetVolMicAction(int v) { SetByte(4, v); }
    uint8_t GetVolSpeakerAction() const { return Byte(5); }
    void SetVolSpeakerAction(int v) { SetByte(5, v); }
    int GetVolMicIncrement() const { return Increment(6); }
    void SetVolMicIncrement(int v) { SetIncrement(6, v); }
    int GetVolSpeakerIncrement() const { return Increment(8); }
    void SetVolSpeakerIncrement(int v) { SetIncrement(8, v); }
    uint8_t GetVolMicLevel() const { return Byte(10); }
    void SetVolMicLevel(int v) { SetByte(10, v); }
    uint8_t GetVolSpeakerLevel() const { return Byte(11); }
    void SetVolSpeakerLevel(int v) { SetByte(11, v); }

    // Joystick payload (shares bytes with the command fields).
    int16_t GetJoyThrottle() const { return int16_t(FRec.Word(4)); }
    int16_t GetJoyX() const { return int16_t(FRec.Word(6)); }
    int16_t GetJoyY() const { return int16_t(FRec.Word(8)); }
    uint16_t GetJoyButtons() const { return FRec.Word(10); }

    // Text of a string action (only characters of the string table, so
    // plain ASCII). SetDataStr takes UTF-8 and drops every other character.
    const std::string& GetDataStr() const { return FDataStr; }
    void SetDataStr(std::string_view utf8);

    int NumberOfStringActions() const { return int(FDataStr.size() / MaxActionStrLen + 1); }
    int BufferSize() const;
    // Writes BufferSize() bytes to dest and returns that count.
    int WriteBuffer(uint8_t* dest) const;

    // 24 upper-case hex digits of the record, then the text.
    std::string GetAsString() const;
    std::string GetEventDesc() const;
    std::string GetActionDesc() const;
    std::string GetActionDetail() const;
    std::string GetObjectDesc() const;
    std::string GetObjectName() const;

    static std::string BuildObjectDesc(int objectType);
    // "Button0", "LED1", "Mic": the index is shown for buttons and LEDs.
    static std::string BuildObjectName(int objectType, int index);

private:
    friend class TmcDeviceActions;
    uint8_t Byte(size_t n) const { return FRec.Bytes[n - 4]; }
    void SetByte(size_t n, int v) { FRec.Bytes[n - 4] = uint8_t(v); }
    void NotifyDestroyed();
    int Increment(size_t incByte) const;
    void SetIncrement(size_t incByte, int v);

    TmcDeviceActionRec FRec;
    uint32_t FUID;
    std::string FDataStr;
    TmcDeviceActions* FActionList;
    std::vector<TmcDeviceActionNotifier*> FNotifiers;
};

// The 76-byte header of a profile file.
struct TActionFileHeader {
    static constexpr size_t Size = 76;
    uint8_t Signature[20]{};
    uint8_t ByteCount[4]{}; // signed 32-bit little-endian
    uint8_t CheckSum[50]{}; // written as zeros, never checked
    uint8_t Padding[2]{};

    int32_t GetByteCount() const { return int32_t(tvx::GetLE32(ByteCount)); }
    void SetByteCount(int32_t v) { tvx::PutLE32(ByteCount, uint32_t(v)); }
    void ToBytes(uint8_t* dest) const;
    static TActionFileHeader FromBytes(const uint8_t* src);
};
static_assert(sizeof(TActionFileHeader) == 76);

inline constexpr std::string_view ActionFileSignature = "__ActionTable__";

// A profile file whose content cannot be used (too short, impossible
// ByteCount). LoadFromFile swallows it; LoadFromFileChecked raises it.
class EProfileFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A profile whose table could not fit any device. Both loaders raise it: a
// user who picked such a file is told, rather than left with the old list.
class EProfileTooLarge : public EProfileFormatError {
public:
    using EProfileFormatError::EProfileFormatError;
};

// The longest block a profile of a device's table can have: the whole table
// (MaxActionTableSize) and the zero tail after it, which is as long as the
// first action's records and so never longer than the table.
constexpr int MaxProfileBlockSize = 2 * MaxActionTableSize;

class TmcDeviceActions {
public:
    TmcDeviceActions() = default;
    ~TmcDeviceActions();
    TmcDeviceActions(const TmcDeviceActions&) = delete;
    TmcDeviceActions& operator=(const TmcDeviceActions&) = delete;

    TmcDeviceAction* Add(int objectType);
    TmcDeviceAction* AddFromRecord(const TmcDeviceActionRec& rec);
    // Destroys the first action until the list is empty.
    void Clear();
    // Indices outside 0..Count-1 raise std::out_of_range.
    void Exchange(int index1, int index2);
    int Count() const { return int(FIntActions.size()); }
    TmcDeviceAction* Items(int index) const;
    int IndexOf(const TmcDeviceAction* action) const;

    int DeviceActionCount() const;
    int GetBufferSize() const;
    // Writes GetBufferSize() bytes to dest and returns that count.
    int SaveToBuffer(uint8_t* dest) const;
    std::vector<uint8_t> SaveToBuffer() const;
    // Never fails on content: stops at the first record with object type 0
    // or at the end of the data; a trailing part under 12 bytes is ignored.
    void LoadFromBuffer(const uint8_t* src, size_t size);

    TByteArrayValue GetRawData() const;
    // Empty or null: Clear. Array: LoadFromBuffer. Anything else: nothing.
    void SetRawData(const TByteArrayValue& data);

    // Replaces the file atomically; failures raise std::system_error.
    void SaveToFile(const std::filesystem::path& fileName) const;
    // A file that cannot be opened raises std::system_error; an unusable
    // content is swallowed and the list keeps what it held, except a table
    // that no device could hold (more than MaxProfileBlockSize bytes or
    // MaxActionEntires records), which raises EProfileTooLarge.
    void LoadFromFile(const std::filesystem::path& fileName);
    // As LoadFromFile, but an unusable content raises EProfileFormatError
    // naming the file and the fault. A caller that measures the table
    // against a device of its own may allow more than MaxActionEntires
    // records (the block's size is bounded all the same).
    void LoadFromFileChecked(const std::filesystem::path& fileName, int maxRecords = MaxActionEntires);

private:
    friend class TmcDeviceAction;
    void Remove(TmcDeviceAction* action);
    // As Clear; with spare, the storage of the destroyed actions goes there
    // instead of back to the heap.
    void ClearKeepingStorage(std::vector<void*>* spare);
    void RebuildStringActions(const std::vector<TmcDeviceActionRec>& records);

    std::deque<TmcDeviceAction*> FIntActions;
    // Storage of destroyed actions for the new ones, only during a load.
    std::vector<void*> FSpareStorage;
};
