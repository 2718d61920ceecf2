// The action list: raw table blocks, string action rebuilding, raw data
// values and profile files (golden fixtures, bad files, atomic saves).
#include <gtest/gtest.h>

#include "FileSizeLimit.h"
#include "actions/umcActions.h"
#include "common/TestEnv.h"

using tvxtest::Fixture;
using tvxtest::ReadFile;
using tvxtest::TempDir;
using tvxtest::WriteFile;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one 12-byte record: four header bytes (object, index, event, action type) then the
// payload, padded with zeros or cut to 8 bytes.
Bytes Rec(uint8_t obj, uint8_t ix, uint8_t ev, uint8_t type, Bytes payload = {})
{
    Bytes r{obj, ix, ev, type};
    payload.resize(8, 0);
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Bytes become a std::string so they can be written as file content.
std::string AsText(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// The three actions of the golden profile.
void BuildGoldenList(TmcDeviceActions& list)
{
    // Keyboard action with two key codes at index 0, string at index 1, mouse click at index 2;
    // the fixture profile_kb_string_mouse.cpo must match it byte for byte.
    TmcDeviceAction* kb = list.Add(ot_Button);
    kb->SetEventType(et_Press);
    kb->SetActionType(at_Keyboard);
    kb->SetKBLength(2);
    kb->SetKBKeys(0, 0xE0);
    kb->SetKBKeys(1, 0x06);
    TmcDeviceAction* str = list.Add(ot_Button);
    str->SetObjectIndex(1);
    str->SetEventType(et_Press);
    str->SetActionType(at_String);
    str->SetDataStr("Hi, World!");
    TmcDeviceAction* mouse = list.Add(ot_Button);
    mouse->SetObjectIndex(2);
    mouse->SetEventType(et_Click);
    mouse->SetActionType(at_Mouse);
    mouse->SetMouseButton(mb_Left);
    mouse->SetMouseX(5);
    // Y of -5 is kept as the byte 0xFB (251), which GoldenProfileBytes reads back.
    mouse->SetMouseY(-5);
}

} // namespace

TEST(ActionList, OneKeyboardActionIsRecordPlusZeroTail)
{
    TmcDeviceActions list;
    TmcDeviceAction* a = list.Add(ot_Button);
    a->SetActionType(at_Keyboard);
    a->SetKBLength(1);
    a->SetKBKeys(0, 0x04);
    EXPECT_EQ(list.DeviceActionCount(), 1);
    // One record whose payload holds the bytes 0, 1, 4, followed by a zero tail as long as that
    // single record.
    EXPECT_EQ(list.SaveToBuffer(), Concat({Rec(1, 0, 0, 1, {0, 1, 4}), Bytes(12, 0)}));
    EXPECT_EQ(a->Index(), 0);
    EXPECT_EQ(a->ActionList(), &list);
}

TEST(ActionList, StringFirstMakesALongerTail)
{
    TmcDeviceActions list;
    TmcDeviceAction* s = list.Add(ot_Button);
    s->SetActionType(at_String);
    s->SetDataStr("abcdefghij");
    list.Add(ot_Mic)->SetActionType(at_Mouse);
    // Ten characters take two string records (8 and 2), the mouse action one more: 3 records, 36
    // bytes, plus a 24-byte tail as long as the first action's two records, giving 60.
    EXPECT_EQ(list.GetBufferSize(), 60);
    EXPECT_EQ(list.DeviceActionCount(), 3);
    Bytes block = list.SaveToBuffer();
    ASSERT_EQ(block.size(), 60u);
    EXPECT_EQ(Bytes(block.begin() + 36, block.end()), Bytes(24, 0));
    EXPECT_EQ(Bytes(block.begin() + 24, block.begin() + 36), Rec(2, 0, 0, 2));
}

TEST(ActionList, EmptyListGivesEmptyBlock)
{
    TmcDeviceActions list;
    // No records means no tail either.
    EXPECT_EQ(list.GetBufferSize(), 0);
    EXPECT_TRUE(list.SaveToBuffer().empty());
    TByteArrayValue raw = list.GetRawData();
    // The raw value is still an array, just an empty one.
    EXPECT_TRUE(raw.IsArray());
    EXPECT_TRUE(raw.Bytes().empty());
}

struct BlockCase {
    const char* name;
    Bytes block;
    std::vector<std::string> expected; // AsString of each action
};

class LoadBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(LoadBlock, Actions)
{
    const BlockCase& c = GetParam();
    TmcDeviceActions list;
    // An action present before the load checks that loading replaces the list instead of adding to
    // it.
    list.Add(ot_LED); // replaced by the load
    list.LoadFromBuffer(c.block.data(), c.block.size());
    std::vector<std::string> got;
    for (int i = 0; i < list.Count(); ++i)
        got.push_back(list.Items(i)->GetAsString());
    EXPECT_EQ(got, c.expected);
}

// A remainder shorter than a record is ignored; the table ends at the first record whose object
// byte is 0; string records with the same object, index and event join into one action at the
// first one's place, even across other records; GetAsString shows that first record's 12 bytes in
// hex, then the text; codes missing from the key table are dropped, and the text stops at a zero
// byte.
INSTANTIATE_TEST_SUITE_P(
    Blocks, LoadBlock,
    ::testing::Values(BlockCase{"Empty", {}, {}},
                      BlockCase{"ShortTail",
                                Concat({Rec(1, 0, 1, 1), Rec(1, 1, 1, 2), Bytes(6, 0x77)}),
                                {"010001010000000000000000", "010101020000000000000000"}},
                      BlockCase{"FirstRecordEndsTable", Concat({Rec(0, 0, 1, 1), Rec(1, 1, 1, 2)}), {}},
                      BlockCase{"StopsAtZeroObject",
                                Concat({Rec(1, 0, 1, 1), Rec(0, 0, 0, 0), Rec(1, 1, 1, 2)}),
                                {"010001010000000000000000"}},
                      BlockCase{"StringsOfOneObjectJoin",
                                Concat({Rec(1, 0, 1, 4, {0x04, 0x05, 0x06}), Rec(2, 0, 5, 2),
                                        Rec(1, 0, 1, 4, {0x1B, 0x1C, 0x1D})}),
                                {"010001040405060000000000abcxyz", "020005020000000000000000"}},
                      BlockCase{"DifferentIndexStaysApart",
                                Concat({Rec(1, 0, 1, 4, {0x04}), Rec(1, 1, 1, 4, {0x05})}),
                                {"010001040400000000000000a", "010101040500000000000000b"}},
                      BlockCase{"DifferentEventStaysApart",
                                Concat({Rec(1, 0, 1, 4, {0x04}), Rec(1, 0, 2, 4, {0x05})}),
                                {"010001040400000000000000a", "010002040500000000000000b"}},
                      BlockCase{"EightCharactersAndZeroRecord",
                                Concat({Rec(1, 0, 1, 4, {4, 5, 6, 7, 8, 9, 10, 11}), Rec(1, 0, 1, 4)}),
                                {"010001040405060708090A0Babcdefgh"}},
                      BlockCase{"CodesOutsideTableAndAfterZeroDropped",
                                Concat({Rec(1, 0, 1, 4, {0x04, 0x01, 0xFF, 0x39, 0x05, 0, 0x06})}),
                                {"010001040401FF3905000600ab"}}),
    [](const auto& info) { return info.param.name; });

TEST(ActionList, SeparateStringActionsOnOneObjectComeBackJoined)
{
    TmcDeviceActions list;
    auto add = [&](const char* text) {
        TmcDeviceAction* a = list.Add(ot_Button);
        a->SetEventType(et_Press);
        a->SetActionType(at_String);
        a->SetDataStr(text);
    };
    // Both strings sit on a button with index 0 and event press, so the load joins them into one
    // action and the list shrinks from four to three.
    list.Add(ot_Mic)->SetActionType(at_Keyboard);
    add("abc");
    list.Add(ot_Speaker)->SetActionType(at_Mouse);
    add("xyz");
    Bytes block = list.SaveToBuffer();
    list.LoadFromBuffer(block.data(), block.size());
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(1)->GetDataStr(), "abcxyz");
    EXPECT_EQ(list.Items(2)->GetObjectType(), ot_Speaker);
}

