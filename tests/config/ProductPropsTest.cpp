// The properties panel's value rules: loading through the getter, modified
// flags, display texts of list and integer properties, saving through the
// setter, and the grid it fills for an object.
#include <QTableWidget>
#include <QTest>

#include "FakeProduct.h"
#include "product/fmcProductProps.h"
#include "shell/umcMessages.h"

using tvxcom::ComPtr;

namespace {

// A property over a made-up device that counts getter and setter calls.
struct TPropFixture {
    // Fake device made with TFakeProduct::Make; tests later clear its Valid flag to stand for a
    // device that has gone.
    ComPtr<IcvProduct> Product = TFakeProduct::Make("Tabor 7203", 0x7203, 1);
    // Counts getter calls, so a test can check that a value is fetched once per index and then
    // served from the property's slot.
    int Gets = 0;
    // Records each setter call as (object index, value) in call order, so a test can compare
    // exactly what SaveChanges wrote.
    QList<QPair<int, int>> Sets;
    // Builds a button property named "P" whose getter always delivers Delivered. An empty
    // DispValues gives a property shown as an integer; a non-empty one gives a list property whose
    // stored value picks an entry.
    TmcProductProp Prop(QStringList DispValues, int Delivered = 0)
    {
        return TmcProductProp(
            Product.get(), QStringLiteral("P"), ot_Button, std::move(DispValues),
            [this, Delivered](TmcProductProp&, IcvProduct*, int, int& Value) {
                ++Gets;
                Value = Delivered;
            },
            [this](TmcProductProp&, IcvProduct*, int Index, int Value) {
                Sets.append({Index, Value});
            });
    }
};

// Returns the cell's text, or an empty string where the grid has no item there, so missing cells
// compare as "".
QString Cell(QTableWidget* Grid, int Row, int Column)
{
    QTableWidgetItem* Item = Grid->item(Row, Column);
    return Item ? Item->text() : QString();
}

} // namespace

class ProductPropsTest : public QObject {
    Q_OBJECT

private slots:
    void valueIsReadOnceThroughTheGetter()
    {
        TPropFixture F;
        TmcProductProp P = F.Prop({}, 7);
        // The first read calls the getter; the second is served from the slot, so Gets stays at 1
        // after both.
        QCOMPARE(P.GetValue(3), 7);
        QCOMPARE(P.GetValue(3), 7);
        QCOMPARE(F.Gets, 1);
        QVERIFY(P.Loaded(3));
        // Loading is per object index: reading index 3 leaves index 4 unloaded.
        QVERIFY(!P.Loaded(4));
        // Reading alone never marks a slot modified.
        QVERIFY(!P.AnyModified());
        // A device that has gone reads 0 without asking the getter.
        TFakeProduct::Of(F.Product)->Valid = false;
        QCOMPARE(P.GetValue(4), 0);
        // Gets still being 1 shows the invalid device was not asked.
        QCOMPARE(F.Gets, 1);
    }

    // Without a load there is no device value to compare with, so even setting 7, the value the
    // getter would deliver, counts as a change. After a load only a different value counts.
    void setValueMarksModified_data()
    {
        QTest::addColumn<bool>("LoadFirst");
        QTest::addColumn<int>("Value");
        QTest::addColumn<bool>("Modified");
        QTest::newRow("not loaded, same as the device") << false << 7 << true;
        QTest::newRow("loaded, same value") << true << 7 << false;
        QTest::newRow("loaded, other value") << true << 8 << true;
    }

    void setValueMarksModified()
    {
        QFETCH(bool, LoadFirst);
        QFETCH(int, Value);
        QFETCH(bool, Modified);
        TPropFixture F;
        TmcProductProp P = F.Prop({}, 7);
        if (LoadFirst) P.GetValue(0);
        P.SetValue(0, Value);
        QCOMPARE(P.Modified(0), Modified);
        QCOMPARE(P.AnyModified(), Modified);
        // Every row reads back the value just set.
        QCOMPARE(P.GetValue(0), Value);
    }

