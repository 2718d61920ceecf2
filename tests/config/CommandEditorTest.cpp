// The voice-command editor: its grid and details over the database file,
// adding with the name cell open, deleting, saving and discarding, closing
// with unsaved changes, the type list, the highlighting of command texts and
// the hook through which the tray opens it.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>

#include <filesystem>

#include "actions/uCommandDB.h"
#include "editor/fCommandEditor.h"
#include "shell/umcColors.h"
#include "shell/umcCommandEditorHook.h"
#include "editor/umcCommandStyler.h"
#include "shell/umcMessages.h"

namespace {

// Builds a database holding one command per name, each with the description "About <name>" and a
// two-line command text joined by CR LF, and saves it to the database file. A freshly created
// editor then loads exactly these commands.
void WriteDatabase(std::initializer_list<const char*> Names)
{
    TCommandDB Database;
    for (const char* Name : Names) {
        TDeviceCommand* Command = Database.Commands().Add();
        Command->CommandName = Name;
        Command->Description = std::string("About ") + Name;
        // The CR LF pair is what the editor turns into a plain line break in its text box. For
        // example, "first line\r\nsecond line" shows as "first line\nsecond line".
        Command->CommandText = "first line\r\nsecond line";
    }
    Database.SaveToDisk();
}

// Reads the database file through its own TCommandDB, apart from the editor's copy, so a test can
// tell saved changes from ones that are still only in memory.
TDeviceCommands OnDisk()
{
    TCommandDB Database;
    Database.LoadFromDisk();
    return Database.Commands();
}

// The format the highlighter gave the character at Position of the first line.
QTextCharFormat FormatAt(QTextDocument& Document, int Position)
{
    // Only the first block is searched, so Position counts from the start of the first line. Every
    // highlighting row is a single line, so this covers the whole text.
    const QTextBlock Block = Document.firstBlock();
    for (const QTextLayout::FormatRange& Range : Block.layout()->formats())
        if (Position >= Range.start && Position < Range.start + Range.length) return Range.format;
    // A character outside every format range gets a default format, with neither a foreground nor
    // a background property. The "plain" rows rely on that.
    return {};
}

} // namespace

class CommandEditorTest : public QObject {
    Q_OBJECT

    TfmCommandEditor& Fresh()
    {
        // Destroying first makes fmCommandEditor() build a new window, which loads whatever the
        // database file holds right now instead of reusing a window from an earlier test.
        DestroyCommandEditor();
        return *fmCommandEditor();
    }

private slots:
    // Runs before every test. It drops any editor window and deletes the database file, so each
    // test starts from an empty database unless it writes one with WriteDatabase.
    void init()
    {
        DestroyCommandEditor();
        std::filesystem::remove(TCommandDB::GetCommandDBFileName());
    }
    void cleanupTestCase() { DestroyCommandEditor(); }

    // An empty database still shows one grid row. The grid, every detail field and both save and
    // discard are disabled, and there is no current command.
    void emptyDatabaseShowsOneDisabledRow()
    {
        TfmCommandEditor& E = Fresh();
        QCOMPARE(E.windowTitle(), QStringLiteral("Command Database"));
        QCOMPARE(E.grCommandNames->rowCount(), 1);
        QVERIFY(!E.grCommandNames->isEnabled());
        QVERIFY(!E.CurCommand());
        QVERIFY(!E.btDeleteCommand->isEnabled());
        for (QWidget* W : std::initializer_list<QWidget*>{E.mmDescription, E.mmCommandText, E.edCommandWindow,
                                                          E.cbCommandType, E.edCommandID})
            QVERIFY(!W->isEnabled());
        QVERIFY(!E.btSaveChanges->isEnabled());
        QVERIFY(!E.btDiscardChanges->isEnabled());
        // The combo index stands for the command type. Four entries run from "Heardword" at 0 to
        // "String" at 3, and index 2 is ctScript in the later tests.
        QCOMPARE(E.cbCommandType->count(), 4);
        QCOMPARE(E.cbCommandType->itemText(0), QStringLiteral("Heardword"));
        QCOMPARE(E.cbCommandType->itemText(3), QStringLiteral("String"));
    }