TEST(ActionList, EightCharacterTextRoundTrips)
{
    TmcDeviceActions list;
    TmcDeviceAction* a = list.Add(ot_Button);
    a->SetActionType(at_String);
    a->SetDataStr("12345678");
    Bytes block = list.SaveToBuffer();
    // Eight characters fill one record and an empty string record follows; the tail matches those
    // two records, giving 4 × 12 = 48 bytes.
    ASSERT_EQ(block.size(), 48u); // two records and a tail of two
    list.LoadFromBuffer(block.data(), block.size());
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0)->GetDataStr(), "12345678");
}

namespace {

// Counts how many actions report their destruction.
struct Gone : TmcDeviceActionNotifier {
    int calls = 0;
    void ActionDestroyed(TmcDeviceAction*) override { ++calls; }
};

} // namespace

TEST(ActionList, ClearDeleteAndExchange)
{
    TmcDeviceActions list;
    Gone g;
    TmcDeviceAction* a = list.Add(ot_Button);
    TmcDeviceAction* b = list.Add(ot_Mic);
    TmcDeviceAction* c = list.Add(ot_LED);
    a->AddDestroyNotification(&g);
    b->AddDestroyNotification(&g);
    // After the swap the order is c, b, a, so a reports index 2.
    list.Exchange(0, 2);
    EXPECT_EQ(list.Items(0), c);
    EXPECT_EQ(a->Index(), 2);
    // An index equal to the count is out of range, as is a negative one.
    EXPECT_THROW(list.Exchange(0, 3), std::out_of_range);
    EXPECT_THROW(list.Items(-1), std::out_of_range);

    // Deleting b leaves c, a, so a moves to index 1.
    delete b; // an action destroyed on its own leaves its list
    EXPECT_EQ(g.calls, 1);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.IndexOf(a), 1);

    list.SetRawData(TByteArrayValue::Other());
    EXPECT_EQ(list.Count(), 2) << "any other value changes nothing";
    // A null value clears the list, and clearing destroys a, which notifies g a second time.
    list.SetRawData(TByteArrayValue::Null());
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(g.calls, 2);

    list.Add(ot_Button);
    list.SetRawData(TByteArrayValue());
    EXPECT_EQ(list.Count(), 0) << "empty clears";
}

