// One action: payload properties, the string encoding, description texts,
// notifiers and identity.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "actions/umcActions.h"

namespace {

// Serializes the action into a buffer of exactly BufferSize() bytes. WriteBuffer must return that
// same count. The result is returned even when the count check fails, because EXPECT_EQ does not
// stop the test.
std::vector<uint8_t> Encode(const TmcDeviceAction& a)
{
    // Every byte starts as 0xEE, so a byte that WriteBuffer leaves unwritten shows up as 0xEE and
    // breaks the comparisons against zero payloads.
    std::vector<uint8_t> buf(size_t(a.BufferSize()), 0xEE);
    EXPECT_EQ(a.WriteBuffer(buf.data()), a.BufferSize());
    return buf;
}

} // namespace

// The string form is 24 hex digits, one pair per record byte, so a 12-byte record. Only the first
// pair, the object type passed to the constructor, is nonzero. A fresh action also has index -1
// and empty data.
TEST(DeviceAction, CreateDefaultZeroesAllButObjectType)
{
    TmcDeviceAction a(nullptr, ot_LED);
    EXPECT_EQ(a.GetAsString(), "040000000000000000000000");
    EXPECT_EQ(a.Index(), -1);
    EXPECT_EQ(a.GetDataStr(), "");
}

// One string-encoding case: the text, how many 12-byte records it needs, and the expected 8
// payload bytes of the final record.
struct StringCase {
    const char* text;
    int records;
    std::vector<uint8_t> lastPayload; // bytes 4..11 of the last record
};

class StringEncoding : public ::testing::TestWithParam<StringCase> {};

// Each record is a 4-byte header (object, index, event, action type) followed by an 8-byte
// payload. Eight characters ("abcdefgh") still need a second, all-zero record. Nine characters put
// a nonzero byte first in the second payload. That byte is 0x0C for 'i', so payload bytes are
// table codes, not ASCII. An empty text still yields one zero record.
TEST_P(StringEncoding, RecordsAndZeroEnd)
{
    const StringCase& c = GetParam();
    TmcDeviceAction a(nullptr, ot_Button);
    a.SetObjectIndex(3);
    a.SetEventType(et_Press);
    a.SetActionType(at_String);
    a.SetDataStr(c.text);
    ASSERT_EQ(a.NumberOfStringActions(), c.records);
    std::vector<uint8_t> buf = Encode(a);
    // The buffer length must be 12 times NumberOfStringActions, so BufferSize and the record count
    // have to agree.
    ASSERT_EQ(buf.size(), size_t(12 * c.records));
    for (int k = 0; k < c.records; ++k) {
        // Every record repeats object, index, event and type.
        EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 12 * k, buf.begin() + 12 * k + 4),
                  (std::vector<uint8_t>{ot_Button, 3, et_Press, at_String}));
    }
    EXPECT_EQ(std::vector<uint8_t>(buf.end() - 8, buf.end()), c.lastPayload);
}

INSTANTIATE_TEST_SUITE_P(Texts, StringEncoding,
                         ::testing::Values(StringCase{"", 1, {0, 0, 0, 0, 0, 0, 0, 0}},
                                           StringCase{"abcdefgh", 2, {0, 0, 0, 0, 0, 0, 0, 0}},
                                           StringCase{"abcdefghi", 2, {0x0C, 0, 0, 0, 0, 0, 0, 0}},
                                           StringCase{"{'\r", 1, {0xAF, 0x34, 0x28, 0, 0, 0, 0, 0}}));

TEST(DeviceAction, SetDataStrKeepsOnlyTableCharacters)
{
    TmcDeviceAction a(nullptr, ot_Button);
    // Line feed, a Latin letter with accent, a euro sign, a control character
    // and an invalid UTF-8 byte are dropped; carriage return and tab stay.
    a.SetDataStr("A\nb\xC3\xA9"
                 "c\xE2\x82\xAC\r\t\x01\xFFZ");
    // The filtering happens inside SetDataStr, so GetDataStr returns the reduced text, not the
    // input.
    EXPECT_EQ(a.GetDataStr(), "Abc\r\tZ");
}

