// The request as the client writes it and the service reads it, and the
// match that decides which keys a request names.
#include <gtest/gtest.h>

#include "DevsweepRequest.h"
#include "firmware/umcDevsweep.h"

namespace {

// Low byte first, with no byte-order mark and no terminator: u"29" becomes '2', 0, '9', 0.
std::vector<uint8_t> Utf16(const std::u16string& s)
{
    std::vector<uint8_t> out;
    for (char16_t c : s) {
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
    }
    return out;
}

TEST(DevsweepRequest, ClientWritesUtf16WithoutTerminator)
{
    // The vendor is written as four lower-case hex digits, then '&' and the mask unchanged.
    EXPECT_EQ(DevsweepRequestText(0x2958, "PID_2222*"), "2958&PID_2222*");
    EXPECT_EQ(DevsweepRequestText(0xABCD, ""), "abcd&");
    std::vector<uint8_t> msg = EncodeDevsweepRequest(0x2958, "PID_2222*");
    EXPECT_EQ(msg, Utf16(u"2958&PID_2222*"));
    // Fourteen characters of two bytes each.
    EXPECT_EQ(msg.size(), 28u);
    // Characters beyond the basic plane take two units.
    EXPECT_EQ(EncodeDevsweepRequest(0x2958, "\xC3\xA9\xF0\x9F\x8E\xA4"), Utf16(u"2958&\u00E9\U0001F3A4"));
}

TEST(DevsweepRequest, ServiceReadsWhatTheClientWrites)
{
    // Round trips include an empty mask, wildcards and characters outside ASCII.
    for (const std::string mask : {"PID_2222*", "", "PID_????&MI_0?", "\xC3\xA9\xF0\x9F\x8E\xA4"}) {
        std::string text = DecodeDevsweepMessage(EncodeDevsweepRequest(0x2958, mask));
        EXPECT_EQ(text, "2958&" + mask);
        TDevsweepRequest req = ParseDevsweepRequest(text);
        EXPECT_EQ(req.VendorID, 0x2958);
        EXPECT_EQ(req.Mask, mask);
    }
}

// name becomes the suffix of the test's name; error is the exact text the exception must carry.
struct BadMessage {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
};

class DevsweepMessageRefused : public ::testing::TestWithParam<BadMessage> {};

TEST_P(DevsweepMessageRefused, WithAReason)
{
    // FAIL runs only if parsing succeeds. An exception of any other type escapes the catch and
    // fails the test as an error.
    try {
        TDevsweepRequest req = ParseDevsweepRequest(DecodeDevsweepMessage(GetParam().bytes));
        FAIL() << "accepted vendor " << req.VendorID << " mask " << req.Mask;
    } catch (const EDevsweepRequest& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().error);
    }
}

