/*
 * Turns device action records into text for display, and keeps actions in an owning list that
 * converts to and from the device's byte table. Each action gets a nonzero identifier from a
 * counter and can tell registered notifiers when it is destroyed. The list serialises its actions
 * into 12-byte records, splitting the text of a string action into one or more records, and ends
 * the table with a record of zeros. Loading reads records up to the first ot_none object, merges
 * the string records of each object and event into one action, and reuses the storage of the
 * cleared actions. The file reader checks the 76-byte header and the table size before it replaces
 * anything.
 */
#include "actions/umcActions.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <tuple>
#include <unistd.h>

#include "platform/AtomicFile.h"

// ---------------------------------------------------------------------------
// Name tables

std::string_view ObjectTypeNames(int value)
{
    // Indexed by the object-type value; any value outside 0..9 gives an empty view.
    static constexpr std::string_view names[] = {"",       "Button",   "Mic",     "Speaker", "LED",
                                                 "System", "SysAudio", "Barcode", "DSP",     "FreeMem"};
    return value >= 0 && value < int(std::size(names)) ? names[value] : std::string_view();
}

std::string_view EventTypeNames(int value)
{
    static constexpr std::string_view names[] = {"",     "Press",  "Release", "Double click", "Volume change",
                                                 "Mute", "Unmute", "Plug",    "Unplug",       "Click",
                                                 "Init", "Hold",   "Hold End"};
    // et_All (255) lies outside the array, so it is checked first; 13..254 give an empty view.
    if (value == et_All) return "All";
    return value >= 0 && value < int(std::size(names)) ? names[value] : std::string_view();
}

// Only these eight types have a name; at_None, the unused codes, the wildcard 18 and at_Last give
// an empty view.
std::string_view ActionTypeNames(int value)
{
    switch (value) {
    case at_Keyboard:
        return "Keyboard";
    case at_Mouse:
        return "Mouse";
    case at_Joystick:
        return "Joystick";
    case at_String:
        return "String";
    case at_LED:
        return "Led";
    case at_Volume:
        return "Volume";
    case at_Command:
        return "Voice Command";
    case at_DSP:
        return "DSP";
    default:
        return {};
    }
}

std::string_view LEDColorNames(int value)
{
    static constexpr std::string_view names[] = {"Off", "Blue",    "Green",  "Cyan",
                                                 "Red", "Magenta", "Yellow", "White"};
    return value >= 0 && value < int(std::size(names)) ? names[value] : std::string_view();
}

std::string_view ZorazoEngMicCtrlNames(int value)
{
    switch (value) {
    case mct_MicOn:
        return "On";
    case mct_MicOff:
        return "Off";
    case mct_MicSleeping:
        return "Sleeping";
    default:
        return {};
    }
}

const std::vector<TEventType>& ObjectEventTypes(int objectType)
{
    // The vectors are function statics, so the references returned stay valid for the rest of the
    // program.
    static const std::vector<TEventType> button = {et_Press, et_Release, et_DblClick,
                                                   et_Click, et_Hold,    et_Hold_End};
    static const std::vector<TEventType> mic = {et_Mute, et_UnMute, et_Plug, et_Unplug};
    static const std::vector<TEventType> speaker = {et_Mute, et_UnMute};
    static const std::vector<TEventType> none;
    switch (objectType) {
    case ot_Button:
        return button;
    case ot_Mic:
        return mic;
    case ot_Speaker:
        return speaker;
    default:
        // Every type other than button, mic and speaker shares this empty list.
        return none;
    }
}

const std::vector<TActionType>& ObjectActionTypes(int objectType)
{
    static const std::vector<TActionType> common = {at_Keyboard, at_Mouse,  at_Joystick, at_String,
                                                    at_LED,      at_Volume, at_Command};
    // The mic list is the common list plus at_DSP.
    static const std::vector<TActionType> mic = {at_Keyboard, at_Mouse,  at_Joystick, at_String,
                                                 at_LED,      at_Volume, at_Command,  at_DSP};
    static const std::vector<TActionType> none;
    switch (objectType) {
    case ot_Button:
    case ot_Speaker:
    case ot_LED:
    case ot_System:
    case ot_USBAudio:
        return common;
    case ot_Mic:
        return mic;
    default:
        // ot_none, ot_Barcode, ot_DSP, ot_Free and unknown values offer no actions.
        return none;
    }
}

