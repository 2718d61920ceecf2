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
    return TReportDescriptor::Parse(reinterpret_cast<const uint8_t*>(d.data()), d.size());
}
} // namespace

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
    TReportLengths l = d.LengthsOfReportId0();
    EXPECT_EQ(l.Input, c.Input0);
    EXPECT_EQ(l.Feature, c.Feature0);
    EXPECT_EQ(l.Output, 0);
    if (c.OtherId) {
        TReportLengths o = d.Lengths(c.OtherId);
        EXPECT_EQ(o.Input, c.OtherInput);
        EXPECT_EQ(o.Feature, c.OtherFeature);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenDescriptor,
                         testing::Values(TGoodCase{"vendor-feature64.bin", false, 9, 65, 0, 0, 0},
                                         TGoodCase{"vendor-feature264.bin", false, 9, 265, 0, 0, 0},
                                         // numbered reports: nothing under report ID 0
                                         TGoodCase{"numbered.bin", true, 0, 0, 2, 0, 65}));

struct TBadCase {
    const char* Name;
    std::string Bytes;
    const char* Message;
};
class BadDescriptor : public testing::TestWithParam<TBadCase> {};

TEST_P(BadDescriptor, RefusedWithAClearError)
{
    const TBadCase& c = GetParam();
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
    EXPECT_EQ(r.LengthsOfReportId0().Input, 3);
}
