// The hot-spot picture on its own: hit tests, clicks and selection, hover,
// cursor, tool tips, the disabled state, drawing and the keyboard.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include "product/HotSpotImage.h"

// Tests THotSpotImage widgets built by MakeImage at full size, where widget and picture pixels
// coincide.
class HotSpotImageTest : public QObject {
    Q_OBJECT

private:
    // FDir lives for the whole run and holds the picture that initTestCase writes; FPicture is
    // that file's path.
    QTemporaryDir FDir;
    QString FPicture;

    // A plain blue picture with two rectangles and an ellipse on it.
    std::unique_ptr<THotSpotImage> MakeImage()
    {
        // button1 covers x 10 to 49 and y 10 to 39; led1 is 20 by 20; pad is an ellipse in an 80
        // by 60 box and has an empty hint.
        auto Image = std::make_unique<THotSpotImage>();
        Image->SetPicture(FPicture, QSize(200, 120));
        Image->AddHotSpot("button1", 1, "First\r\nsecond line", QRect(10, 10, 40, 30));
        Image->AddHotSpot("led1", 2, "Light", QRect(60, 10, 20, 20));
        Image->AddHotSpot("pad", 3, "", QRect(100, 40, 80, 60), THotSpotShape::Ellipse);
        // At full size: widget and picture pixels are the same.
        Image->resize(Image->sizeHint());
        return Image;
    }

    // Centre of a hot spot's rectangle in picture coordinates, so it is a widget position only at
    // scale 1; for button1 QRect::center gives (29, 24).
    static QPoint Centre(const THotSpot* HotSpot) { return HotSpot->Rect().center(); }

