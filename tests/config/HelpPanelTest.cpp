// The help panel: sections of "help.dat", the built-in texts, the red
// fallback, the markup translation, and plugging the panel into a page.
#include <QGraphicsDropShadowEffect>
#include <QGroupBox>
#include <QLabel>
#include <QTest>

#include "common/TestEnv.h"
#include "help/fmcHelp.h"
#include "shell/umcHtmlText.h"
#include "shell/umcShell.h"

namespace {

// Marker compared against the File column in helpText: rows holding it write no help.dat, so the
// lookup has no file and must fall back to the built-in texts or the red sentence.
const char* const NoFile = "\x01";

} // namespace

// Each test runs with the program folder pointed at the temporary directory in Folder, so only a
// help.dat written by that same test can be found.
class HelpPanelTest : public QObject {
    Q_OBJECT

private slots:
    // Every test starts with the temporary folder as program folder; shippedFileHasEveryPage
    // overrides this for its own rows.
    void init() { SetProgramFolder(QString::fromStdString(Folder.path().string())); }
    // Resetting the folder and deleting help.dat keeps one test's sections from leaking into the
    // next; the NoFile rows depend on help.dat being absent.
    void cleanup()
    {
        SetProgramFolder(QString());
        std::filesystem::remove(Folder / "help.dat");
    }

    // Each row gives the raw file bytes, the page name asked for and the whole expected result,
    // which is always wrapped in SHAD tags and ends with a BR before the closing tag.
    void helpText_data()
    {
        QTest::addColumn<QByteArray>("File");
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QString>("Expected");

        // Shared sample: the fmActionLed header is followed directly by another header, giving an
        // empty section, and the fmActionMouse header carries two trailing spaces.
        const QByteArray Sections = "[fmActionEditor]\r\nFirst\r\n[fmActionKeyboard]\r\nKeys <B>here</B>\r\n"
                                    "second line\r\n[fmActionLed]\r\n[fmActionMouse]  \r\nSpaced\r\n";
        QTest::newRow("section replaces the built-in text")
            << Sections << "fmActionKeyboard"
            << "<SHAD>Keys <B>here</B>\r\nsecond line\r\n<BR></SHAD>";
        QTest::newRow("header found in any letter case")
            << QByteArray("[FMACTIONKEYBOARD]\r\nUpper\r\n") << "fmActionKeyboard"
            << "<SHAD>Upper\r\n<BR></SHAD>";
        QTest::newRow("text ends before the next line starting with [") << Sections << "fmActionEditor"
                                                                        << "<SHAD>First\r\n<BR></SHAD>";
        QTest::newRow("empty section is found, not the built-in") << Sections << "fmActionLed"
                                                                  << "<SHAD><BR></SHAD>";
        QTest::newRow("header with trailing spaces is not a header")
            << Sections << "fmActionMouse"
            << "<SHAD>Mouse Action Help...<BR></SHAD>";
        // Bare LF line ends and no final break: the expected text shows each returned line ends in
        // CR LF, the last one included.
        QTest::newRow("text up to the end of a file without a last line break")
            << QByteArray("[fmActionVolume]\nunix\nlines") << "fmActionVolume"
            << "<SHAD>unix\r\nlines\r\n<BR></SHAD>";
        QTest::newRow("first of two sections wins")
            << QByteArray("[fmActionLed]\nOne\n[fmActionLed]\nTwo\n") << "fmActionLed"
            << "<SHAD>One\r\n<BR></SHAD>";
        // This row and the next hold the same word in two encodings and must both give the same
        // result.
        QTest::newRow("UTF-8 text") << QByteArray("\xEF\xBB\xBF[fmActionString]\r\nZ\xC3\xBCrich\r\n")
                                    << "fmActionString"
                                    << QString::fromUtf8("<SHAD>Z\xC3\xBCrich\r\n<BR></SHAD>");
        QTest::newRow("Windows code page text")
            << QByteArray("[fmActionString]\r\nZ\xFCrich\r\n") << "fmActionString"
            << QString::fromUtf8("<SHAD>Z\xC3\xBCrich\r\n<BR></SHAD>");

        QTest::newRow("no file: built-in text")
            << QByteArray(NoFile) << "fmActionKeyboard"
            << "<SHAD>Keyboard action is designed to capture and produce a single key stroke along with its "
               "modifiers...<BR></SHAD>";
        QTest::newRow("built-in names in any letter case")
            << QByteArray(NoFile) << "FMACTIONJOYSTICK"
            << "<SHAD>Joystick action is used to send message to a third party host application (such as "
               "EMR)...<BR></SHAD>";
        QTest::newRow("built-in macro text") << QByteArray(NoFile) << "fmActionMacro"
                                             << "<SHAD>Voice Command action send pre-recorded voice command "
                                                "to Dragon NaturallySpeaking as if it "
                                                "was dictated into a live microphone...<BR></SHAD>";
        // A page with neither a file section nor a built-in text gets the red sentence, quoting
        // the name exactly as passed.
        QTest::newRow("unknown page: red sentence with its name")
            << QByteArray(NoFile) << "fmProductDetails"
            << "<SHAD><FONT color=\"#FF0000\">Could not retrieve help text for \"fmProductDetails\".</FONT>"
               "<BR></SHAD>";
        // A help.dat that exists but lacks the section still ends in the red sentence, not an
        // empty text.
        QTest::newRow("file without the section: red sentence")
            << Sections << "fmActionNone"
            << "<SHAD><FONT color=\"#FF0000\">Could not retrieve help text for "
               "\"fmActionNone\".</FONT><BR></SHAD>";
    }
    // The file is written only when the row's bytes differ from NoFile; the comparison covers the
    // complete returned string, wrapping included.
    void helpText()
    {
        QFETCH(QByteArray, File);
        QFETCH(QString, Name);
        QFETCH(QString, Expected);
        if (File != NoFile) tvxtest::WriteFile(Folder / "help.dat", File.toStdString());
        QCOMPARE(TfmHelp::GetHelpText(Name), Expected);
    }

