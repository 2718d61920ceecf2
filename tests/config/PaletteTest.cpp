// Text stays readable whatever colours the desktop gives: the selected row of
// the action list (in an active and an inactive window), the help panel and
// the voice-command editor keep a contrast of at least 4.5:1 between text
// and background under light and dark palettes, also when the palette
// changes while they are open. Measured where it matters, on the pixels the
// widgets draw.
#include <QApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

#include "EditorTestSupport.h"
#include "editor/fCommandEditor.h"
#include "editor/fmcActionEditor.h"
#include "editor/fmcActionFrame.h"
#include "editor/umcCommandStyler.h"
#include "help/fmcHelp.h"
#include "shell/umcColors.h"

using edtest::TFakeProduct;
using edtest::TTableBuilder;
using tvxcom::ComPtr;

namespace {

// The contrast between the text and its background in Area of Image: the
// background is the commonest colour there, the text the colour that stands
// out most from it.
double RenderedContrast(const QImage& Image, const QRect& Area)
{
    QHash<QRgb, int> Counts;
    const QRect R = Area.intersected(Image.rect());
    for (int Y = R.top(); Y <= R.bottom(); ++Y)
        for (int X = R.left(); X <= R.right(); ++X)
            ++Counts[Image.pixel(X, Y)];
    QRgb Background = 0;
    int Most = -1;
    for (auto It = Counts.cbegin(); It != Counts.cend(); ++It)
        if (It.value() > Most) {
            Most = It.value();
            Background = It.key();
        }
    double Best = 1.0;
    for (auto It = Counts.cbegin(); It != Counts.cend(); ++It)
        Best = qMax(Best, ContrastRatio(QColor::fromRgb(It.key()), QColor::fromRgb(Background)));
    return Best;
}

QPalette FusionPalette()
{
    std::unique_ptr<QStyle> Fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return Fusion->standardPalette();
}

QPalette PaletteNamed(const QString& Name)
{
    if (Name == QLatin1String("light")) return LightDesktopPalette();
    if (Name == QLatin1String("dark")) return DarkDesktopPalette();
    return FusionPalette();
}

} // namespace

class PaletteTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        edtest::RegisterKit();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }
    void cleanup() { QApplication::setPalette(FusionPalette()); }

    void readable_data()
    {
        QTest::addColumn<QString>("Opened");
        QTest::addColumn<QString>("Shown");
        QTest::newRow("light desktop") << "light" << "light";
        QTest::newRow("dark desktop") << "dark" << "dark";
        QTest::newRow("the style's own palette") << "fusion" << "fusion";
        QTest::newRow("light, then switched to dark") << "light" << "dark";
        QTest::newRow("dark, then switched to light") << "dark" << "light";
    }

    void readable()
    {
        QFETCH(QString, Opened);
        QFETCH(QString, Shown);
        QApplication::setPalette(PaletteNamed(Opened));

        // The action editor with a row selected, its page's help below.
        ComPtr<TFakeProduct> Device = TFakeProduct::Make(0x7203);
        Device->SetTable(TTableBuilder()
                             .Add(ot_Button, 0, et_Press, at_Keyboard, {0, 1, 0x16})
                             .Add(ot_Button, 0, et_Release, at_Keyboard, {0, 1, 0x17})
                             .Bytes());
        TfmActionEditor Editor;
        Editor.resize(600, 700);
        Editor.SetProduct(Device.get());
        Editor.ShowActions(ot_Button, 0, QStringLiteral("Button 1"));
        Editor.lvActions->setCurrentItem(Editor.lvActions->topLevelItem(0));
        Editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Editor));

        // The voice-command editor with every highlighted kind of text.
        TfmCommandEditor Commands;
        Commands.btAddCommand->click();
        Commands.mmCommandText->setPlainText(QStringLiteral("say 'hello' 12 0x1F (x) # greet"));
        Commands.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Commands));

        QApplication::setPalette(PaletteNamed(Shown));
        edtest::RunIdle();

        // The selected row, in an active window and in an inactive one.
        for (bool Active : {true, false}) {
            QWidget* Front = Active ? static_cast<QWidget*>(&Editor) : &Commands;
            QApplication::setActiveWindow(Front);
            QVERIFY(QTest::qWaitForWindowActive(Front));
            edtest::RunIdle();
            QTreeWidget* List = Editor.lvActions;
            const QImage Rows = List->viewport()->grab().toImage();
            const QRect Cell = List->visualItemRect(List->topLevelItem(0)).adjusted(2, 1, -2, -2);
            const QRect Text(Cell.left(), Cell.top(), List->columnWidth(0) - 4, Cell.height());
            const double Ratio = RenderedContrast(Rows, Text);
            QVERIFY2(Ratio >= 4.5, qPrintable(QStringLiteral("selected row, %1 window: %2:1")
                                                  .arg(Active ? "active" : "inactive")
                                                  .arg(Ratio, 0, 'f', 2)));
        }

        // The help panel below the keyboard page.
        TfmHelp* Help = Editor.ActionFrame()->findChild<TfmHelp*>();
        QVERIFY(Help && Help->isVisible());
        const QRect Label(Help->lbHelp->mapTo(Help, QPoint(0, 0)), Help->lbHelp->size());
        const double HelpRatio = RenderedContrast(Help->grab().toImage(), Label);
        QVERIFY2(HelpRatio >= 4.5, qPrintable(QStringLiteral("help panel: %1:1").arg(HelpRatio, 0, 'f', 2)));
        // No white island: the panel is the colour of the palette's fields.
        QCOMPARE(Help->palette().color(QPalette::Window), Editor.palette().color(QPalette::Base));

        // Each kind of highlighted text on the editor's own background, and
        // none with a background of its own.
        const QColor Paper = Commands.mmCommandText->palette().color(QPalette::Base);
        const TCommandTextStyler* Styler = Commands.CommandTextStyler;
        const std::pair<const char*, QTextCharFormat> Formats[] = {{"comment", Styler->CommentFormat},
                                                                    {"number", Styler->NumberFormat},
                                                                    {"quote", Styler->QuoteFormat},
                                                                    {"symbol", Styler->SymbolFormat}};
        for (const auto& [Kind, Format] : Formats) {
            const double Ratio = ContrastRatio(Format.foreground().color(), Paper);
            QVERIFY2(Ratio >= 4.5, qPrintable(QStringLiteral("%1: %2:1").arg(QLatin1String(Kind)).arg(Ratio)));
            QVERIFY2(!Format.hasProperty(QTextFormat::BackgroundBrush), Kind);
        }
        const QImage Text = Commands.mmCommandText->viewport()->grab().toImage();
        const QRect FirstLine(0, 0, Text.width(), Commands.mmCommandText->fontMetrics().height() + 4);
        const double TextRatio = RenderedContrast(Text, FirstLine);
        QVERIFY2(TextRatio >= 4.5, qPrintable(QStringLiteral("command text: %1:1").arg(TextRatio)));
        Commands.hide();
    }
};

QTEST_MAIN(PaletteTest)
#include "PaletteTest.moc"