    void firstAddGivesIdentifierOneWithTheNameCellOpen()
    {
        TfmCommandEditor& E = Fresh();
        // The window is shown and made active so the name cell's editor can take keyboard focus,
        // which the key clicks below depend on.
        E.show();
        QVERIFY(QTest::qWaitForWindowActive(&E));
        E.btAddCommand->click();
        QCOMPARE(E.CommandDB().Commands().Count(), 1);
        // On an empty database the first new command gets identifier 1, and its row 0 becomes
        // current.
        QCOMPARE(E.CurCommand()->CommandID, 1);
        QCOMPARE(E.grCommandNames->currentRow(), 0);
        QVERIFY(E.grCommandNames->isEnabled());
        QVERIFY(E.grCommandNames->Editing());
        QCOMPARE(E.edCommandID->text(), QStringLiteral("1"));
        QVERIFY(!E.edCommandID->isEnabled()); // assigned, never typed
        QVERIFY(E.mmDescription->isEnabled());
        QVERIFY(E.btDeleteCommand->isEnabled());
        QVERIFY(E.CommandDB().Modified());
        QVERIFY(E.btSaveChanges->isEnabled());
        // The name goes straight into the open cell.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Next window"));
        // Saving writes the file and clears Modified. Reading the file back confirms both the
        // typed name and identifier 1.
        E.btSaveChanges->click();
        QVERIFY(!E.CommandDB().Modified());
        QCOMPARE(OnDisk().Count(), 1);
        QCOMPARE(OnDisk().Items(0)->CommandName, std::string("Next window"));
        QCOMPARE(OnDisk().Items(0)->CommandID, 1);
        E.close();
    }

    void deletingTheLastRowMakesTheRowAboveCurrent()
    {
        WriteDatabase({"One", "Two", "Three"});
        TfmCommandEditor& E = Fresh();
        QCOMPARE(E.grCommandNames->rowCount(), 3);
        QCOMPARE(E.grCommandNames->item(2, 0)->text(), QStringLiteral("Three"));
        E.grCommandNames->setCurrentCell(2, 0);
        QCOMPARE(E.mmDescription->toPlainText(), QStringLiteral("About Three"));
        TMessageRecorder Messages;
        // Answering No cancels the deletion. The count stays at 3 and nothing is marked modified.
        Messages.SetNextAnswer(mrNo);
        E.btDeleteCommand->click();
        QCOMPARE(Messages.Texts(), QStringList{"Are you sure you want to delete the selected command?"});
        QCOMPARE(E.CommandDB().Commands().Count(), 3);
        QVERIFY(!E.CommandDB().Modified());

        // This time no answer is queued and the deletion goes ahead. Removing row 2 of 3, the last
        // row, moves the current row up to 1, which is "Two".
        E.btDeleteCommand->click();
        QCOMPARE(E.CommandDB().Commands().Count(), 2);
        QCOMPARE(E.grCommandNames->rowCount(), 2);
        QCOMPARE(E.grCommandNames->currentRow(), 1);
        QCOMPARE(E.CurCommand()->CommandName, std::string("Two"));
        QVERIFY(E.CommandDB().Modified());
        // Any other row keeps its position.
        E.grCommandNames->setCurrentCell(0, 0);
        E.btDeleteCommand->click();
        QCOMPARE(E.grCommandNames->currentRow(), 0);
        QCOMPARE(E.CurCommand()->CommandName, std::string("Two"));
        // Deleting the only command left returns the editor to the empty-database state: one
        // disabled row and cleared, disabled details.
        E.btDeleteCommand->click();
        QCOMPARE(E.grCommandNames->rowCount(), 1);
        QVERIFY(!E.grCommandNames->isEnabled());
        QVERIFY(!E.mmDescription->isEnabled());
        QVERIFY(E.mmDescription->toPlainText().isEmpty());
        // Deletions stay in memory until saved, so the file still holds three commands.
        QCOMPARE(OnDisk().Count(), 3); // nothing saved yet
    }

    void detailsGoIntoTheCurrentCommand()
    {
        WriteDatabase({"One", "Two"});
        TfmCommandEditor& E = Fresh();
        QCOMPARE(E.mmCommandText->toPlainText(), QStringLiteral("first line\nsecond line"));
        // Filling the fields while a command is shown must not mark the database modified.
        QVERIFY(!E.CommandDB().Modified()); // showing is no change
        E.grCommandNames->setCurrentCell(1, 0);
        // Each edit after selecting row 1 goes straight into command 1. Line breaks go back to CR
        // LF ("press\nhere" becomes "press\r\nhere"), combo index 2 becomes ctScript, and editing
        // the grid cell renames the command.
        E.mmCommandText->setPlainText(QStringLiteral("press\nhere"));
        E.edCommandWindow->setText(QStringLiteral("Notepad"));
        E.cbCommandType->setCurrentIndex(2);
        E.grCommandNames->item(1, 0)->setText(QStringLiteral("Renamed"));
        const TDeviceCommand* Two = E.CommandDB().Commands().Items(1);
        QCOMPARE(Two->CommandText, std::string("press\r\nhere"));
        QCOMPARE(Two->CommandWindow, std::string("Notepad"));
        QCOMPARE(Two->CommandType, int(ctScript));
        QCOMPARE(Two->CommandName, std::string("Renamed"));
        // Command 0, which is no longer current, keeps its text.
        QCOMPARE(E.CommandDB().Commands().Items(0)->CommandText, std::string("first line\r\nsecond line"));
        QVERIFY(E.CommandDB().Modified());
    }

