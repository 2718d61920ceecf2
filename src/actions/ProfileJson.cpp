/*
 * Converts action lists to and from their JSON form and formats one action as a listing line.
 * Export walks each action's record and writes its header bytes, the whole payload as hex, and
 * then the named payload fields that FieldsOf lists for its action type, so the same bytes appear
 * in two views. Import checks each object member against the same table and builds records into a
 * scratch list. Only at the end does it hand them to the caller's list through a raw block.
 * FieldsOf, ReadField and WriteField share one offset convention: record offsets start at 4, where
 * Bytes[0] lies.
 */
#include "actions/ProfileJson.h"

#include <cstdio>
#include <vector>

namespace tvx {

namespace {

// One named payload field: record byte offset, width in bytes, and whether
// it is shown signed.
struct FieldDef {
    const char* name;
    // Counted from the start of the record, not the payload; WriteField subtracts 4 to index Bytes
    // directly.
    int offset;
    int width;
    bool isSigned;
};

// Returns the named payload fields for the record's action type. An empty list means the type has
// no named fields, so import rejects any extra member for it. For command actions the result
// depends on the word already at offset 4, which is why import writes CmdType before calling this.
std::vector<FieldDef> FieldsOf(const TmcDeviceActionRec& rec)
{
    switch (rec.ActionType) {
    case at_Keyboard:
        // Keys take the bytes from offset 6 on and are handled as a separate array, not as fields.
        return {{"Modifier", 4, 1, false}, {"Length", 5, 1, false}}; // + Keys
    case at_Mouse:
        return {{"Button", 4, 1, false}, {"X", 5, 1, true}, {"Y", 6, 1, true}, {"Z", 7, 1, true}};
    case at_Joystick:
        return {{"Throttle", 4, 2, true}, {"X", 6, 2, true}, {"Y", 8, 2, true}, {"Buttons", 10, 2, false}};
    case at_LED:
        return {{"LedIndex", 4, 1, false}, {"LedColor", 5, 1, false}, {"BlinkRate", 6, 1, false}};
    case at_Volume:
        return {{"MicAction", 4, 1, false},    {"SpkAction", 5, 1, false},   {"MicVolInc", 6, 1, false},
                {"MicVolDec", 7, 1, false},    {"SpkVolInc", 8, 1, false},   {"SpkVolDec", 9, 1, false},
                {"MicVolLevel", 10, 1, false}, {"SpkVolLevel", 11, 1, false}};
    case at_Unused1:
        return {{"Index", 4, 1, false}};
    case at_Unused2:
        return {{"Button", 4, 1, false}, {"Number", 5, 1, false}};
    case at_Command:
        // The command kind is the 16-bit word at offset 4. An unknown kind exposes only CmdType,
        // so the rest of its payload can be set only through Payload.
        switch (rec.Word(4)) {
        case ct_JoystickButton:
        case ct_ButtonEvent:
            // Offsets 8 and 9 have no name for these kinds, so BtnMask starts at 10.
            return {{"CmdType", 4, 2, false}, {"Event", 6, 2, false}, {"BtnMask", 10, 2, false}};
        case ct_VoiceCommand:
            return {{"CmdType", 4, 2, false}, {"CommandID", 6, 2, true}};
        case ct_MicControl:
            return {{"CmdType", 4, 2, false}, {"ControlType", 6, 2, false}};
        default:
            return {{"CmdType", 4, 2, false}};
        }
    default:
        return {};
    }
}

int64_t ReadField(const TmcDeviceActionRec& rec, const FieldDef& f)
{
    // Sign extension goes through the narrow signed type: a byte of 0xFF reads as -1 when isSigned
    // and as 255 otherwise.
    if (f.width == 1) {
        uint8_t b = rec.At(size_t(f.offset));
        return f.isSigned ? int64_t(int8_t(b)) : int64_t(b);
    }
    uint16_t w = rec.Word(size_t(f.offset));
    return f.isSigned ? int64_t(int16_t(w)) : int64_t(w);
}

void WriteField(TmcDeviceActionRec& rec, const FieldDef& f, int64_t v)
{
    // The value is cut to the field width; every caller range-checks it with GetInt first.
    if (f.width == 1)
        rec.Bytes[f.offset - 4] = uint8_t(v);
    else
        rec.SetWord(size_t(f.offset), uint16_t(v));
}

std::string PayloadHex(const TmcDeviceActionRec& rec)
{
    // Two upper-case hex digits per payload byte in storage order, the form ParsePayload reads
    // back.
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : rec.Bytes) {
        s.push_back(hex[b >> 4]);
        s.push_back(hex[b & 15]);
    }
    return s;
}

[[noreturn]] void Fail(int index, const std::string& what)
{
    throw JsonError("action " + std::to_string(index) + ": " + what);
}

int64_t GetInt(const JsonValue& obj, const char* key, int64_t lo, int64_t hi, int index)
{
    // Reports a missing member separately from a wrong kind. The range check is inclusive at both
    // ends.
    const JsonValue* v = obj.Find(key);
    if (!v) Fail(index, std::string("missing field \"") + key + "\"");
    if (!v->IsInteger() || v->AsInteger() < lo || v->AsInteger() > hi)
        Fail(index, std::string("\"") + key + "\" must be an integer from " + std::to_string(lo) + " to " +
                        std::to_string(hi));
    return v->AsInteger();
}

bool IsDescriptive(const std::string& key)
{
    return key == "ObjectName" || key == "ObjectDesc" || key == "EventDesc" || key == "ActionDesc" ||
           key == "ActionDetail";
}

void ParsePayload(const JsonValue& v, TmcDeviceActionRec& rec, int index)
{
    // Takes the string before knowing the value is one. For other kinds this string is empty, so
    // the size test fails and the error is raised.
    const std::string& s = v.AsString();
    auto nibble = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    bool ok = v.IsString() && s.size() == 16;
    for (size_t i = 0; ok && i < 8; ++i) {
        int hi = nibble(s[2 * i]), lo = nibble(s[2 * i + 1]);
        ok = hi >= 0 && lo >= 0;
        // For the digits "7F", hi is 7 and lo is 15, which gives 127. Bytes written before a bad
        // digit stay in rec only until Fail throws.
        if (ok) rec.Bytes[i] = uint8_t(hi * 16 + lo);
    }
    if (!ok) Fail(index, "\"Payload\" must be a string of 16 hexadecimal digits");
}

} // namespace