TEST(ActionList, RawDataRoundTrip)
{
    TmcDeviceActions list;
    BuildGoldenList(list);
    TByteArrayValue raw = list.GetRawData();
    TmcDeviceActions other;
    other.SetRawData(raw);
    // Bytes taken with GetRawData and set into another list save back unchanged.
    EXPECT_EQ(other.SaveToBuffer(), raw.Bytes());
    EXPECT_EQ(other.Items(1)->GetDataStr(), "Hi, World!");
}

TEST(ActionList, HugeBlockOfStringRecordsLoadsInLinearTime)
{
    // Many records of one string action: the merge must not be quadratic.
    Bytes block;
    // 200000 one-character records cycling through indexes 0, 1 and 2 make three actions; index 0
    // takes i = 0, 3, …, 199998, which is 66667 characters.
    for (int i = 0; i < 200000; ++i) {
        Bytes r = Rec(1, uint8_t(i % 3), 1, 4, {0x04});
        block.insert(block.end(), r.begin(), r.end());
    }
    TmcDeviceActions list;
    list.LoadFromBuffer(block.data(), block.size());
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(0)->GetDataStr().size(), 66667u);
}

// --- profile files ---------------------------------------------------------

TEST(ProfileFile, GoldenProfileBytes)
{
    TempDir dir;
    TmcDeviceActions list;
    BuildGoldenList(list);
    // The saved file must equal the fixture, and loading the fixture must give the same block.
    list.SaveToFile(dir / "p.cpo");
    EXPECT_EQ(ReadFile(dir / "p.cpo"), ReadFile(Fixture("profile_kb_string_mouse.cpo")));

    TmcDeviceActions loaded;
    loaded.LoadFromFile(Fixture("profile_kb_string_mouse.cpo"));
    ASSERT_EQ(loaded.Count(), 3);
    EXPECT_EQ(loaded.Items(1)->GetDataStr(), "Hi, World!");
    EXPECT_EQ(loaded.Items(2)->GetMouseY(), 0xFB);
    EXPECT_EQ(loaded.SaveToBuffer(), list.SaveToBuffer());
}

TEST(ProfileFile, EmptyProfileIs76Bytes)
{
    TempDir dir;
    TmcDeviceActions list;
    list.SaveToFile(dir / "e.cpo");
    std::string bytes = ReadFile(dir / "e.cpo");
    // An empty list still writes the 76-byte header, with no block.
    EXPECT_EQ(bytes.size(), 76u);
    EXPECT_EQ(bytes, ReadFile(Fixture("profile_empty.cpo")));

    list.Add(ot_Button);
    // Loading the empty profile clears the action added beforehand.
    list.LoadFromFile(Fixture("profile_empty.cpo"));
    EXPECT_EQ(list.Count(), 0);
}