    void closingWithNoKeepsTheChangesForTheNextOpening()
    {
        WriteDatabase({"One"});
        TfmCommandEditor& E = Fresh();
        ShowCommandEditor();
        QVERIFY(QTest::qWaitForWindowExposed(&E));
        E.mmDescription->setPlainText(QStringLiteral("changed"));
        TMessageRecorder Messages;

        // Cancel keeps the window open, and close() reports the refusal by returning false.
        Messages.SetNextAnswer(mrCancel);
        QVERIFY(!E.close());
        QVERIFY(E.isVisible());
        // No closes without saving, but the unsaved description stays in the editor's memory.
        Messages.SetNextAnswer(mrNo);
        QVERIFY(E.close());
        QVERIFY(!E.isVisible());
        QCOMPARE(Messages.Texts(), (QStringList{"Commands were modified. Do you want to save changes?",
                                                "Commands were modified. Do you want to save changes?"}));
        // The question offers Yes, No and Cancel, and each close attempt asks it once.
        QCOMPARE(Messages.Requests().front().Buttons, TMsgDlgButtons::mbYesNoCancel);

        ShowCommandEditor();
        QCOMPARE(fmCommandEditor(), &E); // the same window
        QVERIFY(E.isVisible());
        QCOMPARE(E.mmDescription->toPlainText(), QStringLiteral("changed"));
        // The test refreshes the button states itself before checking that saving is still
        // possible.
        E.UpdateActions();
        QVERIFY(E.btSaveChanges->isEnabled());
        // The file still holds the old description, because closing with No wrote nothing.
        QCOMPARE(OnDisk().Items(0)->Description, std::string("About One"));

        // Yes saves the change to the file before closing, which clears Modified.
        Messages.SetNextAnswer(mrYes);
        QVERIFY(E.close());
        QCOMPARE(OnDisk().Items(0)->Description, std::string("changed"));
        QVERIFY(!E.CommandDB().Modified());
        // Nothing to save: no question.
        Messages.Clear();
        ShowCommandEditor();
        QVERIFY(E.close());
        QVERIFY(Messages.Texts().isEmpty());
    }

    void discardReloadsAfterAsking()
    {
        WriteDatabase({"One"});
        TfmCommandEditor& E = Fresh();
        E.mmDescription->setPlainText(QStringLiteral("changed"));
        E.UpdateActions();
        TMessageRecorder Messages;
        // No keeps the edited description in place.
        Messages.SetNextAnswer(mrNo);
        E.btDiscardChanges->click();
        QCOMPARE(Messages.Texts(),
                 QStringList{"Are you sure you want to discard all changes to ALL commands?"});
        QCOMPARE(E.mmDescription->toPlainText(), QStringLiteral("changed"));
        // With no answer queued, the second click discards: the editor reloads from the file,
        // "About One" returns, and Modified is cleared.
        E.btDiscardChanges->click();
        QCOMPARE(E.mmDescription->toPlainText(), QStringLiteral("About One"));
        QVERIFY(!E.CommandDB().Modified());
        E.UpdateActions();
        QVERIFY(!E.btDiscardChanges->isEnabled());
    }

    void typeOutOfRangeShowsHeardwordAndKeepsItsValue()
    {
        WriteDatabase({"One"});
        TfmCommandEditor& E = Fresh();
        // Type 7 lies beyond the four combo entries. LoadCommandGrid(0) shows command 0 again with
        // that value.
        E.CommandDB().Commands().Items(0)->CommandType = 7;
        E.LoadCommandGrid(0);
        QCOMPARE(E.cbCommandType->currentText(), QStringLiteral("Heardword"));
        // Showing "Heardword" for an out-of-range type neither writes index 0 back nor marks
        // anything modified.
        QVERIFY(!E.CommandDB().Modified());
        // Editing another field keeps the stored type at 7. Only picking a type in the combo
        // replaces it, here with index 2, which is ctScript.
        E.mmDescription->setPlainText(QStringLiteral("other"));
        QCOMPARE(E.CommandDB().Commands().Items(0)->CommandType, 7);
        E.cbCommandType->setCurrentIndex(2);
        QCOMPARE(E.CommandDB().Commands().Items(0)->CommandType, int(ctScript));
    }