JsonValue ActionsToJson(const TmcDeviceActions& actions)
{
    JsonValue list = JsonValue::Array();
    // Each action becomes one object, in list order.
    for (int i = 0; i < actions.Count(); ++i) {
        const TmcDeviceAction& a = *actions.Items(i);
        const TmcDeviceActionRec& rec = a.RecP();
        JsonValue o = JsonValue::Object();
        o.Set("ObjectName", JsonValue::String(a.GetObjectName()));
        o.Set("EventDesc", JsonValue::String(a.GetEventDesc()));
        o.Set("ActionDesc", JsonValue::String(a.GetActionDesc()));
        o.Set("ActionDetail", JsonValue::String(a.GetActionDetail()));
        o.Set("ObjectType", JsonValue::Integer(rec.ObjectID));
        o.Set("ObjectIndex", JsonValue::Integer(rec.ObjectIx));
        o.Set("EventType", JsonValue::Integer(rec.EventID));
        o.Set("ActionType", JsonValue::Integer(rec.ActionType));
        // Payload comes first; the named fields that follow repeat parts of the same bytes in
        // decoded form.
        o.Set("Payload", JsonValue::String(PayloadHex(rec)));
        for (const FieldDef& f : FieldsOf(rec))
            o.Set(f.name, JsonValue::Integer(ReadField(rec, f)));
        if (rec.ActionType == at_Keyboard) {
            JsonValue keys = JsonValue::Array();
            // Always MaxActionKeys entries, unused slots included, although import also accepts a
            // shorter array.
            for (int k = 0; k < MaxActionKeys; ++k)
                keys.Append(JsonValue::Integer(a.GetKBKeys(k)));
            o.Set("Keys", std::move(keys));
        }
        if (rec.ActionType == at_String) o.Set("Text", JsonValue::String(a.GetDataStr()));
        list.Append(std::move(o));
    }
    JsonValue root = JsonValue::Object();
    root.Set("Actions", std::move(list));
    return root;
}