// ---------------------------------------------------------------------------
// TmcDeviceAction

namespace {

uint32_t NextActionUID()
{
    // A counter rather than an address: an address is reused as soon as the
    // action is freed, and a client could mistake a new action for an old one.
    static std::atomic<uint32_t> counter{0};
    uint32_t id = ++counter;
    // Skips 0 when the 32-bit counter wraps, so no action ever gets the identifier 0.
    while (id == 0)
        id = ++counter;
    return id;
}

} // namespace

TmcDeviceAction::TmcDeviceAction(TmcDeviceActions* list, int objectType)
    : FUID(NextActionUID()), FActionList(list)
{
    // The rest of the record stays zero. The constructor does not put the action in the list; Add
    // does that.
    FRec.ObjectID = uint8_t(objectType);
}

TmcDeviceAction::~TmcDeviceAction()
{
    // Notifiers are told while the action is still in its list, so Index still finds it during the
    // call.
    NotifyDestroyed();
    if (FActionList) FActionList->Remove(this);
}

void TmcDeviceAction::NotifyDestroyed()
{
    // Taken off one at a time, so a notifier may unregister itself or
    // others while being told.
    while (!FNotifiers.empty()) {
        TmcDeviceActionNotifier* n = FNotifiers.front();
        // Erased before the call, so a notifier that removes itself finds nothing left to remove.
        FNotifiers.erase(FNotifiers.begin());
        n->ActionDestroyed(this);
    }
}

void TmcDeviceAction::AddDestroyNotification(TmcDeviceActionNotifier* notifier)
{
    // Null is ignored, and a notifier that is already registered is not added again, so each one
    // is told once.
    if (!notifier) return;
    if (std::find(FNotifiers.begin(), FNotifiers.end(), notifier) == FNotifiers.end())
        FNotifiers.push_back(notifier);
}

void TmcDeviceAction::RemoveDestroyNotification(TmcDeviceActionNotifier* notifier)
{
    auto it = std::find(FNotifiers.begin(), FNotifiers.end(), notifier);
    if (it != FNotifiers.end()) FNotifiers.erase(it);
}

int TmcDeviceAction::Index() const
{
    // -1 for an action that has no list, such as one the list has already let go of during Clear.
    return FActionList ? FActionList->IndexOf(this) : -1;
}

static void CheckKBIndex(int index)
{
    if (index < 0 || index >= MaxActionKeys) throw EActionRangeError("Index of array KBKeys out of bounds");
}

uint8_t TmcDeviceAction::GetKBKeys(int index) const
{
    CheckKBIndex(index);
    // Key index 0 is record byte 6 and index 5 is byte 11.
    return Byte(6 + size_t(index));
}

void TmcDeviceAction::SetKBKeys(int index, int v)
{
    CheckKBIndex(index);
    SetByte(6 + size_t(index), v);
}

int TmcDeviceAction::Increment(size_t incByte) const
{
    // A step is stored in two bytes: incByte holds a positive step, and the next byte holds the
    // size of a negative one. If both are set, the positive byte wins. Bytes 0 and 3 give -3.
    uint8_t inc = Byte(incByte), dec = Byte(incByte + 1);
    return inc != 0 ? int(inc) : -int(dec);
}

void TmcDeviceAction::SetIncrement(size_t incByte, int v)
{
    // Both bytes are cleared first, so at most one of them is ever nonzero, and 0 leaves both at
    // zero. -5 gives 0 in incByte and 5 in the byte after it.
    SetByte(incByte, 0);
    SetByte(incByte + 1, 0);
    if (v > 0)
        SetByte(incByte, v);
    else if (v < 0)
        SetByte(incByte + 1, -v);
}

void TmcDeviceAction::SetDataStr(std::string_view utf8)
{
    // Every character of the table is ASCII, and every byte of a multi-byte
    // UTF-8 sequence is above 0x7F, so filtering byte by byte is exact.
    std::string text;
    text.reserve(utf8.size());
    for (char c : utf8)
        if (CharToScanCode(char32_t(uint8_t(c))) != 0) text.push_back(c);
    FDataStr = std::move(text);
}