TEST(ProfileFile, SignatureAndChecksumNotExamined)
{
    TempDir dir;
    std::string bytes = ReadFile(Fixture("profile_kb_string_mouse.cpo"));
    // The first 20 bytes and byte 30 are overwritten; the load still finds three actions, so the
    // loader does not compare these bytes.
    for (int i = 0; i < 20; ++i)
        bytes[size_t(i)] = 'x';
    bytes[30] = 0x55;
    WriteFile(dir / "odd.cpo", bytes);
    TmcDeviceActions list;
    list.LoadFromFile(dir / "odd.cpo");
    EXPECT_EQ(list.Count(), 3);
}

namespace {

// A 76-byte header with the signature and the given ByteCount, in the layout ToBytes writes.
std::string Header(int32_t byteCount)
{
    TActionFileHeader h;
    std::memcpy(h.Signature, "__ActionTable__", 15);
    h.SetByteCount(byteCount);
    std::string s(76, '\0');
    h.ToBytes(reinterpret_cast<uint8_t*>(s.data()));
    return s;
}

struct BadFile {
    const char* name;
    std::string bytes;
    const char* fault; // part of the checked loader's message
};

} // namespace

class BadProfile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadProfile, KeepsListAndNamesFault)
{
    const BadFile& c = GetParam();
    TempDir dir;
    const auto file = dir / "bad.cpo";
    WriteFile(file, c.bytes);
    TmcDeviceActions list;
    BuildGoldenList(list);
    const Bytes before = list.SaveToBuffer();

    // The plain loader swallows format errors and keeps the list; the checked one throws an error
    // that names the path and the fault.
    list.LoadFromFile(file); // swallowed
    EXPECT_EQ(list.SaveToBuffer(), before);