// "2958&" is five units, so the lone surrogate starts at byte 10. 1026 bytes are an even count, so
// only the size rule applies. Vendor fields of fewer than four characters or with a sign are
// refused, and the wide characters are quoted back as UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Messages, DevsweepMessageRefused,
    ::testing::Values(
        BadMessage{"OddByteCount",
                   {'2', 0, '9', 0, '5'},
                   "request of 5 bytes is not UTF-16 text (odd number of bytes)"},
        BadMessage{"TooLarge", std::vector<uint8_t>(1026, 'A'), "request is larger than 1024 bytes"},
        BadMessage{"UnpairedSurrogate", Utf16(u"2958&\xD800"),
                   "request is not UTF-16 text (unpaired surrogate at byte 10)"},
        BadMessage{"NotHex", Utf16(u"zz58&PID_2222*"), "'zz58' is not a hexadecimal vendor ID"},
        BadMessage{"SignedNumber", Utf16(u"-958&PID_2222*"), "'-958' is not a hexadecimal vendor ID"},
        BadMessage{"TooShort", Utf16(u"295"), "'295' is not a hexadecimal vendor ID"},
        BadMessage{"WideCharacters", Utf16(u"29\u00E9\u00E9&x"),
                   "'29\u00E9\u00E9' is not a hexadecimal vendor ID"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DevsweepRequest, LargestRequestIsRead)
{
    // Five plus 507 units make 512 units, exactly 1024 bytes, the largest size accepted.
    std::vector<uint8_t> msg = Utf16(u"2958&" + std::u16string(507, u'A'));
    ASSERT_EQ(msg.size(), 1024u);
    EXPECT_EQ(ParseDevsweepRequest(DecodeDevsweepMessage(msg)).Mask, std::string(507, 'A'));
}

TEST(DevsweepRequest, MaskStartsAtTheSixthCharacter)
{
    EXPECT_EQ(ParseDevsweepRequest("2958&PID_1").Mask, "PID_1");
    // With nothing after the vendor, or only the separator, the mask is empty.
    EXPECT_EQ(ParseDevsweepRequest("2958").Mask, "");
    EXPECT_EQ(ParseDevsweepRequest("2958&").Mask, "");
    // The fifth character is skipped whatever it is, even when it takes
    // several bytes.
    EXPECT_EQ(ParseDevsweepRequest("2958\xC3\xA9PID").Mask, "PID");
    // Hex digits are read regardless of case.
    EXPECT_EQ(ParseDevsweepRequest("ABcd&x").VendorID, 0xABCD);
}

struct MatchCase {
    const char* name;
    const char* pattern;
    bool matches;
};

class MaskMatch : public ::testing::TestWithParam<MatchCase> {};

// The pattern must match the whole name, ignoring case. '*' matches any run of characters and '?'
// exactly one, where a multi-byte UTF-8 character counts as one. '[' and ']' are plain characters.
TEST_P(MaskMatch, WholeNameWithoutRegardToCase)
{
    EXPECT_EQ(MatchesMask(GetParam().name, GetParam().pattern), GetParam().matches)
        << GetParam().name << " ~ " << GetParam().pattern;
}

INSTANTIATE_TEST_SUITE_P(Names, MaskMatch,
                         ::testing::Values(MatchCase{"VID_2958&PID_2222", "VID_2958&PID_2222*", true},
                                           MatchCase{"VID_2958&PID_2222&MI_00", "VID_2958&PID_2222*", true},
                                           MatchCase{"vid_2958&pid_2222", "VID_2958&PID_2222*", true},
                                           MatchCase{"VID_2958&PID_7107", "VID_2958&PID_2222*", false},
                                           MatchCase{"VID_2959&PID_2222", "VID_2958&PID_2222*", false},
                                           MatchCase{"XVID_2958&PID_2222", "VID_2958&PID_2222*", false},
                                           MatchCase{"VID_2958&PID_2222", "VID_2958&PID_222", false},
                                           MatchCase{"VID_2958&PID_2222", "VID_2958&PID_2222", true},
                                           MatchCase{"VID_2958&PID_2222", "VID_2958&PID_22?2", true},
                                           MatchCase{"VID_2958&PID_222", "VID_2958&PID_22?2", false},
                                           MatchCase{"VID_2958&PID_2222&MI_00", "VID_2958&*&MI_0?", true},
                                           MatchCase{"VID_2958&PID_2222&MI_00", "VID_2958&*MI*00*", true},
                                           MatchCase{"VID_2958&PID_\xC3\xA9", "VID_2958&PID_?", true},
                                           MatchCase{"VID_2958&PID_\xC3\xA9", "VID_2958&PID_??", false},
                                           MatchCase{"VID_2958&", "VID_2958&", true},
                                           MatchCase{"VID_2958&[A]", "VID_2958&[A]", true},
                                           MatchCase{"VID_2958&A", "VID_2958&[A]", false}));

TEST(MaskMatch, ManyStarsStayFast)
{
    // A hostile pattern must not make the match explode.
    std::string name(1000, 'a');
    std::string pattern;
    for (int i = 0; i < 200; ++i)
        pattern += "*a";
    pattern += "b";
    // The name holds no 'b', so the result must be false. The 200 stars give a matcher that
    // retries every split very many ways to try.
    EXPECT_FALSE(MatchesMask(name, pattern));
}

} // namespace