int TmcDeviceAction::BufferSize() const
{
    // Equals what WriteBuffer writes: one record for most actions, NumberOfStringActions records
    // for a string action.
    return FRec.ActionType == at_String ? int(TmcDeviceActionRec::Size) * NumberOfStringActions()
                                        : int(TmcDeviceActionRec::Size);
}

int TmcDeviceAction::WriteBuffer(uint8_t* dest) const
{
    if (FRec.ActionType != at_String) {
        FRec.ToBytes(dest);
        return int(TmcDeviceActionRec::Size);
    }
    const int n = NumberOfStringActions();
    for (int k = 0; k < n; ++k) {
        // Every record repeats the four header bytes of the action. Record k carries text
        // positions 8k..8k+7 as codes, padded with zeros; with two records, an 11-character text
        // gives 8 codes, then 3 codes and 5 zeros.
        TmcDeviceActionRec r = FRec;
        for (size_t i = 0; i < size_t(MaxActionStrLen); ++i) {
            size_t pos = size_t(k) * MaxActionStrLen + i;
            r.Bytes[i] = pos < FDataStr.size() ? CharToScanCode(char32_t(uint8_t(FDataStr[pos]))) : 0;
        }
        r.ToBytes(dest + size_t(k) * TmcDeviceActionRec::Size);
    }
    return n * int(TmcDeviceActionRec::Size);
}

std::string TmcDeviceAction::GetAsString() const
{
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(24 + FDataStr.size());
    // 24 upper-case hex digits for the 12 record bytes, in record order, followed by the text
    // unchanged.
    for (size_t i = 0; i < TmcDeviceActionRec::Size; ++i) {
        uint8_t b = FRec.At(i);
        s.push_back(hex[b >> 4]);
        s.push_back(hex[b & 15]);
    }
    return s + FDataStr;
}

std::string TmcDeviceAction::GetEventDesc() const
{
    return std::string(EventTypeNames(FRec.EventID));
}
std::string TmcDeviceAction::GetActionDesc() const
{
    return std::string(ActionTypeNames(FRec.ActionType));
}
std::string TmcDeviceAction::GetObjectDesc() const
{
    return BuildObjectDesc(FRec.ObjectID);
}
std::string TmcDeviceAction::GetObjectName() const
{
    return BuildObjectName(FRec.ObjectID, FRec.ObjectIx);
}

std::string TmcDeviceAction::BuildObjectDesc(int objectType)
{
    return std::string(ObjectTypeNames(objectType));
}

std::string TmcDeviceAction::BuildObjectName(int objectType, int index)
{
    std::string s = BuildObjectDesc(objectType);
    // Only buttons and LEDs are numbered, using the index as stored: a button with index 2 gives
    // "Button2".
    if (objectType == ot_Button || objectType == ot_LED) s += std::to_string(index);
    return s;
}

