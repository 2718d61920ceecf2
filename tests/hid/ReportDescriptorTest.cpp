// The report-descriptor parser on the golden descriptors.
#include <gtest/gtest.h>

#include "common/TestEnv.h"
#include "hid/HidTypes.h"
#include "hid/ReportDescriptor.h"

using namespace tvx::hid;

namespace {
std::string Load(const std::string& name)
{
    return tvxtest::ReadFile(tvxtest::Fixture("hid/" + name));
}
TReportDescriptor Parse(const std::string& d)
{
    // The size comes from d.size(), so zero bytes inside the string are parsed too.
    return TReportDescriptor::Parse(reinterpret_cast<const uint8_t*>(d.data()), d.size());
}
} // namespace

// Expected lengths for report ID 0 and, when OtherId is nonzero, for that one other report ID.
struct TGoodCase {
    const char* File;
    bool Numbered;
    uint16_t Input0, Feature0; // report ID 0
    uint8_t OtherId;
    uint16_t OtherInput, OtherFeature;
};
class GoldenDescriptor : public testing::TestWithParam<TGoodCase> {};

TEST_P(GoldenDescriptor, LengthsIncludeTheReportIdByte)
{
    const TGoodCase& c = GetParam();
    TReportDescriptor d = Parse(Load(c.File));
    EXPECT_EQ(d.Numbered(), c.Numbered);
    // Lengths include the ID byte, so 65 means 64 data bytes plus one. Output is expected to be 0
    // in every case here.
    TReportLengths l = d.LengthsOfReportId0();
    EXPECT_EQ(l.Input, c.Input0);
    EXPECT_EQ(l.Feature, c.Feature0);
    EXPECT_EQ(l.Output, 0);
    // An OtherId of 0 means there is no second report ID to check.
    if (c.OtherId) {
        TReportLengths o = d.Lengths(c.OtherId);
        EXPECT_EQ(o.Input, c.OtherInput);
        EXPECT_EQ(o.Feature, c.OtherFeature);
    }
}

// Feature lengths 65 and 265 include the ID byte. The numbered descriptor instead puts its 65-byte
// feature report under ID 2.
INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenDescriptor,
                         testing::Values(TGoodCase{"vendor-feature64.bin", false, 9, 65, 0, 0, 0},
                                         TGoodCase{"vendor-feature264.bin", false, 9, 265, 0, 0, 0},
                                         // numbered reports: nothing under report ID 0
                                         TGoodCase{"numbered.bin", true, 0, 0, 2, 0, 65}));

// A descriptor that Parse must reject, with a phrase its EHidError message must contain.
struct TBadCase {
    const char* Name;
    std::string Bytes;
    const char* Message;
};
class BadDescriptor : public testing::TestWithParam<TBadCase> {};

