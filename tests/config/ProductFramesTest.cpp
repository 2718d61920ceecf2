// The product frames and the frame map: every frame's picture and hot spots,
// what a click on each hot spot selects, physical button presses, disabled
// hot spots, and one frame instance per map row.
#include <QLabel>
#include <QTest>

#include "product/fmcSorrel.h"
#include "product/fmcSorrelBL.h"
#include "product/umcProducts.h"

namespace {

// One call of a frame's OnObjectSelect handler, with the arguments in the order they arrive. The
// object type is kept as an int so it compares directly with the int columns of the data tables.
struct TReport {
    TmcHIDProductFrame* Sender;
    int ObjectType;
    int ObjectIndex;
    bool Selected;
    QString Hint;
};

// Records what a frame reports, as the product view would receive it.
class TRecorder {
public:
    // Installing the handler replaces whatever handler the frame had. The lambda captures this, so
    // the recorder must stay at one address while the frame can still report.
    explicit TRecorder(TmcHIDProductFrame* Frame) : FFrame(Frame)
    {
        // The TObjectType argument is narrowed into TReport's int field by the brace
        // initialisation below.
        Frame->OnObjectSelect = [this](TmcHIDProductFrame* Sender, TObjectType Type, int Index, bool Selected,
                                       const QString& Hint) {
            Reports.push_back({Sender, Type, Index, Selected, Hint});
        };
    }
    // Clearing the handler keeps a frame that outlives the recorder from calling into a destroyed
    // object. The frame must still exist here, because FFrame is dereferenced without a check.
    ~TRecorder() { FFrame->OnObjectSelect = nullptr; }
    // Reports in the order the frame made them; tests index them to check that order.
    std::vector<TReport> Reports;

private:
    TmcHIDProductFrame* FFrame;
};

// A frame from the map with every hot spot unselected, hot spots enabled.
TmcHIDProductFrame* FreshFrame(int ProductID)
{
    // This is the map's cached instance for the product, so it can carry selection or pressed
    // state from earlier use in the same test.
    TmcHIDProductFrame* Frame = GetProductFrame(ProductID);
    // An unsupported product ID gives no frame. Callers in this file pass supported IDs and use
    // the result without a check.
    if (!Frame) return nullptr;
    // Hot spots are enabled first. The disabled-hot-spot test shows that a disabled picture
    // ignores clicks and simulated presses.
    Frame->SetHotspotsEnabled(true);
    THotSpotImage* Image = Frame->Picture();
    for (int I = 0; I < Image->HotSpotCount(); ++I) {
        // Selected and Down are separate states, so both are cleared.
        // simulateButtonClickWithoutHotSpotClears checks Down on its own.
        Image->HotSpot(I)->SetSelected(false);
        Image->HotSpot(I)->SetDown(false);
    }
    return Frame;
}

// Clicks the centre of the hot spot's rectangle after FromPicture maps it from picture coordinates
// to widget coordinates. For the one ellipse hot spot the centre also lies inside the ellipse.
void Click(TmcHIDProductFrame* Frame, const QString& HotSpotName)
{
    THotSpotImage* Image = Frame->Picture();
    const THotSpot* HotSpot = Image->FindHotSpot(HotSpotName);
    // On failure this only returns from the helper, before any click is sent.
    QVERIFY2(HotSpot, qPrintable(HotSpotName));
    QTest::mouseClick(Image, Qt::LeftButton, {}, Image->FromPicture(HotSpot->Rect()).center());
}

// Names come in hot spot index order. With a single selection the order does not matter.
QStringList SelectedNames(TmcHIDProductFrame* Frame)
{
    QStringList Names;
    THotSpotImage* Image = Frame->Picture();
    for (int I = 0; I < Image->HotSpotCount(); ++I)
        if (Image->HotSpot(I)->Selected()) Names << Image->HotSpot(I)->Name();
    return Names;
}

// The product ID used by the Sorrel-specific tests. It is the only frame in framePicture_data
// without a hand cursor.
constexpr int Sorrel = 0x7101;

} // namespace

class ProductFramesTest : public QObject {
    Q_OBJECT

private slots:
    // Qt runs init before every test function and every data row, so each starts from newly built
    // frames. cleanupTestCase frees the last ones while the application object still exists.
    void init() { DestroyProductFrames(); }
    void cleanupTestCase() { DestroyProductFrames(); }