    // GetHelpTextFromFile returns whether the section exists; an empty but present section returns
    // true and overwrites Text with an empty string.
    void fromFileReportsWhetherASectionExists()
    {
        QString Text = "untouched";
        QVERIFY(!TfmHelp::GetHelpTextFromFile("fmActionLed", Text));
        tvxtest::WriteFile(Folder / "help.dat", "[fmActionLed]\r\n");
        QVERIFY(TfmHelp::GetHelpTextFromFile("fmActionLed", Text));
        QCOMPARE(Text, QString());
        QVERIFY(!TfmHelp::GetHelpTextFromFile("fmActionMouse", Text));
    }

    // Page names the shipped help file must cover, one row each.
    void shippedFileHasEveryPage_data()
    {
        QTest::addColumn<QString>("Name");
        for (const char* Page :
             {"fmActionEditor", "fmActionKeyboard", "fmActionLed", "fmActionMouse", "fmActionNone",
              "fmActionString", "fmActionMacro", "fmActionJoystick", "fmActionVolume", "fmActionWildCard",
              "fmActionDSP", "fmProductDetails", "fmProductProps"})
            QTest::newRow(Page) << QString(Page);
    }
    void shippedFileHasEveryPage()
    {
        QFETCH(QString, Name);
        // Reads the real help folder under the directory named by TARNVOX_SOURCE_DIR instead of
        // the temporary one; cleanup resets the folder afterwards.
        SetProgramFolder(qEnvironmentVariable("TARNVOX_SOURCE_DIR") + "/src/config/help");
        QString Text;
        QVERIFY(TfmHelp::GetHelpTextFromFile(Name, Text));
        // Each shipped section must hold more than blank lines and end in CR LF, matching what the
        // lookup returns for file sections.
        QVERIFY(!Text.trimmed().isEmpty());
        QVERIFY(Text.endsWith("\r\n"));
    }