    try {
        list.LoadFromFileChecked(file);
        FAIL() << "no error";
    } catch (const EProfileFormatError& e) {
        EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
    }
    EXPECT_EQ(list.SaveToBuffer(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadProfile,
    ::testing::Values(BadFile{"Empty", "", "shorter than the 76-byte profile header"},
                      BadFile{"ShortHeader", Header(0).substr(0, 75), "shorter than the 76-byte"},
                      BadFile{"NegativeCount", Header(-12) + std::string(12, '\1'), "negative ByteCount -12"},
                      BadFile{"CountBeyondFile", Header(24) + std::string(12, '\1'),
                              "ByteCount 24 goes beyond"},
                      BadFile{"AbsurdCount", Header(0x7FFFFFFF), "ByteCount 2147483647 goes beyond"}),
    [](const auto& info) { return info.param.name; });

// No device holds more than 532 records (6,384 bytes); a profile's block is
// at most that and its zero tail, which is never longer. Mended: a table of
// any size, up to 2 GiB, was loaded (and a user who picked such a file
// through the kit was told nothing).
struct TSizeCase {
    const char* name;
    std::string block;
    int actions;       // loaded, or -1 when refused
    const char* fault; // part of the message
};

namespace {

std::string Records(int n, uint8_t actionType = at_Keyboard)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += AsText(
            Rec(ot_Button, actionType == at_String ? 0 : uint8_t(i % 10), et_Press, actionType, {0x04}));
    return out;
}

} // namespace

class ProfileSize : public ::testing::TestWithParam<TSizeCase> {};

TEST_P(ProfileSize, TablesNoDeviceCouldHoldAreRefused)
{
    const TSizeCase& c = GetParam();
    TempDir dir;
    const auto file = dir / "p.cpo";
    // The header's ByteCount always equals the block length.
    WriteFile(file, Header(int32_t(c.block.size())) + c.block);
    TmcDeviceActions list;
    BuildGoldenList(list);
    const Bytes before = list.SaveToBuffer();
    if (c.actions >= 0) {
        list.LoadFromFileChecked(file);
        EXPECT_EQ(list.Count(), c.actions);
        return;
    }
    // Both loaders throw EProfileTooLarge, which the plain loader does not swallow; the message
    // must match exactly and the list stays unchanged.
    for (bool checked : {false, true}) {
        try {
            checked ? list.LoadFromFileChecked(file) : list.LoadFromFile(file);
            ADD_FAILURE() << "loaded (checked: " << checked << ")";
        } catch (const EProfileTooLarge& e) {
            EXPECT_EQ(std::string(e.what()), file.string() + ": the profile's table has " + c.fault)
                << e.what();
        }
        EXPECT_EQ(list.SaveToBuffer(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ProfileSize,
    ::testing::Values(TSizeCase{"FullTableAndItsTail", Records(532) + std::string(12, '\0'), 532, ""},
                      TSizeCase{"OneStringOfTheWholeTable", Records(532, at_String) + std::string(6384, '\0'),
                                1, ""},
                      TSizeCase{"OneRecordTooMany", Records(533) + std::string(12, '\0'), -1,
                                "533 action records; no device holds more than 532"},
                      TSizeCase{"BlockLongerThanATableAndItsTail", Records(1) + std::string(12768, '\0'), -1,
                                "12780 bytes; no device holds more than 6384 (532 action records)"},
                      TSizeCase{"OneMegabyte", Records(87382).substr(0, 1 << 20), -1,
                                "1048576 bytes; no device holds more than 6384 (532 action records)"}),
    [](const auto& info) { return info.param.name; });

TEST(ProfileFile, CountShorterThanFileReadsOnlyCount)
{
    TempDir dir;
    std::string block = AsText(Concat({Rec(1, 0, 1, 1), Rec(2, 0, 5, 2)}));
    // ByteCount 12 covers only the first record, so the second, though in the file, is never read.
    WriteFile(dir / "p.cpo", Header(12) + block);
    TmcDeviceActions list;
    list.LoadFromFile(dir / "p.cpo");
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0)->GetObjectType(), ot_Button);
}

TEST(ProfileFile, MissingFileIsReported)
{
    TempDir dir;
    TmcDeviceActions list;
    list.Add(ot_Button);
    try {
        // A missing file throws a system_error whose text names the file, and the list keeps its
        // one action.
        list.LoadFromFile(dir / "none.cpo");
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("none.cpo"), std::string::npos);
    }
    EXPECT_EQ(list.Count(), 1);
    EXPECT_THROW(list.LoadFromFile(dir.path()), std::system_error) << "a folder is no profile";
    EXPECT_EQ(list.Count(), 1);
}

TEST(ProfileFile, FailedSaveKeepsThePreviousFile)
{
    TempDir dir;
    const auto file = dir / "keep.cpo";
    TmcDeviceActions small;
    // One record and its tail make a 100-byte file (76 + 12 + 12), under the 200-byte limit; forty
    // mouse records make 76 + 480 + 12 = 568.
    small.Add(ot_Button)->SetActionType(at_Keyboard);
    small.SaveToFile(file);
    const std::string before = ReadFile(file);

    // A file-size limit stands in for a full disk: the write of the new
    // content fails part way, and the old profile must survive whole.
    TmcDeviceActions big;
    for (int i = 0; i < 40; ++i)
        big.Add(ot_Button)->SetActionType(at_Mouse);
    {
        tvxtest::FileSizeLimit limit(200);
        EXPECT_THROW(big.SaveToFile(file), std::system_error);
    }
    EXPECT_EQ(ReadFile(file), before);
    // A save into a folder that does not exist fails as well.
    EXPECT_THROW(big.SaveToFile(dir / "no-such-folder" / "x.cpo"), std::system_error);
    // Only keep.cpo remains in the folder, so a failed save leaves no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "no temporary file left";
}

namespace {

// Deletes another action of the list and adds a new one when told.
struct Meddler : TmcDeviceActionNotifier {
    TmcDeviceActions* list = nullptr;
    TmcDeviceAction* victim = nullptr;
    int calls = 0;
    // The first notification deletes the victim and adds a speaker action; the victim is cleared
    // first so deleting it cannot start the same work again.
    void ActionDestroyed(TmcDeviceAction*) override
    {
        ++calls;
        if (victim) {
            TmcDeviceAction* v = victim;
            victim = nullptr;
            delete v;
            list->Add(ot_Speaker);
        }
    }
};

} // namespace

TEST(ActionList, NotifierThatChangesTheListDuringALoad)
{
    TmcDeviceActions list;
    BuildGoldenList(list);
    const Bytes block = list.SaveToBuffer();
    Meddler m;
    m.list = &list;
    m.victim = list.Items(2);
    // Loading destroys action 0, whose notifier then deletes action 2 and adds another; the load
    // must still end with exactly its own table.
    list.Items(0)->AddDestroyNotification(&m);
    list.LoadFromBuffer(block.data(), block.size());
    EXPECT_EQ(m.calls, 1);
    EXPECT_EQ(list.SaveToBuffer(), block) << "the list holds exactly the loaded table";
    for (int i = 0; i < list.Count(); ++i)
        EXPECT_EQ(list.Items(i)->ActionList(), &list);
}