    // One row per frame class: product ID, class name, the picture's object name, the frame size
    // (which is also the picture size), hot spot names in index order, and the cursor and
    // highlight flags. An empty list means a frame without hot spots.
    void framePicture_data()
    {
        QTest::addColumn<int>("productID");
        QTest::addColumn<QString>("frameClass");
        QTest::addColumn<QString>("pictureName");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QStringList>("hotSpots");
        QTest::addColumn<bool>("handCursor");
        QTest::addColumn<bool>("highlights");
        const QStringList None;
        // Of these rows, only Sorrel has handCursor false and only Bracer has highlights false.
        QTest::newRow("Tabor") << 0x7203 << "TfmTabor"
                               << "hsTabor" << QSize(351, 542)
                               << QStringList{"usb0", "mic1", "button0", "led0", "led1"} << true << true;
        QTest::newRow("TaborPro") << 0x7201 << "TfmTaborPro"
                                  << "hsTaborPro" << QSize(329, 542)
                                  << QStringList{"mic3",    "button4", "button1", "button2",
                                                 "button3", "button7", "button6", "button5",
                                                 "led1",    "led2",    "led3",    "mouseandbutton8",
                                                 "usb"}
                                  << true << true;
        QTest::newRow("Quarto") << 0x7803 << "TfmQuarto"
                                << "hsQuarto" << QSize(477, 629) << QStringList{"mic", "init"} << true
                                << true;
        QTest::newRow("Sorrel") << 0x7101 << "TfmSorrel"
                                << "hsSorrel" << QSize(281, 538)
                                << QStringList{"mic1",    "led1",  "button1", "button2", "button4",
                                               "button5", "init1", "led2",    "button3"}
                                << false << true;
        QTest::newRow("Treadle") << 0x7301 << "TfmTreadle"
                                 << "hsTreadle" << QSize(345, 549)
                                 << QStringList{"button4", "button2", "button3", "led1",
                                                "ps2Conn", "usbConn", "button1"}
                                 << true << true;
        QTest::newRow("Bracer") << 0x7401 << "TfmBracer"
                                << "hsBracer" << QSize(347, 542) << QStringList{"init", "button1"} << true
                                << false;
        QTest::newRow("Link7G") << 0x7601 << "TfmLink7G"
                                << "hsLink7G" << QSize(283, 501)
                                << QStringList{"init", "led2", "button1", "mic1", "spk1", "led1"} << true
                                << true;
        QTest::newRow("Lattice4m") << 0x7501 << "TfmLattice4m"
                                   << "hsLattice4m" << QSize(381, 581) << None << true << true;
        QTest::newRow("Palmer") << 0x7701 << "TfmPalmer"
                                << "hsPalmer" << QSize(410, 542) << None << true << true;
        QTest::newRow("CircletMono") << 0x7901 << "TfmCircletMono"
                                     << "hsCircletMono" << QSize(351, 542) << None << true << true;
        QTest::newRow("CircletStereo") << 0x7903 << "TfmCircletStereo"
                                       << "hsCircletStereo" << QSize(351, 542) << None << true << true;
        QTest::newRow("Corvel7GBL") << 0x7002 << "TfmCorvel7GBL"
                                    << "hsCorvel7GBL" << QSize(312, 505) << None << true << true;
        QTest::newRow("SorrelBL") << 0x7102 << "TfmSorrelBL"
                                  << "hsSorrelBL" << QSize(332, 550) << None << true << true;
    }
    void framePicture()
    {
        QFETCH(int, productID);
        QFETCH(QString, frameClass);
        QFETCH(QString, pictureName);
        QFETCH(QSize, size);
        QFETCH(QStringList, hotSpots);
        QFETCH(bool, handCursor);
        QFETCH(bool, highlights);

        TmcHIDProductFrame* Frame = GetProductFrame(productID);
        QVERIFY(Frame);
        // SorrelBL is the only frame here with blinking; qobject_cast gives null for every other
        // class. Blinking is switched off before the frame is checked and grabbed.
        if (auto* Bootloader = qobject_cast<TfmSorrelBL*>(Frame)) Bootloader->SetBlinking(false);
        QCOMPARE(QString(Frame->metaObject()->className()), frameClass);
        // Frames are top-level windows: no parent, and no window decoration.
        QVERIFY(!Frame->parent());
        QVERIFY(Frame->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(Frame->size(), size);

        // The picture must be an immediate child with exactly this object name, and Picture() must
        // return that same widget.
        auto* Image = Frame->findChild<THotSpotImage*>(pictureName, Qt::FindDirectChildrenOnly);
        QVERIFY(Image);
        QCOMPARE(Frame->Picture(), Image);
        // The picture fills the frame: its size equals the frame size checked above.
        QCOMPARE(Image->PictureSize(), size);
        QCOMPARE(Image->HandCursor(), handCursor);
        QCOMPARE(Image->ShowHighlights(), highlights);
        QStringList Names;
        for (int I = 0; I < Image->HotSpotCount(); ++I)
            Names << Image->HotSpot(I)->Name();
        // Order matters here, because Names is built in HotSpot(I) index order.
        QCOMPARE(Names, hotSpots);

        // The picture is really there: it renders and is not one flat colour.
        Frame->show();
        // The frame must be exposed before grab renders real content.
        QVERIFY(QTest::qWaitForWindowExposed(Frame));
        const QImage Shot = Image->grab().toImage();
        QVERIFY(!Shot.isNull());
        // A blank or single-colour grab fails. The corner pixel at (2, 2) is compared with the
        // centre and the one-third point, and either one differing is enough.
        const QColor Corner = Shot.pixelColor(2, 2);
        QVERIFY(Shot.pixelColor(Shot.width() / 2, Shot.height() / 2) != Corner ||
                Shot.pixelColor(Shot.width() / 3, Shot.height() / 3) != Corner);
        Frame->hide();
    }

    // Per hot spot: its ID, hint, rectangle in picture coordinates, and shape. Some rows use other
    // product IDs of the same frame class: 0x7805 is a Quarto, 0x7111 a Sorrel and 0x7653 a Link7G
    // in the frame map, so these values belong to the class.
    void hotSpot_data()
    {
        QTest::addColumn<int>("productID");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("ellipse");
        struct Row {
            int Pid;
            const char* Name;
            int Id;
            const char* Hint;
            QRect Rect;
            // Only the Bracer's button1 overrides this and is an ellipse.
            bool Ellipse = false;
        };
        // Hints are compared exactly, including trailing spaces and embedded \r\n. The ID is not
        // the index a click reports: TaborPro's button6 has ID 0, and Sorrel's button1 has ID 1
        // but reports index 0.
        const Row Rows[] = {
            {0x7203, "usb0", 0, "USB Poweron Initialization", {143, 93, 35, 30}},
            {0x7203, "mic1", 0, "Microphone", {149, 254, 53, 52}},
            {0x7203, "button0", 0, "Push Button", {159, 455, 36, 22}},
            {0x7203, "led0", 0, "Light normally used for power on status", {131, 456, 12, 11}},
            {0x7203, "led1", 0, "Light normally used for mute status", {210, 456, 10, 12}},
            {0x7201, "mic3", 3, "Microphone (at the end of gooseneck)", {135, 239, 59, 59}},
            {0x7201, "button4", 4, "Bottom Middle Button", {141, 444, 46, 45}},
            {0x7201, "button1", 1, "Left Top Button", {41, 344, 44, 40}},
            {0x7201, "button2", 2, "Left Middle Button", {48, 395, 41, 39}},
            {0x7201, "button3", 3, "Left Bottom Button", {59, 445, 32, 38}},
            {0x7201, "button7", 7, "Right Top Button", {244, 344, 46, 40}},
            {0x7201, "button6", 0, "Right Middle Button", {239, 393, 43, 40}},
            {0x7201, "button5", 5, "Right Bottom Button", {239, 444, 32, 39}},
            {0x7201, "led1", 1, "Left RGB Light (7 colors)", {124, 313, 16, 19}},
            {0x7201, "led2", 2, "Middle RGB Light (7 colors)", {157, 323, 16, 17}},
            {0x7201, "led3", 3, "Right RGB Light (7 colors)", {189, 314, 16, 17}},
            {0x7201, "mouseandbutton8", 8, "Mouse and Mouse Button", {121, 344, 88, 86}},
            {0x7201,
             "usb",
             0,
             "USB port, used for initialization.  These actions are carried out when device is started (or "
             "plugged in).",
             {143, 103, 42, 36}},
            {0x7805, "mic", 0, "Microphone", {128, 28, 60, 75}},
            {0x7805, "init", 0, "USB connector for initialization", {170, 447, 25, 12}},
            {0x7111, "mic1", 1, "Microphone", {15, 7, 32, 50}},
            {0x7111, "led1", 1, "Light on Sorrel body ", {25, 82, 12, 14}},
            {0x7111, "button1", 1, "Top half of top button #1", {20, 100, 22, 37}},
            {0x7111, "button2", 2, "Bottom half of top button #2", {20, 137, 22, 38}},
            {0x7111,
             "button4",
             4,
             "This button is Wacom Stylus button #4.  This button can not be programmed.",
             {20, 315, 21, 41}},
            {0x7111,
             "button5",
             5,
             "This button is Wacom Stylus button #5.  This button can not be programmed.",
             {20, 356, 20, 43}},
            {0x7111,
             "init1",
             1,
             "This hotpoint is used to trigger actions on initialization \r\n(when power is turned on or "
             "microphone is plugged in.)",
             {65, 60, 50, 52}},
            {0x7111, "led2", 2, "Light (LED) on USB box.", {160, 71, 15, 14}},
            {0x7111, "button3", 3, "Sorrel push button on USB box #3", {154, 109, 25, 26}},
            {0x7301, "button4", 4, "Right Button", {17, 449, 161, 88}},
            {0x7301, "button2", 2, "Left Center Button", {33, 103, 147, 167}},
            {0x7301, "button3", 3, "Right Center Button", {30, 271, 149, 180}},
            {0x7301, "led1", 1, "RGB Light (7 Colors)", {185, 258, 29, 36}},
            {0x7301, "ps2Conn", 1, "PS2 Connector for Tabir", {290, 241, 28, 31}},
            {0x7301, "usbConn", 1, "USB Connector", {289, 280, 25, 26}},
            {0x7301, "button1", 1, "Left Button", {2, 14, 176, 95}},
            {0x7401, "init", 1, "", {297, 272, 52, 33}},
            {0x7401, "button1", 1, "", {21, 202, 271, 124}, true},
            {0x7653,
             "init",
             1,
             "This hotpoint is used to trigger actions on initialization \r\n(when power is turned on or "
             "adapter "
             "is plugged in.)",
             {110, 392, 56, 92}},
            {0x7653, "led2", 2, "RGB light normally used for mute status", {135, 143, 21, 21}},
            {0x7653,
             "button1",
             1,
             "Programmable push button normally used for muting microphone.",
             {117, 188, 57, 57}},
            {0x7653, "mic1", 1, "3.5mm mono microphone connector.", {87, 29, 35, 11}},
            {0x7653, "spk1", 1, "3.5mm mono/stero speaker connector.", {153, 27, 35, 11}},
            {0x7653, "led1", 1, "Green light normally used for power status", {135, 269, 21, 21}},
        };
        for (const Row& R : Rows) {
            // Row names use the product ID in four hex digits, for example "7203 usb0". Names are
            // unique within a product, so every row name is unique.
            QTest::addRow("%04X %s", R.Pid, R.Name)
                << R.Pid << QString(R.Name) << R.Id << QString(R.Hint) << R.Rect << R.Ellipse;
        }
    }
    void hotSpot()
    {
        QFETCH(int, productID);
        QFETCH(QString, name);
        QFETCH(int, id);
        QFETCH(QString, hint);
        QFETCH(QRect, rect);
        QFETCH(bool, ellipse);
        // The frame is used without a null check. Every product ID in the data is in the frame
        // map.
        const THotSpot* HotSpot = GetProductFrame(productID)->Picture()->FindHotSpot(name);
        QVERIFY(HotSpot);
        QCOMPARE(HotSpot->ID(), id);
        QCOMPARE(HotSpot->Hint(), hint);
        QCOMPARE(HotSpot->Rect(), rect);
        // Shape defaults to Rectangle for every hot spot except the Bracer ellipse.
        QCOMPARE(HotSpot->Shape(), ellipse ? THotSpotShape::Ellipse : THotSpotShape::Rectangle);
    }

    // The object type and index that one click on each hot spot reports. Several hot spots share
    // an index: Tabor's led0 and led1 both report LED 0. ps2Conn and spk1 report ot_none with
    // index -1.
    void clickSelects_data()
    {
        QTest::addColumn<int>("productID");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("objectType");
        QTest::addColumn<int>("objectIndex");
        struct Row {
            int Pid;
            const char* Name;
            TObjectType Type;
            int Index;
        };
        const Row Rows[] = {
            {0x7203, "usb0", ot_System, 0},
            {0x7203, "mic1", ot_Mic, 0},
            {0x7203, "button0", ot_Button, 0},
            {0x7203, "led0", ot_LED, 0},
            {0x7203, "led1", ot_LED, 0},
            {0x7201, "mic3", ot_Mic, 3},
            {0x7201, "button4", ot_Button, 4},
            {0x7201, "button1", ot_Button, 1},
            {0x7201, "button2", ot_Button, 2},
            {0x7201, "button3", ot_Button, 3},
            {0x7201, "button7", ot_Button, 7},
            {0x7201, "button6", ot_Button, 0},
            {0x7201, "button5", ot_Button, 5},
            {0x7201, "led1", ot_LED, 1},
            {0x7201, "led2", ot_LED, 2},
            {0x7201, "led3", ot_LED, 3},
            {0x7201, "mouseandbutton8", ot_Button, 8},
            {0x7201, "usb", ot_System, 0},
            {0x7803, "mic", ot_Mic, 0},
            {0x7803, "init", ot_System, 0},
            {0x7101, "mic1", ot_Mic, 0},
            {0x7101, "led1", ot_LED, 0},
            {0x7101, "button1", ot_Button, 0},
            {0x7101, "button2", ot_Button, 1},
            {0x7101, "button4", ot_Button, 3},
            {0x7101, "button5", ot_Button, 4},
            {0x7101, "init1", ot_System, 0},
            {0x7101, "led2", ot_LED, 1},
            {0x7101, "button3", ot_Button, 2},
            {0x7301, "button4", ot_Button, 3},
            {0x7301, "button2", ot_Button, 1},
            {0x7301, "button3", ot_Button, 2},
            {0x7301, "led1", ot_LED, 0},
            {0x7301, "ps2Conn", ot_none, -1},
            {0x7301, "usbConn", ot_System, 0},
            {0x7301, "button1", ot_Button, 0},
            {0x7401, "init", ot_System, 0},
            {0x7401, "button1", ot_Button, 0},
            {0x7601, "init", ot_System, 0},
            {0x7601, "led2", ot_LED, 1},
            {0x7601, "button1", ot_Button, 0},
            {0x7601, "mic1", ot_Mic, 0},
            {0x7601, "spk1", ot_none, -1},
            {0x7601, "led1", ot_LED, 0},
        };
        // Object types are stored as int so they compare with TReport::ObjectType.
        for (const Row& R : Rows)
            QTest::addRow("%04X %s", R.Pid, R.Name) << R.Pid << QString(R.Name) << int(R.Type) << R.Index;
    }
    void clickSelects()
    {
        QFETCH(int, productID);
        QFETCH(QString, name);
        QFETCH(int, objectType);
        QFETCH(int, objectIndex);
        // The frame is shown and exposed before clicking, since synthesised mouse events need a
        // mapped window.
        TmcHIDProductFrame* Frame = FreshFrame(productID);
        Frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(Frame));
        // The recorder is installed after FreshFrame, so nothing the reset does is counted.
        TRecorder Recorder(Frame);
        // The hint is read before the click, so the report can be checked against the hot spot's
        // own text.
        const QString Hint = Frame->Picture()->FindHotSpot(name)->Hint();

        Click(Frame, name);
        // Each click gives exactly one report, even for hot spots that report ot_none. Those still
        // show as selected, as SelectedNames checks next.
        QCOMPARE(Recorder.Reports.size(), size_t(1));
        const TReport& First = Recorder.Reports[0];
        QCOMPARE(First.Sender, Frame);
        QCOMPARE(First.ObjectType, objectType);
        QCOMPARE(First.ObjectIndex, objectIndex);
        QVERIFY(First.Selected);
        QCOMPARE(First.Hint, Hint);
        QCOMPARE(SelectedNames(Frame), QStringList{name});

        // A second click unselects and selects nothing.
        Click(Frame, name);
        QCOMPARE(Recorder.Reports.size(), size_t(2));
        QCOMPARE(Recorder.Reports[1].ObjectType, int(ot_none));
        QVERIFY(!Recorder.Reports[1].Selected);
        QVERIFY(SelectedNames(Frame).isEmpty());
        Frame->hide();
    }

