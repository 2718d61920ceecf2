// The model classes and the product-ID table: each class's Specs,
// the table's rows, and the table against the devices the emulator knows.
#include <gtest/gtest.h>

#include <set>

#include "device/umcHIDManager.h"
#include "device/umcProductTable.h"
#include "devsim/DevsimModels.h"

namespace {

// One row of expected model values, checked against a class's BaseSpecs.
struct TModelRow {
    const char* Class;
    int Buttons, Leds;
    bool Mic, Speaker, Bootloader;
    int MaxActions;
};

class ModelSpecs : public ::testing::TestWithParam<TModelRow> {};

TEST_P(ModelSpecs, BaseSpecsFillTheModelsRow)
{
    const TModelRow& row = GetParam();
    TmcHIDProductClassRef cls = nullptr;
    // The class is found by its ClassName among ModelClasses. A name that matches none leaves cls
    // null, and the assertion fails.
    for (auto c : ModelClasses())
        if (std::string(c->ClassName) == row.Class) cls = c;
    ASSERT_TRUE(cls) << row.Class;
    TmcHIDProductSpecs s;
    // These fields are set beforehand so that the test can show BaseSpecs overwrites them and
    // leaves nothing over.
    s.LedDescription[7] = "left over";
    s.MaxActionCount = 99;
    cls->BaseSpecs(s);
    EXPECT_EQ(row.Buttons, s.ButtonCount);
    EXPECT_EQ(row.Leds, s.LedCount);
    EXPECT_EQ(row.Mic, s.HasMicrophone);
    EXPECT_EQ(row.Speaker, s.HasSpeaker);
    EXPECT_EQ(row.Bootloader, s.IsBootloader);
    EXPECT_EQ(row.MaxActions, s.MaxActionCount);
    EXPECT_EQ("", s.LedDescription[7]);
    // Only classes whose names begin with TmcSorrel describe LEDs 0 and 1. All other classes leave
    // those descriptions empty.
    const bool sorrel = std::string(row.Class).rfind("TmcSorrel", 0) == 0;
    EXPECT_EQ(sorrel ? "RGB LED on USB box" : "", s.LedDescription[0]);
    EXPECT_EQ(sorrel ? "RGB LED on Sorrel body" : "", s.LedDescription[1]);
    // These firmware bounds are the same for every one of the fourteen classes.
    EXPECT_EQ(0x4000u, s.FirmwareBounds.FWStart);
    EXPECT_EQ(0x1FFFFu, s.FirmwareBounds.FWEnd);
    EXPECT_EQ(256u, s.FirmwareBounds.FWPage);
    EXPECT_EQ(512u, s.FirmwareBounds.FWSkipEnd);
    EXPECT_EQ(0x6000u, s.FirmwareBounds.FWVolatileStart);
    EXPECT_EQ(0x7FFFu, s.FirmwareBounds.FWVolatileEnd);

    // The factory makes an object of the class.
    auto p = cls->Create(nullptr);
    EXPECT_EQ(cls, p->ClassType());
    // Each action takes 12 bytes, so 532 actions give 6384 bytes, and a class with 0 actions gives
    // 0.
    EXPECT_EQ(row.MaxActions * 12, p->MaxActionTableSize());
}

// The bootloader classes TmcSorrelBL and TmcCorvel7GBL are the rows with Bootloader true and 0
// actions.
INSTANTIATE_TEST_SUITE_P(AllFourteen, ModelSpecs,
                         ::testing::Values(TModelRow{"TmcTabor", 10, 3, true, true, false, 532},
                                           TModelRow{"TmcTaborPro", 10, 3, true, true, false, 532},
                                           TModelRow{"TmcQuarto", 10, 3, true, true, false, 532},
                                           TModelRow{"TmcSorrel", 3, 2, true, false, false, 532},
                                           TModelRow{"TmcSorrelBL", 3, 2, true, false, true, 0},
                                           TModelRow{"TmcSorrel65", 3, 2, true, false, false, 532},
                                           TModelRow{"TmcTreadle", 4, 3, true, true, false, 532},
                                           TModelRow{"TmcBracer", 1, 3, true, true, false, 532},
                                           TModelRow{"TmcLattice4m", 1, 2, true, true, false, 532},
                                           TModelRow{"TmcPalmer", 13, 3, true, true, false, 532},
                                           TModelRow{"TmcLink7G", 1, 3, true, true, false, 532},
                                           TModelRow{"TmcCorvel7GBL", 0, 0, false, false, true, 0},
                                           TModelRow{"TmcCircletMono", 10, 3, true, true, false, 532},
                                           TModelRow{"TmcCircletStereo", 10, 3, true, true, false, 532}),
                         [](const ::testing::TestParamInfo<TModelRow>& i) {
                             return std::string(i.param.Class);
                         });

TEST(ProductIDTable, HasItsRowsOnceEachAndEveryClassIsUsed)
{
    auto table = ProductIDTable();
    // The table has 32 rows, each product ID appears once, and between them they use all 14
    // classes.
    EXPECT_EQ(32u, table.size());
    std::set<uint16_t> ids;
    std::set<TmcHIDProductClassRef> used;
    for (auto& row : table) {
        // insert returns false in .second for a repeated ID, which the hex output then names.
        EXPECT_TRUE(ids.insert(row.ProductID).second) << std::hex << row.ProductID;
        used.insert(row.ProductClass);
    }
    EXPECT_EQ(14u, ModelClasses().size());
    EXPECT_EQ(std::set<TmcHIDProductClassRef>(ModelClasses().begin(), ModelClasses().end()), used);
}

TEST(ProductIDTable, LooksUpClassesByProductID)
{
    auto name = [](uint16_t pid) {
        TmcHIDProductClassRef c = TmcHIDManager::ProductClassByPID(pid);
        return std::string(c ? c->ClassName : "none");
    };
    // Several product IDs can map to one class. 0x7104 maps to none and so is not supported.
    EXPECT_EQ("TmcCorvel7GBL", name(0x7002));
    EXPECT_EQ("TmcSorrelBL", name(0x7102));
    EXPECT_EQ("TmcSorrel65", name(0x7111));
    EXPECT_EQ("none", name(0x7104));
    EXPECT_EQ("TmcTaborPro", name(0x7201));
    EXPECT_EQ("TmcTabor", name(0x7801));
    EXPECT_EQ("TmcQuarto", name(0x7805));
    EXPECT_EQ("TmcCircletMono", name(0x7901));
    EXPECT_EQ("TmcCircletStereo", name(0x7903));
    EXPECT_FALSE(TmcHIDManager::IsProductSupported(0x7104));
    EXPECT_TRUE(TmcHIDManager::IsProductSupported(0x7111));
}

// The emulator plays the family's devices: every product ID it can show is
// one the link supports, and every application row is one it can play.
TEST(ProductIDTable, MatchesTheEmulatedModels)
{
    std::set<uint16_t> emulated;
    // Every emulated model contributes both its application ID and its bootloader ID.
    for (auto& m : tvx::devsim::DevsimModels()) {
        emulated.insert(m.ProductID);
        emulated.insert(m.BootloaderID);
    }
    std::set<uint16_t> table;
    for (auto& row : ProductIDTable())
        table.insert(row.ProductID);
    // The table and the emulator agree in both directions: no row without a model and no model ID
    // without a row.
    EXPECT_EQ(table, emulated);
}

struct TQualifyCase {
    uint16_t Vendor, Product;
    bool Qualifies;
};

class Qualifying : public ::testing::TestWithParam<TQualifyCase> {};

TEST_P(Qualifying, VendorAndProductIDDecide)
{
    const auto& c = GetParam();
    // Only vendor 0x2958 qualifies, and only together with a product ID the cases show as
    // accepted. The 0x7104, unknown to the table, is refused even with that vendor.
    EXPECT_EQ(c.Qualifies, QualifiesForManager(c.Vendor, c.Product));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Qualifying,
    ::testing::Values(TQualifyCase{0x2958, 0x7203, true}, TQualifyCase{0x2958, 0x7002, true},
                      TQualifyCase{0x2958, 0x7000, false}, TQualifyCase{0x2958, 0x9000, false},
                      TQualifyCase{0x2958, 0x7104, false}, TQualifyCase{0x2959, 0x7203, false},
                      TQualifyCase{0x0000, 0x7203, false}));

} // namespace
