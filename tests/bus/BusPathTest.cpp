// Object paths of the published devices: made from the serial number so a
// device keeps its path across plugs, always a valid path element.
#include <gtest/gtest.h>

#include <QDBusObjectPath>
#include <set>

#include "bus/BusProducts.h"

using tvx::bus::ProductPathElement;
using tvx::bus::TBusProducts;

namespace {

struct TPathCase {
    const char* Label;
    std::string Serial;
    uint32_t UID;
    std::set<QString> Taken;
    QString Element;
};

class BusPath : public ::testing::TestWithParam<TPathCase> {};

TEST_P(BusPath, ElementOfTheSerialNumber)
{
    const TPathCase& c = GetParam();
    const QString e =
        ProductPathElement(c.Serial, c.UID, [&](const QString& x) { return c.Taken.count(x) > 0; });
    EXPECT_EQ(e.toStdString(), c.Element.toStdString());
    EXPECT_TRUE(QDBusObjectPath(QStringLiteral("/com/orvanezorazo/Tarnvox1/") + e).path().endsWith(e))
        << "not a valid object path";
}

INSTANTIATE_TEST_SUITE_P(
    Serials, BusPath,
    ::testing::Values(TPathCase{"Plain", "D720300001", 1, {}, "D720300001"},
                      TPathCase{"Dash", "SOR-1", 1, {}, "SOR_2D1"}, TPathCase{"Blank", "a b", 1, {}, "a_20b"},
                      TPathCase{"Utf8", "caf\xc3\xa9", 1, {}, "caf_C3_A9"},
                      TPathCase{"Underscore", "a_b", 1, {}, "a_5Fb"},
                      TPathCase{"Empty", "", 7, {}, "Device7"},
                      TPathCase{"Taken", "TAB1", 3, {"TAB1"}, "Device3"},
                      TPathCase{"FallbackTaken", "TAB1", 3, {"TAB1", "Device3"}, "Device3_2"}),
    [](const ::testing::TestParamInfo<TPathCase>& i) { return std::string(i.param.Label); });

TEST(BusProducts, ADeviceBackWithItsSerialGetsItsPathAgain)
{
    TBusProducts products;
    // Add records the device under its UID and returns the full object path, which here is the
    // root plus the serial number as the element.
    const QString first = products.Add(1, "TAB1", {{"Name", "Tabor 7203"}});
    EXPECT_EQ(first.toStdString(), "/com/orvanezorazo/Tarnvox1/TAB1");
    // Two devices with one serial number: the second gets a path of its own.
    const QString twin = products.Add(2, "TAB1", {});
    EXPECT_EQ(twin.toStdString(), "/com/orvanezorazo/Tarnvox1/Device2");
    // Remove returns the path it freed. A second Remove of the same UID finds nothing and returns
    // an empty string.
    EXPECT_EQ(products.Remove(1), first);
    EXPECT_TRUE(products.Remove(1).isEmpty());
    EXPECT_FALSE(products.AtPath(first));
    // Once UID 1 is gone, the serial's element is free again, so a new UID with that serial gets
    // the first path back. The twin keeps its own path, which leaves two managed objects.
    EXPECT_EQ(products.Add(3, "TAB1", {}), first);
    EXPECT_EQ(products.AtPath(first)->UID, 3u);
    EXPECT_EQ(products.PathOf(2), twin);
    EXPECT_EQ(products.ManagedObjects().size(), 2);
}

} // namespace