    // No recorder is installed, so OnObjectSelect is null. The click must still toggle the
    // selection without anything to report to.
    void clickWithoutHandlerIsHarmless()
    {
        TmcHIDProductFrame* Frame = FreshFrame(Sorrel);
        Frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(Frame));
        Click(Frame, "button1");
        QCOMPARE(SelectedNames(Frame), QStringList{"button1"});
        Frame->hide();
    }

    void disabledHotSpotsReportNothing()
    {
        TmcHIDProductFrame* Frame = FreshFrame(Sorrel);
        Frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(Frame));
        // The recorder is installed before disabling, which shows that SetHotspotsEnabled(false)
        // reports nothing itself.
        TRecorder Recorder(Frame);
        Frame->SetHotspotsEnabled(false);
        QVERIFY(!Frame->HotspotsEnabled());
        // Disabling the hot spots disables the picture widget. Both a mouse click and
        // SimulateButtonClick then change nothing and report nothing.
        QVERIFY(!Frame->Picture()->isEnabled());

        Click(Frame, "button1");
        QVERIFY(SelectedNames(Frame).isEmpty());
        Frame->SimulateButtonClick(0);
        QVERIFY(Recorder.Reports.empty());

        Frame->SetHotspotsEnabled(true);
        QVERIFY(Frame->Picture()->isEnabled());
        // After enabling again, clicks report as usual.
        Click(Frame, "led2");
        QCOMPARE(Recorder.Reports.size(), size_t(1));
        Frame->hide();
    }

    // GetHotSpot takes a button number, not a hot spot ID. TaborPro 5 gives button6, whose ID is
    // 0. Tabor 0 gives nothing, although Tabor has button0. Sorrel 4 gives nothing, although
    // Sorrel has button5.
    void getHotSpot_data()
    {
        QTest::addColumn<int>("productID");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Sorrel 0") << Sorrel << 0 << "button1";
        QTest::newRow("Sorrel 2") << Sorrel << 2 << "button3";
        QTest::newRow("Sorrel 3") << Sorrel << 3 << "button4";
        QTest::newRow("Sorrel 4 is a stylus button") << Sorrel << 4 << "";
        QTest::newRow("Sorrel -1") << Sorrel << -1 << "";
        QTest::newRow("TaborPro 0 by name") << 0x7201 << 0 << "button1";
        QTest::newRow("TaborPro 5") << 0x7201 << 5 << "button6";
        QTest::newRow("TaborPro 7 is not mouseandbutton8") << 0x7201 << 7 << "";
        QTest::newRow("Tabor has no button1") << 0x7203 << 0 << "";
        QTest::newRow("Treadle 3") << 0x7301 << 3 << "button4";
        QTest::newRow("Bracer 0") << 0x7401 << 0 << "button1";
        QTest::newRow("Link7G 0") << 0x7601 << 0 << "button1";
        QTest::newRow("Link7G 1") << 0x7601 << 1 << "";
        QTest::newRow("Palmer") << 0x7701 << 0 << "";
        QTest::newRow("bootloader") << 0x7002 << 0 << "";
    }
    // A missing hot spot is compared as an empty name.
    void getHotSpot()
    {
        QFETCH(int, productID);
        QFETCH(int, id);
        QFETCH(QString, expected);
        const THotSpot* HotSpot = GetProductFrame(productID)->GetHotSpot(id);
        // A null result compares as an empty string, matching the "" rows.
        QCOMPARE(HotSpot ? HotSpot->Name() : QString(), expected);
    }

    void simulateButtonClickSelectsButton()
    {
        // The frame is never shown here. SimulateButtonClick works on hot spot state, not on mouse
        // events.
        TmcHIDProductFrame* Frame = FreshFrame(Sorrel);
        TRecorder Recorder(Frame);
        Frame->SimulateButtonClick(0);
        QCOMPARE(SelectedNames(Frame), QStringList{"button1"});
        QCOMPARE(Recorder.Reports.size(), size_t(1));
        QCOMPARE(Recorder.Reports[0].ObjectType, int(ot_Button));
        QCOMPARE(Recorder.Reports[0].ObjectIndex, 0);
        QVERIFY(Recorder.Reports[0].Selected);
        QCOMPARE(Recorder.Reports[0].Hint, QString("Top half of top button #1"));

        // Another button first reports the old one as no longer selected.
        Recorder.Reports.clear();
        // Moving the selection to another button gives two reports in order: the old button
        // deselected first, then the new one selected.
        Frame->SimulateButtonClick(2);
        QCOMPARE(SelectedNames(Frame), QStringList{"button3"});
        QCOMPARE(Recorder.Reports.size(), size_t(2));
        QCOMPARE(Recorder.Reports[0].ObjectIndex, 0);
        QVERIFY(!Recorder.Reports[0].Selected);
        QCOMPARE(Recorder.Reports[1].ObjectIndex, 2);
        QVERIFY(Recorder.Reports[1].Selected);
    }

    // Each button number has no hot spot on that frame (compare the getHotSpot rows: Sorrel 4,
    // Link7G 1). -1 and 9 are out of range.
    void simulateButtonClickWithoutHotSpotClears_data()
    {
        QTest::addColumn<int>("productID");
        QTest::addColumn<QString>("selectFirst");
        QTest::addColumn<int>("button");
        QTest::newRow("Sorrel button 4") << Sorrel << "button2" << 4;
        QTest::newRow("Sorrel button 9") << Sorrel << "button3" << 9;
        QTest::newRow("Sorrel no button") << Sorrel << "button1" << -1;
        QTest::newRow("Link7G button 1") << 0x7601 << "button1" << 1;
        QTest::newRow("Treadle button 4") << 0x7301 << "button4" << 4;
    }
    void simulateButtonClickWithoutHotSpotClears()
    {
        QFETCH(int, productID);
        QFETCH(QString, selectFirst);
        QFETCH(int, button);
        TmcHIDProductFrame* Frame = FreshFrame(productID);
        // The starting selection is set directly on the hot spot, so it produces no report. Down
        // is set as well, so the test can check that it is cleared too.
        Frame->Picture()->FindHotSpot(selectFirst)->SetSelected(true);
        Frame->Picture()->FindHotSpot(selectFirst)->SetDown(true);
        TRecorder Recorder(Frame);

        // A button without a hot spot clears the selection and the pressed state. It gives a
        // single ot_Button report with Selected false.
        Frame->SimulateButtonClick(button);
        QVERIFY(SelectedNames(Frame).isEmpty());
        QVERIFY(!Frame->Picture()->FindHotSpot(selectFirst)->Down());
        QCOMPARE(Recorder.Reports.size(), size_t(1));
        QCOMPARE(Recorder.Reports[0].ObjectType, int(ot_Button));
        QVERIFY(!Recorder.Reports[0].Selected);
    }

    void sorrelBootloaderNotice()
    {
        // 0x7102 must map to the bootloader class, or the cast gives null.
        auto* Frame = qobject_cast<TfmSorrelBL*>(GetProductFrame(0x7102));
        QVERIFY(Frame);
        Frame->SetBlinking(false);
        QLabel* Notice = Frame->Notice();
        // The notice is a child of the picture, so its geometry is in the picture widget's
        // coordinates.
        QCOMPARE(Notice->parentWidget(), Frame->Picture());
        QCOMPARE(Notice->geometry(), QRect(88, 280, 225, 241));
        QCOMPARE(Notice->text(), QString("Corvel Sorrel with Missing Firmware.\n\nPlease Download Firmware"));
        QCOMPARE(Notice->frameShadow(), QFrame::Sunken);
        QVERIFY(Notice->font().bold());
        QVERIFY(Notice->alignment() & Qt::AlignHCenter);
        QVERIFY(Notice->alignment() & Qt::AlignVCenter);
    }

    void frameMapRows()
    {
        struct Row {
            int Pid;
            const char* Class;
        };
        const Row Expected[] = {
            {0x7903, "TfmCircletStereo"}, {0x7901, "TfmCircletMono"}, {0x7805, "TfmQuarto"},
            {0x7803, "TfmQuarto"},        {0x7801, "TfmTabor"},       {0x7203, "TfmTabor"},
            {0x7205, "TfmTabor"},         {0x7206, "TfmTabor"},       {0x7207, "TfmTabor"},
            {0x7209, "TfmTabor"},         {0x7211, "TfmTabor"},       {0x7213, "TfmTabor"},
            {0x7215, "TfmTabor"},         {0x7217, "TfmTabor"},       {0x7701, "TfmPalmer"},
            {0x7653, "TfmLink7G"},        {0x7651, "TfmLink7G"},      {0x7605, "TfmLink7G"},
            {0x7603, "TfmLink7G"},        {0x7601, "TfmLink7G"},      {0x7501, "TfmLattice4m"},
            {0x7503, "TfmLattice4m"},     {0x7401, "TfmBracer"},      {0x7301, "TfmTreadle"},
            {0x7201, "TfmTaborPro"},      {0x7101, "TfmSorrel"},      {0x7103, "TfmSorrel"},
            {0x7105, "TfmSorrel"},        {0x7107, "TfmSorrel"},      {0x7109, "TfmSorrel"},
            {0x7111, "TfmSorrel"},        {0x7102, "TfmSorrelBL"},    {0x7002, "TfmCorvel7GBL"},
        };
        // auto drops references. Comparing &Map[I] with FindFrameMap's pointer can only hold if
        // FrameMap returns a view whose elements are the map's own rows.
        const auto Map = FrameMap();
        // 33 rows in this exact order. Several IDs share one class: ten use TfmTabor and six use
        // TfmSorrel.
        QCOMPARE(Map.size(), std::size(Expected));
        QSet<int> Seen;
        for (size_t I = 0; I < Map.size(); ++I) {
            QCOMPARE(int(Map[I].ProductID), Expected[I].Pid);
            QCOMPARE(QString(Map[I].FrameClass->className()), QString(Expected[I].Class));
            QVERIFY2(!Seen.contains(Map[I].ProductID), "a product ID appears twice");
            Seen.insert(Map[I].ProductID);
            QVERIFY(IsSupportedProduct(Expected[I].Pid));
            // Each lookup must find the row at this position in the map.
            QCOMPARE(FindFrameMap(Expected[I].Pid), &Map[I]);
            QCOMPARE(GetProductFrameClass(Expected[I].Pid), Map[I].FrameClass);
            // No row holds a frame yet: init destroyed them all, and this test requests none.
            QVERIFY(!Map[I].Frame);
        }
    }

    // 0x7104 lies between supported Sorrel IDs. 0x17203 has 0x7203 as its low 16 bits, so the
    // lookup must compare the whole value and not a truncated one.
    void unknownProductHasNoFrame_data()
    {
        QTest::addColumn<int>("productID");
        QTest::newRow("0x7104") << 0x7104;
        QTest::newRow("0") << 0;
        QTest::newRow("beyond 16 bits") << 0x17203;
    }
    void unknownProductHasNoFrame()
    {
        QFETCH(int, productID);
        QVERIFY(!IsSupportedProduct(productID));
        QVERIFY(!FindFrameMap(productID));
        QVERIFY(!GetProductFrameClass(productID));
        // Every lookup, from the support check to frame creation, agrees that the product is
        // unknown.
        QVERIFY(!GetProductFrame(productID));
    }

    void oneInstancePerRow()
    {
        // 0x7203 and 0x7205 both map to TfmTabor but are different rows, so they get distinct
        // instances of the same class.
        TmcHIDProductFrame* First = GetProductFrame(0x7203);
        TmcHIDProductFrame* Second = GetProductFrame(0x7205);
        QVERIFY(First && Second);
        QVERIFY(First != Second);
        QCOMPARE(First->metaObject(), Second->metaObject());
        QCOMPARE(GetProductFrame(0x7203), First);
        // A repeated request returns the cached instance, and the map row holds that same object.
        QCOMPARE(FindFrameMap(0x7203)->Frame.data(), First);

        // Selection lives in each instance.
        First->Picture()->FindHotSpot("mic1")->SetSelected(true);
        QVERIFY(!Second->Picture()->FindHotSpot("mic1")->Selected());
    }

    void destroyEmptiesEverySlot()
    {
        // QPointer becomes null when the object it watches is deleted, which lets the test see
        // that DestroyProductFrames really freed both frames.
        QPointer<TmcHIDProductFrame> Frame = GetProductFrame(0x7101);
        QPointer<TmcHIDProductFrame> Other = GetProductFrame(0x7002);
        DestroyProductFrames();
        QVERIFY(!Frame);
        QVERIFY(!Other);
        for (const TmcFrameMapRow& Row : FrameMap())
            QVERIFY(!Row.Frame);
        // After the map is emptied, the next request builds a new frame.
        QVERIFY(GetProductFrame(0x7101));

        // A frame freed by someone else is made again on the next request.
        delete GetProductFrame(0x7301);
        QVERIFY(!FindFrameMap(0x7301)->Frame);
        QVERIFY(GetProductFrame(0x7301));
    }
};

// QTEST_MAIN creates the application object that the widgets need. The moc include supplies the
// meta-object code for the Q_OBJECT class defined in this .cpp.
QTEST_MAIN(ProductFramesTest)
#include "ProductFramesTest.moc"
