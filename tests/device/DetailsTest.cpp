// The device details record rules (tag test, scrambling) and the version texts.
#include <gtest/gtest.h>

#include <cstring>

#include "device/umcHIDInterface.h"

namespace {

// Every byte is set to i * 7 + 3, wrapping at 256, so neighbouring bytes differ and any change
// made by XorCrypt shows up in the comparisons below.
TDevDetailRec SampleRecord()
{
    TDevDetailRec r;
    for (size_t i = 0; i < TDevDetailRec::Size; ++i)
        r.Bytes[i] = uint8_t(i * 7 + 3);
    return r;
}

TEST(DetailsScrambling, TwiceGivesTheRecordBackAndLeavesChecksumAndKeyAlone)
{
    const TDevDetailRec plain = SampleRecord();
    TDevDetailRec r = plain;
    XorCrypt(r);
    EXPECT_NE(0, std::memcmp(r.Bytes, plain.Bytes, TDevDetailRec::DataPartSize));
    // The 20 bytes from offset 236 (the checksum and the 16-byte key that starts at 240) must come
    // through the scrambling unchanged.
    EXPECT_EQ(0, std::memcmp(r.Bytes + 236, plain.Bytes + 236, 20));
    // Byte i takes key byte i mod 16.
    EXPECT_EQ(r.Bytes[17], plain.Bytes[17] ^ plain.Bytes[240 + 1]);
    // The key bytes were not altered, so a second pass XORs each data byte with the same key byte
    // again and gives back the whole record.
    XorCrypt(r);
    EXPECT_EQ(0, std::memcmp(r.Bytes, plain.Bytes, TDevDetailRec::Size));
}

struct TTagCase {
    const char* Tag;
    uint16_t Build;
    bool Plain;
};

class TagRule : public ::testing::TestWithParam<TTagCase> {};

TEST_P(TagRule, DecidesWhetherARecordIsPlain)
{
    const TTagCase& c = GetParam();
    // The tag is passed as raw bytes, and the build number decides the case for some tags.
    EXPECT_EQ(c.Plain, ValidMigicID(reinterpret_cast<const uint8_t*>(c.Tag), c.Build))
        << c.Tag << " " << c.Build;
}

// The table requires that "ORV1" count as plain below build 611 and as scrambled from 611 on, that
// "ORV2" count as plain at every build listed, that "ORVx" at 1000 count as plain, and that any
// other tag not count as plain.
INSTANTIATE_TEST_SUITE_P(Cases, TagRule,
                         ::testing::Values(TTagCase{"ORV1", 700, false}, TTagCase{"ORV1", 500, true},
                                           TTagCase{"ORV2", 700, true}, TTagCase{"ORV2", 611, true},
                                           TTagCase{"ORV2", 999, true}, TTagCase{"ORV1", 611, false},
                                           TTagCase{"ORV1", 999, false}, TTagCase{"ORV1", 610, true},
                                           TTagCase{"ORVx", 1000, true}, TTagCase{"ORX1", 0, false},
                                           TTagCase{"    ", 0, false}));

TEST(DetailsCoding, EncodeScramblesOnlyPlainRecordsAndDecodeOnlyScrambledOnes)
{
    TDevDetailRec plain;
    std::memcpy(plain.MagicID(), "ORV2", 4);
    plain.SetBLBuildNo(700);
    plain.SetProductID(0x7203);
    for (int i = 0; i < 16; ++i)
        plain.DevEncryptKey()[i] = uint8_t(0x11 + i);

    TDevDetailRec r = plain;
    // "ORV2" at build 700 reads as plain, so this call scrambles the record, and the product ID
    // inside the data part changes.
    EncodeDevDetailRec(r);
    EXPECT_NE(0x7203, r.ProductID());
    TDevDetailRec again = r;
    EncodeDevDetailRec(again); // already scrambled: left alone
    EXPECT_EQ(0, std::memcmp(again.Bytes, r.Bytes, TDevDetailRec::Size));
    // Decoding restores every byte, including the key, which encoding left in place.
    DecodeDevDetailRec(r);
    EXPECT_EQ(0, std::memcmp(r.Bytes, plain.Bytes, TDevDetailRec::Size));
    DecodeDevDetailRec(r); // plain: left alone
    EXPECT_EQ(0x7203, r.ProductID());
}

TEST(VersionTexts, FirmwareHardwareAndBootloaderForms)
{
    // Firmware reply bytes 2, 2, 0x03, 0x25 (build big-endian) pack as 2 | 2 << 8 | 805 << 16.
    EXPECT_EQ("2.2.805", FirmwareVersionText(2u | 2u << 8 | 805u << 16));
    // When the build is zero it is left out of the text.
    EXPECT_EQ("1.4", FirmwareVersionText(1u | 4u << 8));
    EXPECT_EQ("(not available)", FirmwareVersionText(0));
    // Per these cases, the text reads "(not available)" only when both the major part and the
    // build are zero. A zero major with a non-zero build still prints, as in "0.3.12".
    EXPECT_EQ("(not available)", FirmwareVersionText(0 | 7u << 8)); // minor alone is not a version
    EXPECT_EQ("0.3.12", FirmwareVersionText(0 | 3u << 8 | 12u << 16));

    // VersionText drops the third part when it is zero.
    EXPECT_EQ("2.1", VersionText(2, 1, 0));
    EXPECT_EQ("0.0", VersionText(0, 0, 0));
    EXPECT_EQ("1.5.700", VersionText(1, 5, 700));

    // A one-digit value is shown alone. Longer values show the first digit, a dot and at most four
    // following digits, so 1234567 gives "1.2345".
    EXPECT_EQ("1.23", HardwareVersionText(123));
    EXPECT_EQ("7", HardwareVersionText(7));
    EXPECT_EQ("1.2345", HardwareVersionText(1234567));
    EXPECT_EQ("1.0", HardwareVersionText(10));
    EXPECT_EQ("0", HardwareVersionText(0));
}

} // namespace