void ActionsFromJson(const JsonValue& json, TmcDeviceActions& actions)
{
    if (!json.IsObject()) throw JsonError("the top level must be an object with the member \"Actions\"");
    // Only the single member Actions is allowed at the top level; any other key is an error.
    for (auto& [key, v] : json.GetMembers())
        if (key != "Actions") throw JsonError("unknown member \"" + key + "\" at the top level");
    const JsonValue* list = json.Find("Actions");
    if (!list || !list->IsArray()) throw JsonError("\"Actions\" must be an array");

    // Build into a fresh list so a fault leaves the caller's list alone.
    TmcDeviceActions result;
    int index = 0;
    for (const JsonValue& o : list->Items()) {
        if (!o.IsObject()) Fail(index, "must be an object");
        TmcDeviceActionRec rec;
        // ObjectType must be at least 1, while the other header fields may be 0.
        rec.ObjectID = uint8_t(GetInt(o, "ObjectType", 1, 255, index));
        rec.ObjectIx = uint8_t(GetInt(o, "ObjectIndex", 0, 255, index));
        rec.EventID = uint8_t(GetInt(o, "EventType", 0, 255, index));
        rec.ActionType = uint8_t(GetInt(o, "ActionType", 0, 255, index));
        // Payload is applied before the member loop, so named fields written later overwrite its
        // bytes whatever their order in the object.
        if (const JsonValue* p = o.Find("Payload")) ParsePayload(*p, rec, index);
        // CmdType first: it decides which command fields exist.
        if (rec.ActionType == at_Command && o.Find("CmdType"))
            rec.SetWord(4, uint16_t(GetInt(o, "CmdType", 0, 65535, index)));
        // Computed only after CmdType is in place. CmdType is also in this list and is written
        // again below with the same value.
        const std::vector<FieldDef> fields = FieldsOf(rec);
        for (auto& [key, v] : o.GetMembers()) {
            // Header members and Payload were handled above, and description texts are ignored.
            if (IsDescriptive(key) || key == "ObjectType" || key == "ObjectIndex" || key == "EventType" ||
                key == "ActionType" || key == "Payload")
                continue;
            // Keys and Text are recognized only for their own action type. On any other type they
            // reach the unknown-field error.
            if (key == "Keys" && rec.ActionType == at_Keyboard) {
                if (!v.IsArray() || v.Items().size() > size_t(MaxActionKeys))
                    Fail(index, "\"Keys\" must be an array of at most 6 integers from 0 to 255");
                for (size_t k = 0; k < size_t(MaxActionKeys); ++k) {
                    int64_t code = 0;
                    // Missing trailing entries become 0, so a one-element array clears every later
                    // key slot. Bytes[2 + k] is record offset 6 + k.
                    if (k < v.Items().size()) {
                        const JsonValue& c = v.Items()[k];
                        if (!c.IsInteger() || c.AsInteger() < 0 || c.AsInteger() > 255)
                            Fail(index, "\"Keys\" must be an array of at most 6 integers from 0 to 255");
                        code = c.AsInteger();
                    }
                    rec.Bytes[2 + k] = uint8_t(code);
                }
                continue;
            }
            if (key == "Text" && rec.ActionType == at_String) {
                if (!v.IsString()) Fail(index, "\"Text\" must be a string");
                // Every byte must map to a scan code. The text itself is attached only after the
                // record is added.
                for (unsigned char c : v.AsString())
                    if (CharToScanCode(c) == 0)
                        Fail(index, "\"Text\" holds a character that a string action cannot type (only the "
                                    "printable ASCII characters, tab and carriage return)");
                continue;
            }
            const FieldDef* def = nullptr;
            for (const FieldDef& f : fields)
                if (key == f.name) def = &f;
            if (!def)
                Fail(index,
                     "unknown field \"" + key + "\" for action type " + std::to_string(rec.ActionType));
            // The bounds cover both readings of the width: a signed one-byte field accepts -128 to
            // 255. X = 200 is stored as byte 200 and exported again as -56.
            int64_t lo = def->isSigned ? -(int64_t(1) << (8 * def->width - 1)) : 0;
            int64_t hi = (int64_t(1) << (8 * def->width)) - 1;
            WriteField(rec, *def, GetInt(o, def->name, lo, hi, index));
        }
        // AddFromRecord returns the new action, which then receives the checked text.
        TmcDeviceAction* a = result.AddFromRecord(rec);
        if (const JsonValue* t = o.Find("Text"); t && rec.ActionType == at_String)
            a->SetDataStr(t->AsString());
        // index is the object's position in the array, because Fail throws before any skip; every
        // error message uses it.
        ++index;
    }
    // Hand the actions over through the raw block: the same path a device
    // table or a profile takes.
    std::vector<uint8_t> block = result.SaveToBuffer();
    // This is the only step that touches the caller's list, and it runs only after every object
    // has passed.
    actions.LoadFromBuffer(block.data(), block.size());
}

std::string ActionShowLine(const TmcDeviceAction& a)
{
    std::string line =
        a.GetObjectName() + "\t" + a.GetEventDesc() + "\t" + a.GetActionDesc() + "\t" + a.GetActionDetail();
    if (a.GetActionType() == at_String) {
        line += "\t\"";
        for (char c : a.GetDataStr()) {
            switch (c) {
            case '\r':
                line += "\\r";
                break;
            case '\t':
                line += "\\t";
                break;
            case '"':
                line += "\\\"";
                break;
            case '\\':
                line += "\\\\";
                break;
            default:
                // Any other byte, including non-ASCII ones, is copied unchanged.
                line.push_back(c);
            }
        }
        line += "\"";
    }
    return line;
}

} // namespace tvx