    // Pairs for HtmlToRichText: SHAD tags are dropped, tags are lower-cased, FONT becomes a span
    // with CSS, named colours map to hex, an unknown colour leaves an empty style, links pass
    // unchanged and a lone angle bracket is escaped.
    void markup_data()
    {
        QTest::addColumn<QString>("Html");
        QTest::addColumn<QString>("Rich");
        QTest::newRow("shadow and line break") << "<SHAD>Text<BR></SHAD>"
                                               << "Text<br>";
        QTest::newRow("red fallback") << "<FONT color=\"#FF0000\">Could not</FONT>"
                                      << "<span style=\"color:#ff0000\">Could not</span>";
        QTest::newRow("named colour, face and size") << "<font color=clNavy face='Arial' size=12>x</font>"
                                                     << "<span style=\"color:#000080;font-family:'Arial';"
                                                        "font-size:12pt\">x</span>";
        QTest::newRow("background colour") << "<FONT bgcolor=\"clYellow\">x</FONT>"
                                           << "<span style=\"background-color:#ffff00\">x</span>";
        QTest::newRow("unknown colour dropped") << "<FONT color=\"nocolour\">x</FONT>"
                                                << "<span style=\"\">x</span>";
        QTest::newRow("styles") << "<B>b</B><I>i</I><U>u</U><S>s</S>"
                                << "<b>b</b><i>i</i><u>u</u><s>s</s>";
        QTest::newRow("self-closed break") << "a<BR/>b"
                                           << "a<br>b";
        QTest::newRow("links pass") << "<A href=\"https://x\">x</A>"
                                    << "<A href=\"https://x\">x</A>";
        QTest::newRow("lone angle bracket is text") << "a < b"
                                                    << "a &lt; b";
    }
    void markup()
    {
        QFETCH(QString, Html);
        QFETCH(QString, Rich);
        QCOMPARE(HtmlToRichText(Html), Rich);
    }

    // PlugIn with a page must parent the panel to it, record it as owner, title the group box from
    // the window title plus " Help", show the converted text with a drop shadow instead of SHAD,
    // and fill the page.
    void plugInShowsThePagesHelp()
    {
        tvxtest::WriteFile(Folder / "help.dat", "[fmActionKeyboard]\r\nPress a <B>key</B>.\r\n");
        QWidget Page;
        Page.setObjectName("fmActionKeyboard");
        Page.setWindowTitle("Keyboard Action");
        Page.resize(320, 260);
        TfmHelp* Help = TfmHelp::PlugIn(&Page, alClient);
        Page.show();

        QCOMPARE(Help->parentWidget(), &Page);
        QCOMPARE(Help->OwnerForm(), &Page);
        QVERIFY(Help->isVisible());
        QCOMPARE(Help->gbHelp->title(), QString("Keyboard Action Help"));
        QCOMPARE(Help->lbHelp->textFormat(), Qt::RichText);
        QVERIFY(Help->lbHelp->text().contains("Press a <b>key</b>."));
        QVERIFY(!Help->lbHelp->text().contains("SHAD"));
        auto* Shadow = qobject_cast<QGraphicsDropShadowEffect*>(Help->lbHelp->graphicsEffect());
        QVERIFY(Shadow);
        QCOMPARE(Shadow->offset(), QPointF(1, 1));
        QCOMPARE(Shadow->color(), QColor(0xC0, 0xC0, 0xC0));
        QCOMPARE(Help->lbHelp->font().pixelSize(), 13);
        // The picture label is found by its object name, not through a member.
        QCOMPARE(Help->findChild<QLabel*>("imgHelp")->size(), QSize(136, 127));
        QCOMPARE(Help->palette().color(QPalette::Window), QColor(Qt::white));
        // It fills the page.
        QTRY_COMPARE(Help->geometry(), Page.rect());
    }

    // A panel with no page: clearing the owner must leave the group box title as it was and the
    // help label empty.
    void noOwnerDoesNothingElse()
    {
        TfmHelp Help;
        const QString Before = Help.gbHelp->title();
        Help.SetOwnerForm(nullptr);
        QVERIFY(!Help.OwnerForm());
        QCOMPARE(Help.gbHelp->title(), Before);
        QVERIFY(Help.lbHelp->text().isEmpty());
    }

private:
    // Temporary directory used as program folder; its path() is joined with / to build help.dat
    // paths.
    tvxtest::TempDir Folder;
};

// The moc include is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(HelpPanelTest)
#include "HelpPanelTest.moc"