TEST_P(BadDescriptor, RefusedWithAClearError)
{
    const TBadCase& c = GetParam();
    // Parse must throw EHidError; returning at all fails the case.
    try {
        Parse(c.Bytes);
        FAIL() << c.Name << " was accepted";
    } catch (const EHidError& e) {
        EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadDescriptor,
    testing::Values(TBadCase{"truncated", Load("truncated.bin"), "truncated item at offset 20"},
                    TBadCase{"unbalanced", Load("unbalanced.bin"), "Collection without End Collection"},
                    TBadCase{"empty", "", "empty descriptor"},
                    TBadCase{"extra end", std::string("\xC0", 1),
                             "End Collection without Collection at offset 0"},
                    TBadCase{"pop", std::string("\xB4", 1), "Pop without Push"},
                    TBadCase{"report id 0", std::string("\x85\x00", 2), "invalid report ID"},
                    TBadCase{"huge", std::string("\x75\xFF\x96\xFF\xFF\xB1\x02", 7), "longer than"}),
    [](const testing::TestParamInfo<TBadCase>& i) {
        // Test names allow only letters, digits and underscores, so "extra end" becomes extra_end
        // and "report id 0" becomes report_id_0. The cast keeps isalnum defined for bytes above
        // 127.
        std::string n = i.param.Name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(ReportDescriptor, LongItemsAndPushPopAreFollowed)
{
    // Push with size 8, count 4 set after it is popped back to count 2.
    const uint8_t d[] = {0x75, 0x08, 0x95, 0x02, 0xA4, 0x95, 0x04, 0xB4,
                         0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x81, 0x02};
    TReportDescriptor r = TReportDescriptor::Parse(d, sizeof d);
    // Length 3 results only if Push and Pop restore the state as described and the long item is
    // skipped whole.
    EXPECT_EQ(r.LengthsOfReportId0().Input, 3);
}

// The first top-level collection's usage: what tells a unit's own keyboard
// or mouse from its speech interface.
struct TUsageCase {
    // Also used as the test name, so it must be a valid identifier. An empty Bytes selects the
    // vendor-feature64.bin fixture.
    const char* Name;
    std::string Bytes;
    uint16_t Page, Usage;
    // Expected result of IsSystemInputUsage for the parsed page and usage.
    bool SystemInput;
};
class TopLevelUsage : public testing::TestWithParam<TUsageCase> {};

TEST_P(TopLevelUsage, FromTheFirstApplicationCollection)
{
    const TUsageCase& c = GetParam();
    TReportDescriptor d = Parse(c.Bytes.empty() ? Load("vendor-feature64.bin") : c.Bytes);
    EXPECT_EQ(d.UsagePage(), c.Page);
    EXPECT_EQ(d.Usage(), c.Usage);
    // In this table only the keyboard (page 1, usage 6) and mouse (page 1, usage 2) pairs count as
    // system input. Joystick, consumer control, vendor and no-collection cases do not.
    EXPECT_EQ(IsSystemInputUsage(d.UsagePage(), d.Usage()), c.SystemInput);
}

// A descriptor with no Application collection gives page 0 and usage 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TopLevelUsage,
    testing::Values(
        TUsageCase{"VendorSpeech", "", 0xFF00, 0x0001, false},
        // Boot keyboard: modifiers, reserved byte, six keys; LED output.
        TUsageCase{
            "Keyboard",
            std::string("\x05\x01\x09\x06\xA1\x01\x05\x07\x19\xE0\x29\xE7\x15\x00\x25\x01\x75\x01\x95\x08"
                        "\x81\x02\x95\x01\x75\x08\x81\x01\x95\x06\x75\x08\x15\x00\x25\x65\x19\x00\x29\x65"
                        "\x81\x00\x05\x08\x19\x01\x29\x05\x95\x05\x75\x01\x91\x02\x95\x01\x75\x03\x91\x01"
                        "\xC0",
                        61),
            0x0001, 0x0006, true},
        // Mouse: the pointer collection nested inside does not count.
        TUsageCase{
            "Mouse",
            std::string("\x05\x01\x09\x02\xA1\x01\x09\x01\xA1\x00\x05\x09\x19\x01\x29\x03\x15\x00\x25\x01"
                        "\x95\x03\x75\x01\x81\x02\x95\x01\x75\x05\x81\x01\x05\x01\x09\x30\x09\x31\x15\x81"
                        "\x25\x7F\x75\x08\x95\x02\x81\x06\xC0\xC0",
                        50),
            0x0001, 0x0002, true},
        // A 4-byte usage names its own page.
        TUsageCase{"ExtendedUsage",
                   std::string("\x05\x0C\x0B\x06\x00\x01\x00\xA1\x01\x75\x08\x95\x08\x81\x02\xC0", 16),
                   0x0001, 0x0006, true},
        TUsageCase{"Joystick", std::string("\x05\x01\x09\x04\xA1\x01\x75\x08\x95\x08\x81\x02\xC0", 13),
                   0x0001, 0x0004, false},
        TUsageCase{"ConsumerControl", std::string("\x05\x0C\x09\x01\xA1\x01\x75\x10\x95\x01\x81\x00\xC0", 13),
                   0x000C, 0x0001, false},
        // Two top-level collections: the first one counts.
        TUsageCase{"KeyboardThenVendor",
                   std::string("\x05\x01\x09\x06\xA1\x01\x75\x08\x95\x08\x81\x02\xC0"
                               "\x06\x00\xFF\x09\x01\xA1\x01\x75\x08\x95\x40\xB1\x02\xC0",
                               27),
                   0x0001, 0x0006, true},
        TUsageCase{"NoCollection", std::string("\x75\x08\x95\x08\x81\x02", 6), 0, 0, false}),
    [](const testing::TestParamInfo<TUsageCase>& i) { return std::string(i.param.Name); });