std::string TmcDeviceAction::GetActionDetail() const
{
    using std::to_string;
    // At_Joystick, at_LED, at_Volume and at_Command describe their payload through the getters.
    // The other named cases give a fixed phrase, and any other type gives an empty string.
    switch (FRec.ActionType) {
    case at_None:
        return "No action";
    case at_Keyboard:
        return "Keyboard Action";
    case at_Mouse:
        return "Mouse Action";
    case at_String:
        return "String Action";
    case at_Last:
        return "Last Action";
    case at_Joystick: {
        std::string s;
        uint16_t buttons = GetJoyButtons();
        if (buttons == 0)
            s = "Send buttons released msg to host";
        else
            s = "Send button" + to_string(MaskToIndex(buttons)) + " click msg to host";
        int x = GetJoyX(), y = GetJoyY();
        if (x > 0)
            s += ", right " + to_string(x);
        else if (x < 0)
            s += ", left " + to_string(x);
        if (y > 0)
            s += ", up " + to_string(y);
        else if (y < 0)
            s += ", down " + to_string(y);
        return s;
    }
    case at_LED: {
        std::string s;
        // The stored LED index is shown one higher.
        int n = GetLedIndex() + 1;
        if (GetLedColor() != 0)
            s = "Turn on LED " + to_string(n) + " set color to " + std::string(LEDColorNames(GetLedColor()));
        else
            s = "Turn LED" + to_string(n) + " off";
        if (GetLedBlinkRate() != 0) s += ", Blink rate " + to_string(GetLedBlinkRate());
        return s;
    }
    case at_Volume: {
        // The single space stays only when the mic action matches none of the cases; the speaker
        // text is always appended after it.
        std::string s = " ";
        switch (GetVolMicAction()) {
        case vtMute:
            s = "Mute microphone ";
            break;
        case vtUnmute:
            s = "Unmute microphone ";
            break;
        case vtToggle:
            s = "Mute Toggle ";
            break;
        case vtSetLevel:
            s = "Set mic level ";
            break;
        }
        switch (GetVolSpeakerAction()) {
        case vtMute:
            s += "Mute speaker ";
            break;
        case vtUnmute:
            s += "Unmute speaker ";
            break;
        case vtToggle:
            s += "Speaker Toggle ";
            break;
        case vtSetLevel:
            s += "Set speaker level ";
            break;
        }
        if (GetVolMicIncrement() > 0)
            s += "Increase mic volume";
        else if (GetVolMicIncrement() < 0)
            s += "Decrease mic volume";
        if (GetVolSpeakerIncrement() > 0)
            s += "Increase speaker volume";
        else if (GetVolSpeakerIncrement() < 0)
            s += "Decrease speaker volume";
        return s;
    }
    case at_Command:
        switch (GetCmdType()) {
        case ct_VoiceCommand:
            return "Exec Voice Command #" + to_string(GetCmdVoiceID());
        case ct_MicControl:
            return "Set Zorazo Engine Mic to " + std::string(ZorazoEngMicCtrlNames(GetCmdMicAction()));
        // The other command types, such as joystick button and button event, have no description.
        default:
            return {};
        }
    default:
        return {};
    }
}

// ---------------------------------------------------------------------------
// TActionFileHeader

void TActionFileHeader::ToBytes(uint8_t* dest) const
{
    // The fixed 76-byte layout is a 20-byte signature, a 4-byte byte count, a 50-byte checksum and
    // 2 padding bytes; FromBytes reads the same offsets.
    std::memcpy(dest, Signature, 20);
    std::memcpy(dest + 20, ByteCount, 4);
    std::memcpy(dest + 24, CheckSum, 50);
    std::memcpy(dest + 74, Padding, 2);
}

TActionFileHeader TActionFileHeader::FromBytes(const uint8_t* src)
{
    TActionFileHeader h;
    std::memcpy(h.Signature, src, 20);
    std::memcpy(h.ByteCount, src + 20, 4);
    std::memcpy(h.CheckSum, src + 24, 50);
    std::memcpy(h.Padding, src + 74, 2);
    return h;
}

// ---------------------------------------------------------------------------
// TmcDeviceActions

TmcDeviceActions::~TmcDeviceActions()
{
    // Destroys every action, telling each one's notifiers first.
    Clear();
}

TmcDeviceAction* TmcDeviceActions::Add(int objectType)
{
    TmcDeviceAction* a;
    if (!FSpareStorage.empty()) {
        // Builds the action inside storage left over from ClearKeepingStorage. That storage came
        // from a plain new of an action, so a later delete of this action frees it correctly.
        a = new (FSpareStorage.back()) TmcDeviceAction(this, objectType);
        FSpareStorage.pop_back();
    } else {
        a = new TmcDeviceAction(this, objectType);
    }
    // Keeping this pointer is what makes the list own the action; Clear and the destructor delete
    // it.
    FIntActions.push_back(a);
    return a;
}

TmcDeviceAction* TmcDeviceActions::AddFromRecord(const TmcDeviceActionRec& rec)
{
    // Goes through Add, so the action gets a fresh identifier and may reuse spare storage. The
    // whole record is then replaced, ObjectID included.
    TmcDeviceAction* a = Add(ot_none);
    a->FRec = rec;
    return a;
}

void TmcDeviceActions::Clear()
{
    ClearKeepingStorage(nullptr);
}