    // Qt drops a move to where the pointer already is, so step beside it first.
    static void Hover(QWidget* Widget, const QPoint& Pos)
    {
        // One pixel below first, then the target, so the second move always reaches the widget.
        QTest::mouseMove(Widget, Pos + QPoint(0, 1));
        QTest::mouseMove(Widget, Pos);
    }

private slots:
    // Writes a solid blue 200 by 120 SVG once; every MakeImage call loads this same file.
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        FPicture = FDir.filePath("blue.svg");
        QFile File(FPicture);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write("<svg xmlns='http://www.w3.org/2000/svg' width='200' height='120'>"
                   "<rect width='200' height='120' fill='#0000ff'/></svg>");
    }

    // Edge cases: QRect(10,10,40,30) ends at pixel (49,39), so (50,39) misses; (102,42) and
    // (178,98) lie inside pad's box but outside its ellipse; (5,100) is bare picture.
    void hitTest_data()
    {
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QString>("expected");
        QTest::newRow("rectangle corner") << QPoint(10, 10) << "button1";
        QTest::newRow("rectangle last pixel") << QPoint(49, 39) << "button1";
        QTest::newRow("just outside rectangle") << QPoint(50, 39) << "";
        QTest::newRow("ellipse centre") << QPoint(140, 70) << "pad";
        QTest::newRow("ellipse left end") << QPoint(101, 70) << "pad";
        QTest::newRow("ellipse bounding corner") << QPoint(102, 42) << "";
        QTest::newRow("ellipse bottom right corner") << QPoint(178, 98) << "";
        QTest::newRow("empty picture") << QPoint(5, 100) << "";
    }
    // A miss gives a null hot spot, compared as an empty name.
    void hitTest()
    {
        QFETCH(QPoint, pos);
        QFETCH(QString, expected);
        auto Image = MakeImage();
        const THotSpot* HotSpot = Image->HotSpotAt(pos);
        QCOMPARE(HotSpot ? HotSpot->Name() : QString(), expected);
    }

    // Press only sets Down; release over the same spot clears Down, toggles Selected and emits
    // HotSpotClick once with the hot spot as first argument; a second click unselects and emits
    // again.
    void clickTogglesSelection()
    {
        auto Image = MakeImage();
        Image->show();
        // The widget must be exposed before mouse events reach it.
        QVERIFY(QTest::qWaitForWindowExposed(Image.get()));
        QSignalSpy Clicks(Image.get(), &THotSpotImage::HotSpotClick);
        THotSpot* Button = Image->FindHotSpot("button1");

        QTest::mousePress(Image.get(), Qt::LeftButton, {}, Centre(Button));
        QVERIFY(Button->Down());
        QVERIFY(!Button->Selected());
        QTest::mouseRelease(Image.get(), Qt::LeftButton, {}, Centre(Button));
        QVERIFY(!Button->Down());
        QVERIFY(Button->Selected());
        QCOMPARE(Clicks.count(), 1);
        QCOMPARE(Clicks.at(0).at(0).value<THotSpot*>(), Button);

        QTest::mouseClick(Image.get(), Qt::LeftButton, {}, Centre(Button));
        QVERIFY(!Button->Selected());
        QCOMPARE(Clicks.count(), 2);
    }

    // Press on button1 and release on led1: Down is cleared, nothing is selected and no click is
    // reported; a click on bare picture reports nothing either.
    void releaseElsewhereIsNoClick()
    {
        auto Image = MakeImage();
        QSignalSpy Clicks(Image.get(), &THotSpotImage::HotSpotClick);
        THotSpot* Button = Image->FindHotSpot("button1");
        QTest::mousePress(Image.get(), Qt::LeftButton, {}, Centre(Button));
        QTest::mouseRelease(Image.get(), Qt::LeftButton, {}, Centre(Image->FindHotSpot("led1")));
        QVERIFY(!Button->Down());
        QVERIFY(!Button->Selected());
        QCOMPARE(Clicks.count(), 0);

        QTest::mouseClick(Image.get(), Qt::LeftButton, {}, QPoint(5, 100));
        QCOMPARE(Clicks.count(), 0);
    }

    // By default selecting one hot spot unselects the others, whether through ClickHotSpot or
    // SetSelected; after SetExclusiveSelection(false) several stay selected.
    void selectionIsExclusive()
    {
        auto Image = MakeImage();
        THotSpot* Button = Image->FindHotSpot("button1");
        THotSpot* Led = Image->FindHotSpot("led1");
        Image->ClickHotSpot(Button);
        Image->ClickHotSpot(Led);
        QVERIFY(!Button->Selected());
        QVERIFY(Led->Selected());
        Button->SetSelected(true);
        QVERIFY(!Led->Selected());

        Image->SetExclusiveSelection(false);
        Led->SetSelected(true);
        QVERIFY(Button->Selected());
        QVERIFY(Led->Selected());
    }

    // QTRY waits because hover updates arrive through the event loop; the pointing hand shows only
    // over a hot spot, and SetHandCursor(false) keeps hover tracking but leaves the arrow.
    void hoverAndCursor()
    {
        auto Image = MakeImage();
        Image->show();
        QVERIFY(QTest::qWaitForWindowExposed(Image.get()));
        THotSpot* Led = Image->FindHotSpot("led1");

        Hover(Image.get(), Centre(Led));
        QTRY_COMPARE(Image->HoverHotSpot(), Led);
        QVERIFY(Led->Hovered());
        QCOMPARE(Image->cursor().shape(), Qt::PointingHandCursor);

        Hover(Image.get(), QPoint(5, 100));
        QTRY_VERIFY(!Image->HoverHotSpot());
        QCOMPARE(Image->cursor().shape(), Qt::ArrowCursor);

        Image->SetHandCursor(false);
        Hover(Image.get(), Centre(Led));
        QTRY_COMPARE(Image->HoverHotSpot(), Led);
        QCOMPARE(Image->cursor().shape(), Qt::ArrowCursor);
    }

    // Disabling clears hover and cursor at once, checked without QTRY, and both a click and Space
    // are ignored; after re-enabling, the same click is reported.
    void disabledIgnoresMouseAndKeys()
    {
        auto Image = MakeImage();
        Image->show();
        QVERIFY(QTest::qWaitForWindowExposed(Image.get()));
        THotSpot* Led = Image->FindHotSpot("led1");
        Hover(Image.get(), Centre(Led));
        QTRY_COMPARE(Image->HoverHotSpot(), Led);

        QSignalSpy Clicks(Image.get(), &THotSpotImage::HotSpotClick);
        Image->setEnabled(false);
        QVERIFY(!Image->HoverHotSpot());
        QCOMPARE(Image->cursor().shape(), Qt::ArrowCursor);
        QTest::mouseClick(Image.get(), Qt::LeftButton, {}, Centre(Led));
        QTest::keyClick(Image.get(), Qt::Key_Space);
        QCOMPARE(Clicks.count(), 0);
        QVERIFY(!Led->Selected());

        Image->setEnabled(true);
        QTest::mouseClick(Image.get(), Qt::LeftButton, {}, Centre(Led));
        QCOMPARE(Clicks.count(), 1);
    }

    // The tool tip event is sent directly; the hint's CR LF must appear as a single LF.
    void toolTipShowsHintWithLineBreaks()
    {
        auto Image = MakeImage();
        Image->show();
        QVERIFY(QTest::qWaitForWindowExposed(Image.get()));
        const QPoint Pos = Centre(Image->FindHotSpot("button1"));
        QHelpEvent Help(QEvent::ToolTip, Pos, Image->mapToGlobal(Pos));
        QApplication::sendEvent(Image.get(), &Help);
        QTRY_COMPARE(QToolTip::text(), QString("First\nsecond line"));

        // A hot spot without a hint shows no tool tip.
        QToolTip::hideText();
        const QPoint PadPos = Centre(Image->FindHotSpot("pad"));
        QHelpEvent NoHint(QEvent::ToolTip, PadPos, Image->mapToGlobal(PadPos));
        QApplication::sendEvent(Image.get(), &NoHint);
        // Passes if no text is shown or no tip is visible; either means the empty hint produced no
        // tip.
        QTRY_VERIFY(QToolTip::text().isEmpty() || !QToolTip::isVisible());
    }

    // Highlights are see-through: the picture's blue stays in the mix.
    void highlightsAreTranslucent_data()
    {
        // Red inside button1 is expected only when it is selected and highlight colours are on.
        QTest::addColumn<bool>("showHighlights");
        QTest::addColumn<bool>("select");
        QTest::addColumn<bool>("expectRed");
        QTest::newRow("unselected") << true << false << false;
        QTest::newRow("selected") << true << true << true;
        QTest::newRow("selected, no highlight colours") << false << true << false;
    }
    // Grabs the widget off-screen; outside any hot spot the pixel is pure blue, inside the blue
    // must stay above 60, and red above 60 marks a highlight.
    void highlightsAreTranslucent()
    {
        QFETCH(bool, showHighlights);
        QFETCH(bool, select);
        QFETCH(bool, expectRed);
        auto Image = MakeImage();
        // Sized to the picture so the scale is 1 and Centre gives widget positions.
        Image->resize(Image->PictureSize());
        Image->SetShowHighlights(showHighlights);
        THotSpot* Button = Image->FindHotSpot("button1");
        Button->SetSelected(select);
        const QImage Shot = Image->grab().toImage();
        // The grabbed image is in device pixels: at a ratio of 2 the centre (29, 24) reads pixel
        // (58, 48).
        const QColor Inside = Shot.pixelColor(Centre(Button) * Shot.devicePixelRatio());
        const QColor Outside = Shot.pixelColor(QPoint(5, 100) * Shot.devicePixelRatio());
        QCOMPARE(Outside, QColor(0, 0, 255));
        QVERIFY2(Inside.blue() > 60, "the picture must show through the highlight");
        QCOMPARE(Inside.red() > 60, expectRed);
    }

    // With hot spots the widget takes StrongFocus; tab focus starts at the first hot spot, Tab and
    // Backtab step through them, Left from the first wraps to pad, and Space and Return click the
    // focused one.
    void keyboardWalksAndToggles()
    {
        auto Image = MakeImage();
        Image->show();
        QVERIFY(QTest::qWaitForWindowExposed(Image.get()));
        QSignalSpy Clicks(Image.get(), &THotSpotImage::HotSpotClick);
        QCOMPARE(Image->focusPolicy(), Qt::StrongFocus);

        Image->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(Image->hasFocus());
        QCOMPARE(Image->FocusHotSpot(), Image->FindHotSpot("button1"));
        QTest::keyClick(Image.get(), Qt::Key_Tab);
        QCOMPARE(Image->FocusHotSpot(), Image->FindHotSpot("led1"));
        QTest::keyClick(Image.get(), Qt::Key_Space);
        QCOMPARE(Clicks.count(), 1);
        QVERIFY(Image->FindHotSpot("led1")->Selected());
        QTest::keyClick(Image.get(), Qt::Key_Backtab);
        QCOMPARE(Image->FocusHotSpot(), Image->FindHotSpot("button1"));
        QTest::keyClick(Image.get(), Qt::Key_Left);
        QCOMPARE(Image->FocusHotSpot(), Image->FindHotSpot("pad"));
        QTest::keyClick(Image.get(), Qt::Key_Return);
        QVERIFY(Image->FindHotSpot("pad")->Selected());
        QVERIFY(!Image->FindHotSpot("led1")->Selected());
        QCOMPARE(Clicks.count(), 2);
    }

    // Scale is set by the tighter side: 300 by 60 gives 60 / 120 = 0.5, a 100 wide picture centred
    // at x (300 - 100) / 2 = 100; 400 by 300 gives min(2, 2.5) = 2.
    void scaledPictureScalesItsHotSpots_data()
    {
        QTest::addColumn<QSize>("Size");
        QTest::addColumn<qreal>("Scale");
        QTest::addColumn<QPointF>("Origin");
        QTest::newRow("half size") << QSize(100, 60) << 0.5 << QPointF(0, 0);
        // Wider than the picture's proportions: centred, scaled by height.
        QTest::newRow("wide and low") << QSize(300, 60) << 0.5 << QPointF(100, 0);
        QTest::newRow("twice the size") << QSize(400, 300) << 2.0 << QPointF(0, 0);
    }
    void scaledPictureScalesItsHotSpots()
    {
        QFETCH(QSize, Size);
        QFETCH(qreal, Scale);
        QFETCH(QPointF, Origin);
        auto Image = MakeImage();
        Image->resize(Size);
        Image->show();
        QVERIFY(QTest::qWaitForWindowExposed(Image.get()));
        QCOMPARE(Image->Scale(), Scale);
        QCOMPARE(Image->PictureRect().topLeft(), Origin);
        THotSpot* Led = Image->FindHotSpot("led1");
        // FromPicture maps picture to widget coordinates: at half size with origin (100, 0),
        // led1's corner (60, 10) lands at (130, 5).
        const QRect OnScreen = Image->FromPicture(Led->Rect());
        QCOMPARE(OnScreen.topLeft(), (Origin + QPointF(Led->Rect().topLeft()) * Scale).toPoint());
        QSignalSpy Clicks(Image.get(), &THotSpotImage::HotSpotClick);
        QTest::mouseClick(Image.get(), Qt::LeftButton, {}, OnScreen.center());
        QVERIFY(Led->Selected());
        // Where the unscaled picture had the button, the scaled one has not.
        if (Scale < 1) {
            // At scale 1, (45, 35) lies inside button1; at half size button1 ends near (25, 20),
            // so this click hits nothing.
            QTest::mouseClick(Image.get(), Qt::LeftButton, {}, Origin.toPoint() + QPoint(45, 35));
            QVERIFY(!Image->FindHotSpot("button1")->Selected());
        }
        // Only the led1 click is reported; the miss adds none.
        QCOMPARE(Clicks.count(), 1);
    }

    // ClearSelection resets both Selected and Down and emits no HotSpotClick.
    void clearSelectionUnselectsEverything()
    {
        auto Image = MakeImage();
        Image->FindHotSpot("led1")->SetSelected(true);
        Image->FindHotSpot("button1")->SetDown(true);
        QSignalSpy Clicks(Image.get(), &THotSpotImage::HotSpotClick);
        Image->ClearSelection();
        QVERIFY(!Image->FindHotSpot("led1")->Selected());
        QVERIFY(!Image->FindHotSpot("button1")->Down());
        // Nothing was clicked: no report.
        QCOMPARE(Clicks.count(), 0);
    }

    // Without hot spots the widget takes no focus and lookups return null; the minimum size is a
    // third of the picture, rounded up: 200 / 3 gives 67, 120 / 3 gives 40.
    void pictureWithoutHotSpotsTakesNoFocus()
    {
        THotSpotImage Image;
        Image.SetPicture(FPicture, QSize(200, 120));
        QCOMPARE(Image.focusPolicy(), Qt::NoFocus);
        // It likes its full size and shrinks to a third of it, no further.
        QCOMPARE(Image.sizeHint(), QSize(200, 120));
        QCOMPARE(Image.minimumSizeHint(), QSize(67, 40));
        QVERIFY(!Image.HotSpot(0));
        QVERIFY(!Image.FindHotSpot("button1"));
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(HotSpotImageTest)
#include "HotSpotImageTest.moc"
