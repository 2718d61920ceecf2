// Fill bytes and check byte of a prepared image, and the size limits that
// keep the check byte inside the application area and below its top pages,
// which are never programmed.
#include <gtest/gtest.h>
#include <numeric>

#include "FirmwareTestUtil.h"
#include "firmware/umcFirmware.h"
#include "fwcontainer/PlaceholderImage.h"

namespace {

const TFirmwareBounds& B = StandardFirmwareBounds;
constexpr size_t AreaSize = 0x1FFFF - 0x4000 + 1; // 114,688

std::vector<uint8_t> Image(size_t size)
{
    return tvx::MakePlaceholderImage({0x2958, 0x7107, 2, 2, 805}, size);
}

// The application area as a device holds it after programming: erased flash
// (0xFF) with the prepared image laid from FWStart on.
std::vector<uint8_t> LaidIntoErasedArea(const std::vector<uint8_t>& prepared)
{
    std::vector<uint8_t> area(AreaSize, 0xFF);
    std::copy(prepared.begin(), prepared.end(), area.begin());
    return area;
}

TEST(PrepareFirmware, LargestImageGetsTwoFillBytesAndTheCheckByteLast)
{
    std::vector<uint8_t> image = Image(114686);
    std::vector<uint8_t> stream = image;
    TmcFirmware::PrepareFirmware(B, stream);
    ASSERT_EQ(stream.size(), AreaSize);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), stream.begin()));
    EXPECT_EQ(stream[114686], 0xFF);

    std::vector<uint8_t> filled = image;
    filled.insert(filled.end(), {0xFF, 0xFF});
    EXPECT_EQ(stream[114687], TmcFirmware::CalculateCheckSum(B, filled));
    EXPECT_TRUE(tvx::ApplicationAreaChecksumOK(stream.data(), stream.size(), B));
}

TEST(PrepareFirmware, ShippedImagePassesTheDeviceCheck)
{
    TmcFirmware fw;
    ASSERT_TRUE(fw.OpenFirmwareFile(fwtest::Shipped())) << fw.LastError();
    std::vector<uint8_t> stream;
    fw.GetFirmwareStream(stream);
    ASSERT_EQ(stream.size(), 43226u);
    TmcFirmware::PrepareFirmware(B, stream);
    ASSERT_EQ(stream.size(), AreaSize);
    EXPECT_EQ(stream[43226], 0xFF);
    std::vector<uint8_t> area = LaidIntoErasedArea(stream);
    EXPECT_TRUE(tvx::ApplicationAreaChecksumOK(area.data(), area.size(), B));
}

class PreparedImageSize : public ::testing::TestWithParam<size_t> {};

TEST_P(PreparedImageSize, FillsTheAreaAndPassesTheDeviceCheck)
{
    size_t size = GetParam();
    std::vector<uint8_t> stream = Image(size);
    TmcFirmware::PrepareFirmware(B, stream);
    ASSERT_EQ(stream.size(), AreaSize);
    for (size_t i = size; i < AreaSize; ++i)
        if (i != size + 1) {
            ASSERT_EQ(stream[i], 0xFF) << "fill byte at " << i;
        }
    EXPECT_TRUE(tvx::ApplicationAreaChecksumOK(stream.data(), stream.size(), B));
}

// Sizes on both sides of the volatile window (stream offsets 0x2000..0x3FFF)
// and of a page.
INSTANTIATE_TEST_SUITE_P(Sizes, PreparedImageSize,
                         ::testing::Values(1, 255, 256, 0x1FFE, 0x3FFF, 43226, 100000, 114685, 114686));

TEST(CalculateCheckSum, VolatileWindowDoesNotCount)
{
    std::vector<uint8_t> stream = Image(AreaSize);
    const uint8_t base = TmcFirmware::CalculateCheckSum(B, stream);
    for (size_t off : {size_t(0x2000), size_t(0x2ABC), size_t(0x3FFF)}) {
        std::vector<uint8_t> changed = stream;
        changed[off] ^= 0x5A;
        EXPECT_EQ(TmcFirmware::CalculateCheckSum(B, changed), base) << "offset " << off;
    }
    for (size_t off : {size_t(0), size_t(0x1FFF), size_t(0x4000), AreaSize - 2}) {
        std::vector<uint8_t> changed = stream;
        changed[off] ^= 0x5A;
        EXPECT_NE(TmcFirmware::CalculateCheckSum(B, changed), base) << "offset " << off;
    }
    // The last byte, where the check byte of the largest image goes, does not count.
    std::vector<uint8_t> changed = stream;
    changed.back() ^= 0x5A;
    EXPECT_EQ(TmcFirmware::CalculateCheckSum(B, changed), base);
}

TEST(CalculateCheckSum, AllErasedStream)
{
    // 114,687 - 8,192 = 106,495 bytes of 0xFF are counted: sum 0x01, check 0x1B.
    std::vector<uint8_t> stream(AreaSize, 0xFF);
    EXPECT_EQ(TmcFirmware::CalculateCheckSum(B, stream), 0x1B);
    EXPECT_EQ(TmcFirmware::CalculateCheckSum(B, {}), 0x1C);
    EXPECT_EQ(TmcFirmware::CalculateCheckSum(B, {0x42}), 0x1C);
}

TEST(PrepareFirmware, RefusesAnImageWithoutRoomForTheCheckByte)
{
    for (size_t size : {size_t(114687), AreaSize, AreaSize + 1}) {
        std::vector<uint8_t> stream = Image(size);
        const std::vector<uint8_t> before = stream;
        try {
            TmcFirmware::PrepareFirmware(B, stream);
            ADD_FAILURE() << size << " bytes were prepared";
        } catch (const EFirmwareException& e) {
            EXPECT_STREQ(e.what(), "Firmware image is too large for this device.");
        }
        EXPECT_EQ(stream, before) << "the stream was changed";
    }
}

TEST(CheckFirmwareSize, ImageAndCheckByteMustEndBelowTheNeverProgrammedTop)
{
    // Pages from 0x1FE00 up are never programmed: the check byte of an image
    // of 114,174 bytes lands at 0x1FDFF, the last programmed byte.
    EXPECT_EQ(TmcFirmware::MaxFirmwareSize(B), 114174u);
    EXPECT_NO_THROW(TmcFirmware::CheckFirmwareSize(B, 0));
    EXPECT_NO_THROW(TmcFirmware::CheckFirmwareSize(B, 114174));
    for (size_t size : {size_t(114175), size_t(114686), AreaSize}) {
        try {
            TmcFirmware::CheckFirmwareSize(B, size);
            ADD_FAILURE() << size << " bytes were accepted";
        } catch (const EFirmwareException& e) {
            EXPECT_STREQ(e.what(), "Firmware image is too large for this device.");
        }
    }
}

TEST(IsNotEmpty, OnlyAllErasedPagesAreEmpty)
{
    std::array<uint8_t, 256> page;
    page.fill(0xFF);
    EXPECT_FALSE(TmcFirmware::IsNotEmpty(page));
    for (size_t i : {size_t(0), size_t(128), size_t(255)}) {
        std::array<uint8_t, 256> p = page;
        p[i] = 0xFE;
        EXPECT_TRUE(TmcFirmware::IsNotEmpty(p)) << i;
    }
    page.fill(0);
    EXPECT_TRUE(TmcFirmware::IsNotEmpty(page));
}

} // namespace