void TmcDeviceActions::ClearKeepingStorage(std::vector<void*>* spare)
{
    // Destroys the first action until the list is empty. Its notifiers are
    // told while it is still in the list; then it is taken off the front
    // directly rather than searched for.
    while (!FIntActions.empty()) {
        TmcDeviceAction* a = FIntActions.front();
        a->NotifyDestroyed();
        if (!FIntActions.empty() && FIntActions.front() == a)
            FIntActions.pop_front();
        else
            Remove(a); // a notifier changed the list
        // With no list left, the destructor does not search for the action again, and its
        // NotifyDestroyed finds no notifiers.
        a->FActionList = nullptr;
        if (spare) {
            // Room first, so nothing can fail once the action is gone.
            if (spare->size() == spare->capacity()) spare->reserve(2 * spare->size() + 64);
            a->~TmcDeviceAction();
            spare->push_back(a); // storage as the plain new of an action gave it
        } else {
            delete a;
        }
    }
}

void TmcDeviceActions::Remove(TmcDeviceAction* action)
{
    // A linear search; an action that is not in the list is ignored.
    auto it = std::find(FIntActions.begin(), FIntActions.end(), action);
    if (it != FIntActions.end()) FIntActions.erase(it);
}

static void CheckListIndex(int index, int count)
{
    if (index < 0 || index >= count)
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

void TmcDeviceActions::Exchange(int index1, int index2)
{
    // Both indices are checked before anything moves. Equal indices leave the list unchanged.
    CheckListIndex(index1, Count());
    CheckListIndex(index2, Count());
    std::swap(FIntActions[size_t(index1)], FIntActions[size_t(index2)]);
}

TmcDeviceAction* TmcDeviceActions::Items(int index) const
{
    CheckListIndex(index, Count());
    return FIntActions[size_t(index)];
}

int TmcDeviceActions::IndexOf(const TmcDeviceAction* action) const
{
    auto it = std::find(FIntActions.begin(), FIntActions.end(), action);
    return it == FIntActions.end() ? -1 : int(it - FIntActions.begin());
}

int TmcDeviceActions::DeviceActionCount() const
{
    int n = 0;
    for (auto* a : FIntActions)
        n += a->NumberOfStringActions();
    return n;
}

int TmcDeviceActions::GetBufferSize() const
{
    if (FIntActions.empty()) return 0;
    // One extra record of zeros, sized like the first action's buffer, marks the end of the table.
    // Three keyboard actions give 4 × 12 = 48 bytes, and an empty list gives an empty block with
    // no marker.
    int size = FIntActions.front()->BufferSize(); // the zero tail
    for (auto* a : FIntActions)
        size += a->BufferSize();
    return size;
}

int TmcDeviceActions::SaveToBuffer(uint8_t* dest) const
{
    // dest must have room for GetBufferSize bytes. The count copied is returned.
    std::vector<uint8_t> block = SaveToBuffer();
    if (!block.empty()) std::memcpy(dest, block.data(), block.size());
    return int(block.size());
}

std::vector<uint8_t> TmcDeviceActions::SaveToBuffer() const
{
    // The block starts as all zeros, so the bytes after the last action already form the end
    // marker.
    std::vector<uint8_t> block(size_t(GetBufferSize()), 0);
    size_t offset = 0;
    for (auto* a : FIntActions)
        offset += size_t(a->WriteBuffer(block.data() + offset));
    return block;
}

void TmcDeviceActions::LoadFromBuffer(const uint8_t* src, size_t size)
{
    // The records are copied out before the list is cleared: the notifiers
    // of the cleared actions may touch the caller's buffer.
    std::vector<TmcDeviceActionRec> records;
    // A null src gives an empty table.
    if (src) {
        records.reserve(size / TmcDeviceActionRec::Size);
        for (size_t offset = 0; offset + TmcDeviceActionRec::Size <= size;
             offset += TmcDeviceActionRec::Size) {
            // Reading stops at the first record whose ObjectID is ot_none, or at the last whole
            // record; a partial record at the end is ignored.
            if (src[offset] == ot_none) break;
            records.push_back(TmcDeviceActionRec::FromBytes(src + offset));
        }
    }
    // A table is reloaded as a whole: the storage of the cleared actions
    // takes the new ones, which halves the cost of a reload (a heap round
    // trip per action costs as much as all the rest).
    struct SpareGuard {
        // When the rebuild ends, normally or by an exception, this frees whatever spare storage it
        // did not reuse, so FSpareStorage is always empty afterwards.
        std::vector<void*>& spare;
        ~SpareGuard()
        {
            for (void* p : spare)
                ::operator delete(p);
            spare.clear();
        }
    } guard{FSpareStorage};
    // The clear comes after the records are copied and after the guard is set up, so storage freed
    // by the clear is released even if the rebuild throws.
    ClearKeepingStorage(&FSpareStorage);
    RebuildStringActions(records);
}

void TmcDeviceActions::RebuildStringActions(const std::vector<TmcDeviceActionRec>& records)
{
    // Every record becomes an action, except that all string records of one
    // object type, object index and event become one action at the position
    // of the first of them, holding their texts joined in table order. The
    // later records of a group are joined before any action is made for
    // them, which gives the same list as making and then dropping them, in
    // time linear in the table size (a block can hold any number of records).
    using Key = std::tuple<uint8_t, uint8_t, uint8_t>;
    std::map<Key, std::pair<TmcDeviceAction*, std::string>> groups;
    for (const TmcDeviceActionRec& rec : records) {
        if (rec.ActionType != at_String) {
            AddFromRecord(rec);
            continue;
        }
        // Records with the same object type, event and object index share one group. The map only
        // collects the texts; list positions follow the order of the records.
        Key key{rec.ObjectID, rec.EventID, rec.ObjectIx};
        auto it = groups.find(key);
        if (it == groups.end())
            it = groups.emplace(key, std::make_pair(AddFromRecord(rec), std::string())).first;
        std::string& text = it->second.second;
        for (uint8_t code : rec.Bytes) {
            // A zero code ends this record's part of the text. Codes with no character are
            // skipped. Two records for one button press holding "abcdefgh" and "ij" give one
            // action with "abcdefghij".
            if (code == 0) break;
            char32_t ch = ScanCodeToChar(code);
            if (ch != 0) text.push_back(char(ch));
        }
    }
    for (auto& [key, group] : groups)
        group.first->SetDataStr(group.second);
}

TByteArrayValue TmcDeviceActions::GetRawData() const
{
    // The same bytes as SaveToBuffer, including the zero end record.
    return TByteArrayValue::FromBytes(SaveToBuffer());
}

void TmcDeviceActions::SetRawData(const TByteArrayValue& data)
{
    // Empty and Null clear the list; the Other kind is ignored and leaves the list as it was.
    switch (data.GetKind()) {
    case TByteArrayValue::Kind::Empty:
    case TByteArrayValue::Kind::Null:
        Clear();
        break;
    case TByteArrayValue::Kind::Bytes:
        LoadFromBuffer(data.Bytes().data(), data.Bytes().size());
        break;
    case TByteArrayValue::Kind::Other:
        break;
    }
}

void TmcDeviceActions::SaveToFile(const std::filesystem::path& fileName) const
{
    std::vector<uint8_t> block = SaveToBuffer();
    TActionFileHeader h;
    // Only the signature and the byte count are set; the checksum and padding keep the values of a
    // default-constructed header.
    std::memcpy(h.Signature, ActionFileSignature.data(), ActionFileSignature.size());
    h.SetByteCount(int32_t(block.size()));
    // The file is the header followed directly by the table block, and it is replaced as a whole.
    std::string bytes(TActionFileHeader::Size + block.size(), '\0');
    h.ToBytes(reinterpret_cast<uint8_t*>(bytes.data()));
    if (!block.empty()) std::memcpy(bytes.data() + TActionFileHeader::Size, block.data(), block.size());
    tvx::WriteFileAtomically(fileName, bytes);
}

namespace {

class FileHandle {
public:
    explicit FileHandle(const std::filesystem::path& p)
    {
        // Retried when a signal interrupts the open. O_CLOEXEC keeps the descriptor out of child
        // processes.
        do
            fd_ = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + p.string());
        // A folder opens on Linux but is no file to read.
        struct stat st {};
        // If fstat fails, the file stays open and any later problem shows up while reading.
        if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd_);
            throw std::system_error(EISDIR, std::generic_category(), "cannot open " + p.string());
        }
    }
    // Each handle closes its descriptor once, which is why copying is deleted.
    ~FileHandle() { ::close(fd_); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Reads up to n bytes; fewer only at the end of the file.
size_t ReadUpTo(int fd, uint8_t* dest, size_t n, const std::filesystem::path& p)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, dest + got, n - got);
        if (r < 0) {
            // An interrupted read is retried. Any other error is raised as a format error naming
            // the file.
            if (errno == EINTR) continue;
            throw EProfileFormatError(p.string() + ": read error: " + std::strerror(errno));
        }
        // End of the file: the caller sees a count lower than it asked for.
        if (r == 0) break;
        got += size_t(r);
    }
    return got;
}

} // namespace