    // An integer property shows its value in decimal. A list property shows the entry at the
    // stored value, and any value outside 0 to size−1 shows empty text, e.g. 3 with three options,
    // or −1.
    void displayTexts_data()
    {
        QTest::addColumn<QStringList>("List");
        QTest::addColumn<int>("Stored");
        QTest::addColumn<QString>("Shown");
        QTest::newRow("integer") << QStringList() << -12 << "-12";
        QTest::newRow("list item") << QStringList({"Option0", "Option1", "Option2"}) << 2 << "Option2";
        QTest::newRow("past the list") << QStringList({"Option0", "Option1", "Option2"}) << 3 << "";
        QTest::newRow("not in the list") << QStringList({"Disabled", "Enabled"}) << -1 << "";
    }

    void displayTexts()
    {
        QFETCH(QStringList, List);
        QFETCH(int, Stored);
        QFETCH(QString, Shown);
        TPropFixture F;
        TmcProductProp P = F.Prop(List);
        P.SetValue(1, Stored);
        QCOMPARE(P.GetDispValue(1), Shown);
    }

    void storingTexts()
    {
        TPropFixture F;
        TmcProductProp List = F.Prop({"Disabled", "Enabled"});
        // Text is matched against the list: "Enabled" is entry 1.
        List.SetDispValue(0, QStringLiteral("Enabled"));
        QCOMPARE(List.GetValue(0), 1);
        // Text that is not in the list stores −1, which then shows as empty text.
        List.SetDispValue(0, QStringLiteral("Sometimes"));
        QCOMPARE(List.GetValue(0), -1);
        QCOMPARE(List.GetDispValue(0), QString());

        TmcProductProp Number = F.Prop({});
        Number.SetDispValue(2, QStringLiteral("42"));
        QCOMPARE(Number.GetValue(2), 42);
        // Non-numeric text throws std::invalid_argument and leaves the stored 42 unchanged.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Number.SetDispValue(2, QStringLiteral("forty")));
        QCOMPARE(Number.GetValue(2), 42);
        // Slots exist for object indexes 0 to 31 only.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, Number.SetValue(32, 1));
    }

    void savingWritesModifiedSlotsWhileTheDeviceIsValid()
    {
        TPropFixture F;
        TmcProductProp P = F.Prop({}, 0);
        P.SetValue(1, 5);
        P.SetValue(4, 9);
        // Only loads slot 6 and does not modify it, so SaveChanges must not write it.
        P.GetValue(6);
        P.SaveChanges();
        // Only the two modified slots are written, in index order.
        QCOMPARE(F.Sets, (QList<QPair<int, int>>{{1, 5}, {4, 9}}));
        QVERIFY(!P.AnyModified());
        // Saved slots are read again from the device.
        QVERIFY(!P.Loaded(1));
        QVERIFY(P.Loaded(6));
        P.SetValue(2, 3);
        // While the device is invalid, SaveChanges writes nothing (Sets keeps its two entries) yet
        // still clears the modified flags.
        TFakeProduct::Of(F.Product)->Valid = false;
        P.SaveChanges();
        QCOMPARE(F.Sets.size(), 2);
        QVERIFY(!P.AnyModified());
    }

