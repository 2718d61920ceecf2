// The shipped container as any program sees it: three C functions found by
// name, answering with the release's image and records.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "FirmwareTestUtil.h"
#include "fwcontainer/PlaceholderImage.h"
#include "fwcontainer/cfwInterface.h"

namespace {

// Length in bytes of the image the shipped container hands out; the boundary checks below count
// offsets and lengths from it.
constexpr int32_t ShippedImageSize = 43226;

class ShippedContainer : public ::testing::Test {
protected:
    // RTLD_NOW resolves every symbol at load, so a container with unresolved references fails here
    // and not at its first call. RTLD_LOCAL keeps its symbols out of later lookups. An ASSERT
    // failing in SetUp ends the test before any null function pointer is called.
    void SetUp() override
    {
        handle = dlopen(fwtest::Shipped().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        getData = reinterpret_cast<TcfwGetData>(dlsym(handle, "GetData"));
        getVersInfo = reinterpret_cast<TcfwGetVersInfo>(dlsym(handle, "GetVersInfo"));
        getVersString = reinterpret_cast<TcfwGetVersString>(dlsym(handle, "GetVersString"));
        // All three functions must resolve by their exact C names; a container lacking any one of
        // them is unusable.
        ASSERT_TRUE(getData && getVersInfo && getVersString);
    }
    void TearDown() override
    {
        // Guarded because a failed dlopen stops SetUp with handle still null.
        if (handle) dlclose(handle);
    }

    void* handle = nullptr;
    TcfwGetData getData = nullptr;
    TcfwGetVersInfo getVersInfo = nullptr;
    TcfwGetVersString getVersString = nullptr;
};

TEST_F(ShippedContainer, GetDataAnswersAtAndBeyondTheEndOfTheImage)
{
    uint8_t buf[256] = {};
    // The end itself is a valid offset that yields 0 bytes, and one past it yields -1. At
    // ShippedImageSize - 10 only the 10 remaining bytes come back although 256 were asked. A count
    // of zero gives 0 and a negative count gives -1.
    EXPECT_EQ(getData(cfwCallerCode, ShippedImageSize, 256, buf), 0);
    EXPECT_EQ(getData(cfwCallerCode, ShippedImageSize + 1, 256, buf), -1);
    EXPECT_EQ(getData(cfwCallerCode, -1, 256, buf), -1);
    EXPECT_EQ(getData(cfwCallerCode, ShippedImageSize - 10, 256, buf), 10);
    EXPECT_EQ(getData(cfwCallerCode, 0, 0, buf), 0);
    EXPECT_EQ(getData(cfwCallerCode, 0, -5, buf), -1);
}

TEST_F(ShippedContainer, ImageIsTheStandInOfTheRelease)
{
    // The buffer is 100 bytes longer than the image and filled with 0xEE, so any write beyond the
    // returned count would show at index ShippedImageSize.
    std::vector<uint8_t> image(ShippedImageSize + 100, 0xEE);
    ASSERT_EQ(getData(cfwCallerCode, 0, ShippedImageSize + 100, image.data()), ShippedImageSize);
    EXPECT_EQ(image[ShippedImageSize], 0xEE) << "wrote past the image";
    image.resize(ShippedImageSize);

    // These header fields must give exactly the bytes that MakePlaceholderImage builds, and
    // ReadPlaceholderHeader must then parse the same fields back out of those bytes.
    tvx::PlaceholderHeader h{0x2958, 0x7107, 2, 2, 805};
    EXPECT_EQ(image, tvx::MakePlaceholderImage(h, ShippedImageSize));
    tvx::PlaceholderHeader read;
    ASSERT_TRUE(tvx::ReadPlaceholderHeader(image.data(), image.size(), read));
    EXPECT_EQ(read.productID, 0x7107);
    EXPECT_EQ(read.build, 805);
}

TEST_F(ShippedContainer, VersionRecordMatchesTheGoldenBytes)
{
    TFWVersionRec rec;
    // A whole record is written and 1 returned; with a null buffer the call returns -1 instead of
    // writing.
    ASSERT_EQ(getVersInfo(cfwCallerCode, rec.Bytes), 1);
    EXPECT_EQ(std::vector<uint8_t>(rec.Bytes, rec.Bytes + rec.Size),
              fwtest::ReadGoldenHex("CorvelFWF.versinfo"));
    EXPECT_EQ(getVersInfo(cfwCallerCode, nullptr), -1);
}

TEST_F(ShippedContainer, HistoryHasThirteenEntries)
{
    TFWHistoryRec rec;
    // Indices 0 to 12 answer 1, while 13 and 0xFFFF give -1, which pins the count at exactly
    // thirteen.
    for (uint16_t i = 0; i < 13; ++i)
        EXPECT_EQ(getVersString(cfwCallerCode, i, rec.Bytes), 1) << i;
    EXPECT_EQ(getVersString(cfwCallerCode, 13, rec.Bytes), -1);
    EXPECT_EQ(getVersString(cfwCallerCode, 0xFFFF, rec.Bytes), -1);

    ASSERT_EQ(getVersString(cfwCallerCode, 12, rec.Bytes), 1);
    EXPECT_EQ(std::vector<uint8_t>(rec.Bytes, rec.Bytes + rec.Size),
              fwtest::ReadGoldenHex("CorvelFWF.history12"));
}

TEST_F(ShippedContainer, CallerCodeIsNotExamined)
{
    // Zero, a negative value, the largest int32 and the regular code all give the same answers.
    for (int32_t code : {0, -1, 0x7FFFFFFF, cfwCallerCode}) {
        TFWVersionRec rec;
        EXPECT_EQ(getVersInfo(code, rec.Bytes), 1) << code;
        TFWHistoryRec hist;
        EXPECT_EQ(getVersString(code, 0, hist.Bytes), 1) << code;
        uint8_t buf[16];
        EXPECT_EQ(getData(code, 0, 16, buf), 16) << code;
    }
}

TEST_F(ShippedContainer, ExportsNothingButTheThreeFunctions)
{
    // The container code's own helpers stay hidden.
    EXPECT_EQ(dlsym(handle, "_ZN3cfw9CopyImageEiiPv"), nullptr);
    // Both are mangled names in namespace cfw, one a function taking two ints and a pointer, the
    // other a data object. dlsym matches the exact symbol string, so the mangled forms are what
    // must be absent.
    EXPECT_EQ(dlsym(handle, "_ZN3cfw9ImageDataE"), nullptr);
}

} // namespace