// Checks run in order: the header is complete, ByteCount is not negative, the table fits in a
// regular file, it is not above MaxProfileBlockSize, it can be read in full, and the records
// before the end marker number at most maxRecords. The list is replaced only after every check has
// passed, so a failed check leaves it as it was.
void TmcDeviceActions::LoadFromFileChecked(const std::filesystem::path& fileName, int maxRecords)
{
    FileHandle f(fileName);
    const std::string name = fileName.string();
    uint8_t raw[TActionFileHeader::Size];
    size_t got = ReadUpTo(f.fd(), raw, sizeof raw, fileName);
    if (got < sizeof raw)
        throw EProfileFormatError(name + ": file is shorter than the " + std::to_string(sizeof raw) +
                                  "-byte profile header (" + std::to_string(got) + " bytes)");
    const int32_t count = TActionFileHeader::FromBytes(raw).GetByteCount();
    if (count < 0) throw EProfileFormatError(name + ": negative ByteCount " + std::to_string(count));

    // Check the size against the file before allocating, so an absurd
    // ByteCount costs nothing.
    struct stat st {};
    // The check is skipped when fstat fails or the file is not regular; the read loop below then
    // catches a table that is too short.
    if (fstat(f.fd(), &st) == 0 && S_ISREG(st.st_mode) &&
        uint64_t(st.st_size) < uint64_t(sizeof raw) + uint64_t(count))
        throw EProfileFormatError(name + ": ByteCount " + std::to_string(count) +
                                  " goes beyond the end of the file (" +
                                  std::to_string(uint64_t(st.st_size) - sizeof raw) + " bytes of table)");

    // No device table is longer; a larger one is refused unread.
    if (count > MaxProfileBlockSize)
        throw EProfileTooLarge(name + ": the profile's table has " + std::to_string(count) +
                               " bytes; no device holds more than " + std::to_string(MaxActionTableSize) +
                               " (" + std::to_string(MaxActionEntires) + " action records)");

    // Not a regular file (a pipe): read in steps, so memory follows what
    // actually arrives rather than what the header claims.
    std::vector<uint8_t> block;
    const size_t step = 64 * 1024;
    // A ByteCount of 150000 is read as 65536, 65536 and then 18928 bytes.
    while (block.size() < size_t(count)) {
        size_t want = std::min(step, size_t(count) - block.size());
        size_t old = block.size();
        block.resize(old + want);
        size_t n = ReadUpTo(f.fd(), block.data() + old, want, fileName);
        if (n < want)
            throw EProfileFormatError(name + ": ByteCount " + std::to_string(count) +
                                      " goes beyond the end of the file (" + std::to_string(old + n) +
                                      " bytes of table)");
    }
    size_t records = 0;
    // Counts records the way LoadFromBuffer will read them, stopping at the first ot_none object.
    while ((records + 1) * TmcDeviceActionRec::Size <= block.size() &&
           block[records * TmcDeviceActionRec::Size] != ot_none)
        ++records;
    // A negative maxRecords allows no records at all, so every non-empty table is refused.
    if (records > size_t(std::max(0, maxRecords)))
        throw EProfileTooLarge(name + ": the profile's table has " + std::to_string(records) +
                               " action records; no device holds more than " +
                               std::to_string(MaxActionEntires));
    LoadFromBuffer(block.data(), block.size());
}

void TmcDeviceActions::LoadFromFile(const std::filesystem::path& fileName)
{
    // A table too large for a device still reaches the caller, rethrown as it is.
    try {
        LoadFromFileChecked(fileName);
    } catch (const EProfileTooLarge&) {
        throw;
    } catch (const EProfileFormatError&) {
        // Unusable content is not reported; the list keeps what it held.
    }
}