    void trayCommandOpensThisEditor()
    {
        // InstallCommandEditor registers the hook, and OpenCommandEditor goes through that hook,
        // as the tray does.
        InstallCommandEditor();
        OpenCommandEditor();
        TfmCommandEditor* E = fmCommandEditor();
        QVERIFY(E->isVisible());
        // A second open reuses the window, so the list of top-level widgets holds it exactly once.
        OpenCommandEditor();
        QCOMPARE(fmCommandEditor(), E);
        QCOMPARE(QApplication::topLevelWidgets().count(E), 1);
        E->close();
        // Clearing the hook keeps it from reaching the highlighting tests that follow.
        SetCommandEditorHook(nullptr);
    }

    // Each row gives a single-line text, a character position in it, and the style that character
    // should get.
    void highlighting_data()
    {
        QTest::addColumn<QString>("Text");
        QTest::addColumn<int>("Position");
        QTest::addColumn<QString>("Style");
        // Position 12 is the "g" of "greet", which lies after the "#".
        QTest::newRow("comment") << "say hello # greet" << 12 << "comment";
        // Position 10 is the "#" itself, so the comment starts with it.
        QTest::newRow("hash starts the comment") << "say hello # greet" << 10 << "comment";
        // Position 6 is the "5" of "250".
        QTest::newRow("number") << "wait 250 ms" << 6 << "number";
        // Position 6 is the "1" after "0x", so hexadecimal digits count as a number.
        QTest::newRow("hexadecimal number") << "key 0x1F" << 6 << "number";
        // Position 4 is the "2" in "abc123": digits inside a word stay plain.
        QTest::newRow("digits in a word") << "abc123 x" << 4 << "plain";
        QTest::newRow("quoted text") << "type 'hello 12' now" << 8 << "quote";
        // Position 12 is the "1" of "12" inside the quotes; the quote style wins over the number
        // style.
        QTest::newRow("number in quotes") << "type 'hello 12' now" << 12 << "quote";
        QTest::newRow("bracket") << "call(1)" << 4 << "symbol";
        // A space between words gets the symbol style, and the word beside it stays plain.
        QTest::newRow("space") << "a b" << 1 << "symbol";
        QTest::newRow("word") << "a b" << 0 << "plain";
    }
    void highlighting()
    {
        QFETCH(QString, Text);
        QFETCH(int, Position);
        QFETCH(QString, Style);
        QTextDocument Document;
        // The styler is attached before the text is set. rehighlight() then makes sure the first
        // block's layout holds the formats that FormatAt reads.
        TCommandTextStyler Styler(&Document);
        Document.setPlainText(Text);
        Styler.rehighlight();
        const QTextCharFormat F = FormatAt(Document, Position);
        // Each style keeps its designed hue, as dark as white paper needs
        // for readable text; the comment has no paper of its own.
        const auto Hue = [](quint32 BGR) { return ColorFromBGR(BGR).hsvHue(); };
        const QColor Colour = F.foreground().color();
        // Every styled character, whatever its style, must reach a contrast ratio of at least 4.5
        // against white.
        if (Style != QLatin1String("plain")) QVERIFY(ContrastRatio(Colour, Qt::white) >= 4.5);
        if (Style == QLatin1String("comment")) {
            QCOMPARE(Colour, ColorFromBGR(0x800000)); // readable as designed
            QVERIFY(F.fontItalic());
            QVERIFY(!F.hasProperty(QTextFormat::BackgroundBrush));
        } else if (Style == QLatin1String("number")) {
            QCOMPARE(Colour.hsvHue(), Hue(0xFF00FF));
            QCOMPARE(F.fontWeight(), int(QFont::Bold));
        } else if (Style == QLatin1String("quote")) {
            QCOMPARE(Colour, ColorFromBGR(0xFF0000)); // readable as designed
        } else if (Style == QLatin1String("symbol")) {
            QCOMPARE(Colour.hsvHue(), Hue(0x0000FF));
        } else {
            // Plain text carries no foreground property at all, so it takes the document's default
            // colour.
            QVERIFY(!F.hasProperty(QTextFormat::ForegroundBrush));
        }
    }
};

QTEST_MAIN(CommandEditorTest)
#include "CommandEditorTest.moc"