// Each increment is held in a pair of payload bytes. A negative value is stored as its magnitude
// in the second byte of the pair: -3 gives Bytes[2]=0 and Bytes[3]=3 for the mic, and -7 gives
// Bytes[5]=7 for the speaker. RecP() returns the record by reference, so tests can read and write
// it directly.
TEST(DeviceAction, VolumeIncrements)
{
    TmcDeviceAction a(nullptr, ot_Mic);
    a.SetVolMicIncrement(-3);
    EXPECT_EQ(a.GetVolMicIncrement(), -3);
    EXPECT_EQ(a.RecP().Bytes[2], 0);
    EXPECT_EQ(a.RecP().Bytes[3], 3);
    a.SetVolMicIncrement(5);
    EXPECT_EQ(a.GetVolMicIncrement(), 5);
    EXPECT_EQ(a.RecP().Bytes[3], 0) << "setting clears the other byte";
    // Zero is stored by clearing both bytes of the pair.
    a.SetVolMicIncrement(0);
    EXPECT_EQ(a.RecP().Bytes[2], 0);
    EXPECT_EQ(a.RecP().Bytes[3], 0);
    a.SetVolSpeakerIncrement(-7);
    EXPECT_EQ(a.GetVolSpeakerIncrement(), -7);
    EXPECT_EQ(a.RecP().Bytes[5], 7);
    // Both bytes set (a foreign table): the increase wins.
    a.RecP().Bytes[4] = 2;
    EXPECT_EQ(a.GetVolSpeakerIncrement(), 2);
}

// Bytes[] is the 8-byte payload, so Bytes[6..7] are record bytes 10-11. Button index k maps to
// mask bit k-1: index 16 gives mask 0x8000 (Bytes[6]=0x00, Bytes[7]=0x80). Index 17 would need bit
// 16, so the mask stays 0. With several bits set the lowest wins: 0x0006 reads back as index 2.
TEST(DeviceAction, CommandFieldsShareBytes)
{
    TmcDeviceAction a(nullptr, ot_Button);
    a.SetCmdButtonIndex(17);
    EXPECT_EQ(a.GetCmdButtonMask(), 0);
    EXPECT_EQ(a.GetCmdButtonIndex(), 0);
    a.SetCmdButtonIndex(0);
    EXPECT_EQ(a.GetCmdButtonMask(), 0);
    a.SetCmdButtonMask(0x0006);
    EXPECT_EQ(a.GetCmdButtonIndex(), 2);
    a.SetCmdButtonIndex(16);
    EXPECT_EQ(a.RecP().Bytes[6], 0x00);
    EXPECT_EQ(a.RecP().Bytes[7], 0x80) << "bytes 10-11 little-endian";

    // The same 16 bits are read two ways: as signed, -2 is the voice ID; as unsigned, 0xFFFE is
    // the mic action.
    a.SetCmdVoiceID(-2);
    EXPECT_EQ(a.GetCmdVoiceID(), -2);
    EXPECT_EQ(a.GetCmdMicAction(), 0xFFFE) << "voice ID and mic action share bytes 6-7";
    a.SetCmdType(0x12345);
    EXPECT_EQ(a.GetCmdType(), 0x2345) << "low 16 bits";
    a.SetLedColor(0x107);
    EXPECT_EQ(a.GetLedColor(), 7) << "low byte";
}

// Valid KBKeys indices run from 0 to 5, and index 5 lands in Bytes[7], the last payload byte. The
// setter and the getter both throw EActionRangeError for -1 and 6. The unchanged string proves
// that a failed set writes nothing.
TEST(DeviceAction, KBKeysRangeCheckLeavesRecordAlone)
{
    TmcDeviceAction a(nullptr, ot_Button);
    a.SetKBKeys(5, 0x2C);
    EXPECT_EQ(a.RecP().Bytes[7], 0x2C);
    const std::string before = a.GetAsString();
    for (int bad : {-1, 6}) {
        try {
            a.SetKBKeys(bad, 1);
            FAIL() << "no error for index " << bad;
        } catch (const EActionRangeError& e) {
            EXPECT_STREQ(e.what(), "Index of array KBKeys out of bounds");
        }
        EXPECT_THROW(a.GetKBKeys(bad), EActionRangeError);
    }
    EXPECT_EQ(a.GetAsString(), before);
}

// The string form is the 12 record bytes in upper-case hex followed by the data text unencoded.
// Here the bytes are 01 for the object, AB for the index, 00 for the event and 04 for the action
// type, then eight zero payload bytes.
TEST(DeviceAction, AsStringIsHexThenText)
{
    TmcDeviceAction a(nullptr, ot_Button);
    a.SetActionType(at_String);
    a.SetObjectIndex(0xAB);
    a.SetDataStr("Hi");
    EXPECT_EQ(a.GetAsString(), "01AB0004"
                               "0000000000000000"
                               "Hi");
}