    // Rows are "caption=shown text" in grid order. Index −1 shows the same values as index 0, and
    // button index 3 is past "Button property 1"'s list, so that cell is empty.
    void gridForAnObject_data()
    {
        QTest::addColumn<int>("Object");
        QTest::addColumn<int>("Index");
        QTest::addColumn<QStringList>("Rows");
        QTest::newRow("button 2") << int(ot_Button) << 2
                                  << QStringList({"Event triggers=Disabled", "Button property 1=Option2",
                                                  "Button property 2=AOption0"});
        QTest::newRow("button 3: no such option")
            << int(ot_Button) << 3
            << QStringList({"Event triggers=Disabled", "Button property 1=", "Button property 2=AOption0"});
        QTest::newRow("button -1 reads index 0")
            << int(ot_Button) << -1
            << QStringList(
                   {"Event triggers=Disabled", "Button property 1=Option0", "Button property 2=AOption0"});
        QTest::newRow("microphone") << int(ot_Mic) << 0 << QStringList({"DSP Noise reduction=Disabled"});
        QTest::newRow("general") << int(ot_none) << -1 << QStringList({"General Property=0"});
        QTest::newRow("LED: nothing") << int(ot_LED) << 0 << QStringList();
    }

    void gridForAnObject()
    {
        QFETCH(int, Object);
        QFETCH(int, Index);
        QFETCH(QStringList, Rows);
        TfmProductProps Panel;
        ComPtr<IcvProduct> P = TFakeProduct::Make("Tabor 7203", 0x7203, 1);
        Panel.SetProduct(P.get());
        // The fake Tabor gives five properties in all. The grid shows only those of the requested
        // object type: three for buttons, one for the microphone, one general, none for LEDs.
        QCOMPARE(Panel.Props().Count(), 5);
        Panel.ShowProperties(TObjectType(Object), Index);
        QStringList Shown;
        // A disabled grid counts as showing no rows.
        if (Panel.grProps->isEnabled())
            for (int Row = 0; Row < Panel.grProps->rowCount(); ++Row)
                Shown << Cell(Panel.grProps, Row, 0) + u'=' + Cell(Panel.grProps, Row, 1);
        QCOMPARE(Shown, Rows);
        // Even with nothing to show, the grid keeps a single row.
        if (Rows.isEmpty()) QCOMPARE(Panel.grProps->rowCount(), 1);
    }

    void bootloaderAndNoDeviceGiveAnEmptyPanel()
    {
        TfmProductProps Panel;
        ComPtr<IcvProduct> B = TFakeProduct::Make("Sorrel Bootloader", 0x7102, 1, "B", true);
        // A device made with the bootloader flag is refused: Product() stays null and no
        // properties are built.
        Panel.SetProduct(B.get());
        QVERIFY(!Panel.Product());
        QCOMPARE(Panel.Props().Count(), 0);
        Panel.ShowProperties(ot_Button, 0);
        // With no product, ShowProperties disables the grid.
        QVERIFY(!Panel.grProps->isEnabled());
        // Clearing the product also leaves the property list empty.
        Panel.SetProduct(nullptr);
        QCOMPARE(Panel.Props().Count(), 0);
    }

    void editedCellsAreStoredForTheCurrentIndex()
    {
        // Captures message requests so the test can check that no question was asked.
        TMessageRecorder Messages;
        TfmProductProps Panel;
        ComPtr<IcvProduct> P = TFakeProduct::Make("Tabor 7203", 0x7203, 1);
        Panel.SetProduct(P.get());
        Panel.ShowProperties(ot_Button, 1);
        // Row 1 is edited while button index 1 is shown. The text goes into that index's slot of
        // Props().Item(3), the property behind the row, and not into index 0's slot.
        Panel.grPropsEditCellDone(1, QStringLiteral("Option2"));
        QCOMPARE(Cell(Panel.grProps, 1, 1), QStringLiteral("Option2"));
        QVERIFY(Panel.Props().Item(3)->Modified(1));
        QVERIFY(!Panel.Props().Item(3)->Modified(0));
        // Nothing changed: no question.
        TfmProductProps Untouched;
        Untouched.SetProduct(P.get());
        // With nothing modified, ConfirmDiscardProperties returns true without asking.
        QVERIFY(Untouched.ConfirmDiscardProperties());
        QVERIFY(Messages.Requests().empty());
    }
};

// QTEST_MAIN supplies main and runs every private slot in order.
QTEST_MAIN(ProductPropsTest)
#include "ProductPropsTest.moc"