struct DetailCase {
    const char* name;
    std::vector<uint8_t> record;
    const char* detail;
};

class ActionDetail : public ::testing::TestWithParam<DetailCase> {};

// FromBytes replaces the record built by the constructor, so GetActionDetail sees exactly the
// listed bytes whatever object the action was created for.
TEST_P(ActionDetail, Text)
{
    const DetailCase& c = GetParam();
    TmcDeviceAction a(nullptr, ot_none);
    a.RecP() = TmcDeviceActionRec::FromBytes(c.record.data());
    EXPECT_EQ(a.GetActionDetail(), c.detail);
}

// Joystick moves read payload words as little-endian signed 16-bit values. In JoyButtonMoves,
// 0xFB,0xFF is -5 and prints "left -5", 7 prints "up 7", and mask 0x0C prints button3 (the lowest
// set bit, as above). In JoyRightDown, 2 prints "right 2" and 0xFFFF prints "down -1". The sign
// picks the word, but the signed number is printed as it is. An LED at index 1 prints "LED 2".
// Unknown colour or mic codes leave an empty name, and volume pieces are joined verbatim.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActionDetail,
    ::testing::Values(
        DetailCase{"None", {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "No action"},
        DetailCase{"Keyboard", {1, 0, 1, 1, 0, 2, 4, 5, 0, 0, 0, 0}, "Keyboard Action"},
        DetailCase{"Last", {1, 0, 1, 20, 0, 0, 0, 0, 0, 0, 0, 0}, "Last Action"},
        DetailCase{"DSPHasNone", {2, 0, 5, 19, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
        DetailCase{"JoyReleased", {1, 0, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0}, "Send buttons released msg to host"},
        DetailCase{"JoyButtonMoves",
                   {1, 0, 1, 3, 0, 0, 0xFB, 0xFF, 7, 0, 0x0C, 0},
                   "Send button3 click msg to host, left -5, up 7"},
        DetailCase{"JoyRightDown",
                   {1, 0, 1, 3, 0, 0, 2, 0, 0xFF, 0xFF, 1, 0},
                   "Send button1 click msg to host, right 2, down -1"},
        DetailCase{"LedOffNoSpace", {4, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0}, "Turn LED1 off"},
        DetailCase{"LedOnBlink",
                   {4, 1, 0, 5, 1, 4, 3, 0, 0, 0, 0, 0},
                   "Turn on LED 2 set color to Red, Blink rate 3"},
        DetailCase{"LedUnknownColor", {4, 1, 0, 5, 0, 9, 0, 0, 0, 0, 0, 0}, "Turn on LED 1 set color to "},
        DetailCase{"VolumeNothing", {2, 0, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0}, " "},
        DetailCase{"VolumeAll",
                   {2, 0, 5, 6, 3, 4, 0, 2, 1, 0, 0, 0},
                   "Mute Toggle Set speaker level Decrease mic volumeIncrease speaker volume"},
        DetailCase{"VolumeSetMic", {2, 0, 5, 6, 4, 1, 0, 0, 0, 0, 50, 0}, "Set mic level Mute speaker "},
        DetailCase{"VoiceCommand", {1, 0, 1, 9, 1, 0, 0xFE, 0xFF, 0, 0, 0, 0}, "Exec Voice Command #-2"},
        DetailCase{"MicOn", {1, 0, 1, 9, 2, 0, 1, 0, 0, 0, 0, 0}, "Set Zorazo Engine Mic to On"},
        DetailCase{"MicOff", {1, 0, 1, 9, 2, 0, 2, 0, 0, 0, 0, 0}, "Set Zorazo Engine Mic to Off"},
        DetailCase{"MicSleeping", {1, 0, 1, 9, 2, 0, 3, 0, 0, 0, 0, 0}, "Set Zorazo Engine Mic to Sleeping"},
        DetailCase{"MicCodeZero", {1, 0, 1, 9, 2, 0, 0, 0, 0, 0, 0, 0}, "Set Zorazo Engine Mic to "},
        DetailCase{"ButtonCommand", {1, 0, 1, 9, 0, 0, 1, 0, 0, 0, 1, 0}, ""}),
    [](const auto& info) { return info.param.name; });

// The index is appended only for LED and Button names; Mic ignores its index. Every lookup table
// returns an empty string for codes it does not list, including at_WildCard.
TEST(DeviceAction, NamesAndDescriptions)
{
    EXPECT_EQ(TmcDeviceAction::BuildObjectName(ot_LED, 1), "LED1");
    EXPECT_EQ(TmcDeviceAction::BuildObjectName(ot_Button, 0), "Button0");
    EXPECT_EQ(TmcDeviceAction::BuildObjectName(ot_Mic, 4), "Mic");
    EXPECT_EQ(TmcDeviceAction::BuildObjectName(ot_USBAudio, 0), "SysAudio");
    EXPECT_EQ(TmcDeviceAction::BuildObjectName(42, 1), "");
    EXPECT_EQ(EventTypeNames(et_All), "All");
    EXPECT_EQ(EventTypeNames(13), "");
    EXPECT_EQ(ActionTypeNames(at_Command), "Voice Command");
    EXPECT_EQ(ActionTypeNames(at_WildCard), "");
    EXPECT_EQ(ActionTypeNames(10), "");
    EXPECT_EQ(LEDColorNames(lcWhite), "White");
    EXPECT_EQ(LEDColorNames(8), "");
    EXPECT_EQ(ZorazoEngMicCtrlNames(0), "");
    EXPECT_EQ(ZorazoEngMicCtrlNames(4), "");

    // The three descriptions come from the action's own object, event and action type fields.
    TmcDeviceAction a(nullptr, ot_Speaker);
    a.SetEventType(et_UnMute);
    a.SetActionType(at_LED);
    EXPECT_EQ(a.GetEventDesc(), "Unmute");
    EXPECT_EQ(a.GetActionDesc(), "Led");
    EXPECT_EQ(a.GetObjectDesc(), "Speaker");
    EXPECT_EQ(a.GetObjectName(), "Speaker");
}

// Event and action type lists depend on the object type. An LED offers no events, a Barcode offers
// no actions, and an unknown type (200) gives an empty list.
TEST(DeviceAction, OfferedEventAndActionTypes)
{
    EXPECT_EQ(ObjectEventTypes(ot_Button),
              (std::vector<TEventType>{et_Press, et_Release, et_DblClick, et_Click, et_Hold, et_Hold_End}));
    EXPECT_EQ(ObjectEventTypes(ot_Speaker), (std::vector<TEventType>{et_Mute, et_UnMute}));
    EXPECT_TRUE(ObjectEventTypes(ot_LED).empty());
    EXPECT_EQ(ObjectActionTypes(ot_Mic).back(), at_DSP);
    EXPECT_EQ(ObjectActionTypes(ot_System).size(), 7u);
    EXPECT_TRUE(ObjectActionTypes(ot_Barcode).empty());
    EXPECT_TRUE(ObjectActionTypes(200).empty());
}

namespace {

// Logs which notifier fired and with which action pointer, so the test can check both order and
// argument.
struct Recorder : TmcDeviceActionNotifier {
    Recorder(std::vector<std::pair<int, TmcDeviceAction*>>* l, int i) : log(l), id(i) {}
    std::vector<std::pair<int, TmcDeviceAction*>>* log;
    int id;
    void ActionDestroyed(TmcDeviceAction* a) override { log->push_back({id, a}); }
};

} // namespace

// Registering r2 a second time is ignored and removing r3 takes effect. Calls follow first
// registration order: r2, then r1. log[0].second is only compared to the freed pointer, never
// dereferenced.
TEST(DeviceAction, NotifiersInRegistrationOrderOnceEach)
{
    std::vector<std::pair<int, TmcDeviceAction*>> log;
    Recorder r1(&log, 1), r2(&log, 2), r3(&log, 3);
    auto* a = new TmcDeviceAction(nullptr, ot_Button);
    a->AddDestroyNotification(&r2);
    a->AddDestroyNotification(&r1);
    a->AddDestroyNotification(&r2); // already registered
    a->AddDestroyNotification(&r3);
    a->RemoveDestroyNotification(&r3);
    delete a;
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].first, 2);
    EXPECT_EQ(log[1].first, 1);
    EXPECT_EQ(log[0].second, a);
}

// Each object occupies the same stack slot, so distinct nonzero UIDs show that the UID does not
// come from the object's address.
TEST(DeviceAction, UIDsAreDistinctAndNeverReused)
{
    std::set<uint32_t> seen;
    for (int i = 0; i < 1000; ++i) {
        TmcDeviceAction a(nullptr, ot_Button); // freed at once: its address comes back
        EXPECT_NE(a.UID(), 0u);
        EXPECT_TRUE(seen.insert(a.UID()).second);
    }
}
