// The "Speech program" dialog: reached from the settings window's tools,
// filled from presets, saved with the link registered as the recognizer,
// and each entry tested on the spot.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <dlfcn.h>

#include <memory>

#include "com/TvxCom.h"
#include "common/TestEnv.h"
#include "recognizer/SpeechPrograms.h"
#include "settings/fmcConfig.h"
#include "shell/umcApplication.h"
#include "shell/umcMessages.h"
#include "speech/fmcSpeechProgram.h"

using namespace tvx::speech;

namespace {

// Returns entry E's command-line edit. The per-entry arrays (commands, time limits, test buttons)
// are indexed by the enum's numeric value.
QLineEdit* Edit(TfmSpeechProgram& D, TEntry E)
{
    return D.edCommand[size_t(E)];
}

// Selects the preset whose item data equals Name; findData gives -1 for an unknown name, which
// leaves the combo box with no current item.
void ChoosePreset(TfmSpeechProgram& D, const char* Name)
{
    D.cbPreset->setCurrentIndex(D.cbPreset->findData(QLatin1String(Name)));
}

} // namespace

// Each test starts from a fresh message recorder and empty saved settings, so checks on message
// texts and on LoadSettings see only what that test did.
class SpeechProgramDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TMessageRecorder> Messages;

private slots:
    // Runs before every test: records user messages from here on, saves empty settings and turns
    // the speech-program link off, so no recognizer is registered when the dialog opens.
    void init()
    {
        Messages = std::make_unique<TMessageRecorder>();
        SaveSettings({});
        UseSpeechProgramLink(false);
    }
    // Runs after every test; it releases the recorder and uninstalls the error handler so no
    // message capture carries into the next test.
    void cleanup()
    {
        Messages.reset();
        UninstallErrorHandler();
    }

    // The dialog is modal, so click() returns only once it closes. The zero-delay timer fires
    // inside the dialog's event loop, records its object name and title, and rejects it.
    void openedFromTheSettingsWindowsTools()
    {
        TfmConfig W;
        auto* Tools = W.findChild<QWidget*>(QStringLiteral("atbTools"));
        QVERIFY(Tools);
        auto* Button = Tools->findChild<QToolButton*>(QStringLiteral("btSpeechProgram"));
        QVERIFY(Button);
        // The \n splits the label over two lines on the tool button.
        QCOMPARE(Button->text(), QStringLiteral("&Speech\nprogram")); // Alt+S
        QVERIFY(W.acSpeechProgram->isEnabled());
        QString Seen;
        QTimer::singleShot(0, [&Seen] {
            if (auto* D = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                Seen = D->objectName() + QLatin1Char('|') + D->windowTitle();
                D->reject();
            }
        });
        Button->click();
        // If no modal dialog was active when the timer fired, Seen stays empty and this comparison
        // fails.
        QCOMPARE(Seen, QStringLiteral("fmSpeechProgram|Speech program"));
    }

    void presetsFillEveryEntry()
    {
        TfmSpeechProgram D;
        // With the program field left empty, applying the dictation preset uses the placeholder as
        // the program, as the entries below show.
        ChoosePreset(D, "dictation");
        QCOMPARE(D.lbPresetProgram->text(), QStringLiteral("Dictation tool:"));
        QCOMPARE(D.edPresetProgram->placeholderText(), QStringLiteral("nerd-dictation"));
        D.btApplyPreset->click();
        QCOMPARE(Edit(D, TEntry::MicOn)->text(), QStringLiteral("nerd-dictation begin"));
        // The preset leaves Microphone on without a time limit, shown as the text "none".
        // Microphone off keeps kDefaultTimeLimit.
        QCOMPARE(D.seTimeLimit[size_t(TEntry::MicOn)]->text(), QStringLiteral("none"));
        QCOMPARE(Edit(D, TEntry::MicResume)->text(), QStringLiteral("nerd-dictation resume"));
        QCOMPARE(D.seTimeLimit[size_t(TEntry::MicOff)]->value(), kDefaultTimeLimit);
        // Entries the dictation preset does not cover stay empty.
        QCOMPARE(Edit(D, TEntry::VoiceCommand)->text(), QString());

        // The phrase preset has no default program (placeholder "required"). Applying it with the
        // field empty is refused with one message and leaves the dictation entries as they were.
        ChoosePreset(D, "phrase");
        QCOMPARE(D.edPresetProgram->placeholderText(), QStringLiteral("required"));
        D.btApplyPreset->click();
        QCOMPARE(Messages->Texts(),
                 QStringList{
                     QStringLiteral("The preset cannot be applied: the preset 'phrase' needs a program.")});
        QCOMPARE(Edit(D, TEntry::MicOn)->text(), QStringLiteral("nerd-dictation begin"));
        D.edPresetProgram->setText(QStringLiteral("~/bin/say --quiet"));
        D.btApplyPreset->click();
        // The given program followed by {phrase} becomes the voice command, and applying this
        // preset clears the microphone entries the previous preset filled.
        QCOMPARE(Edit(D, TEntry::VoiceCommand)->text(), QStringLiteral("~/bin/say --quiet {phrase}"));
        QCOMPARE(Edit(D, TEntry::MicOn)->text(), QString());
    }

    void okSavesAndMakesTheLinkTheRecognizer()
    {
        {
            TfmSpeechProgram D;
            // Nothing is registered before the first OK, and the link box starts checked in that
            // case.
            QCOMPARE(RegisteredRecognizer().Kind, TRecognizerKind::None);
            QVERIFY(D.cbUseLink->isChecked());
            // Surrounding spaces are trimmed on save, as the expected settings show, while the
            // quotes inside are kept as typed.
            Edit(D, TEntry::MicOn)->setText(QStringLiteral("  tool 'on now'  "));
            D.seTimeLimit[size_t(TEntry::MicOn)]->setValue(0);
            Edit(D, TEntry::VoiceCommand)->setText(QStringLiteral("tool {name} {id}"));
            // accept() saves the entries and registers the link. The block ends this dialog's
            // life, so the dialog below is a new one reading the saved settings.
            D.accept();
            QCOMPARE(D.result(), int(QDialog::Accepted));
        }
        // Only the two edited entries differ from the defaults. VoiceCommand keeps
        // kDefaultTimeLimit because its limit was never changed, and MicOn's zero limit is saved
        // as given.
        TSpeechSettings Expected;
        Expected[TEntry::MicOn] = {"tool 'on now'", 0};
        Expected[TEntry::VoiceCommand] = {"tool {name} {id}", kDefaultTimeLimit};
        QCOMPARE(LoadSettings() == Expected, true);
        QCOMPARE(RegisteredRecognizer().Kind, TRecognizerKind::SpeechProgramLink);
        QVERIFY(Messages->Texts().isEmpty());

        // Shown again as saved; unchecked, the link is no longer the recognizer.
        TfmSpeechProgram D;
        QCOMPARE(Edit(D, TEntry::MicOn)->text(), QStringLiteral("tool 'on now'"));
        // The label names the recognizer registered now; the detail in parentheses is not
        // compared.
        QVERIFY(D.lbRecognizer->text().startsWith(
            QStringLiteral("Recognizer the worker uses now: speech-program link (")));
        QVERIFY(D.cbUseLink->isChecked());
        D.cbUseLink->setChecked(false);
        D.accept();
        QCOMPARE(RegisteredRecognizer().Kind, TRecognizerKind::None);
    }

    void theLinkReplacesTheSimulatedRecognizerOnlyWhenAsked()
    {
        // Loads the simulated recognizer library and calls its DllRegisterServer export, so that
        // recognizer is registered before the dialog opens; the handle is closed once registration
        // returns.
        const std::string Sim = (tvxtest::LibDir() / "libsimrecognizer.so").string();
        void* H = dlopen(Sim.c_str(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY(H);
        auto Register = reinterpret_cast<HRESULT (*)()>(dlsym(H, "DllRegisterServer"));
        QCOMPARE(Register(), S_OK);
        dlclose(H);

        TfmSpeechProgram D;
        QVERIFY(D.lbRecognizer->text().contains(QStringLiteral("simulated recognizer (")));
        // With another recognizer registered, the link box starts unchecked, and OK with it
        // unchecked leaves that recognizer in place.
        QVERIFY(!D.cbUseLink->isChecked());
        D.accept();
        QCOMPARE(RegisteredRecognizer().Kind, TRecognizerKind::SimulatedRecognizer);

        TfmSpeechProgram Again;
        // Checking the box and pressing OK replaces the simulated recognizer and reports it in
        // exactly one message; QVERIFY2 prints the actual text if the prefix differs.
        Again.cbUseLink->setChecked(true);
        Again.accept();
        QCOMPARE(RegisteredRecognizer().Kind, TRecognizerKind::SpeechProgramLink);
        QCOMPARE(Messages->Texts().size(), 1);
        QVERIFY2(Messages->Texts()[0].startsWith(
                     QStringLiteral("The speech-program link replaces the simulated recognizer (")),
                 qPrintable(Messages->Texts()[0]));
    }

    void okRefusesACommandLineThatCannotBeRead()
    {
        TfmSpeechProgram D;
        // The quote is never closed, so the line cannot be parsed. OK leaves the dialog rejected,
        // and the message names the entry and position 5, the quote's 1-based place in "say
        // 'open". Nothing is saved.
        Edit(D, TEntry::MicOff)->setText(QStringLiteral("say 'open"));
        D.accept();
        QCOMPARE(D.result(), int(QDialog::Rejected));
        QCOMPARE(Messages->Texts(),
                 QStringList{QStringLiteral("Microphone off: a ' is not closed (at character 5).")});
        QCOMPARE(LoadSettings() == TSpeechSettings{}, true);
    }

    // Each row gives one entry's command line, its time limit and text the result pane must
    // contain. The "appended" row shows that without {name} and {id}, the test name and ID are
    // appended as separate arguments, giving the same output as the first row.
    void testShowsWhatBecameOfTheProgram_data()
    {
        QTest::addColumn<int>("Entry");
        QTest::addColumn<QString>("CommandLine");
        QTest::addColumn<int>("TimeLimit");
        QTest::addColumn<QString>("Expected");
        QTest::newRow("name and ID") << int(TEntry::VoiceCommand) << "printf '[%s]' {name} {id}" << 30
                                     << "Voice command: exit status 0\n    [It's \"$x\"; y][5]";
        QTest::newRow("appended") << int(TEntry::VoiceCommand) << "printf '[%s]'" << 30
                                  << "Voice command: exit status 0\n    [It's \"$x\"; y][5]";
        QTest::newRow("failing") << int(TEntry::MicOff) << "sh -c 'echo nothing to end; exit 2'" << 30
                                 << "Microphone off: exit status 2\n    nothing to end";
        // A program that cannot be started is reported as not found, with exit status 127.
        QTest::newRow("missing") << int(TEntry::MicOn) << "/nonexistent/dictate begin" << 0
                                 << "Microphone on: not found (exit status 127)";
        // With a 1 s limit the program is ended by signal 15; the expected text stops before the
        // rest of that line.
        QTest::newRow("hung") << int(TEntry::MicSleep) << "sleep 600" << 1
                              << "Microphone sleep: still running after 1 s, ended (signal 15";
        // With limit 0, meaning none, a program still running after the 200 ms test wait set below
        // (shown as 0.2 s) is ended by the test and not reported as hung.
        QTest::newRow("runs on")
            << int(TEntry::MicOn) << "sleep 600" << 0
            << "Microphone on: still running after 0.2 s, as it may without a time limit; the "
               "test ended it";
        QTest::newRow("unreadable")
            << int(TEntry::MicResume) << "say \"open" << 30
            << "Microphone on after sleep: cannot read the command line: a \" is not closed "
               "(at character 5)";
        // An empty command line is reported as not set.
        QTest::newRow("not set") << int(TEntry::MicResume) << "" << 30
                                 << "Microphone on after sleep: not set";
    }

    void testShowsWhatBecameOfTheProgram()
    {
        QFETCH(int, Entry);
        QFETCH(QString, CommandLine);
        QFETCH(int, TimeLimit);
        QFETCH(QString, Expected);
        TfmSpeechProgram D;
        D.SetTestWait(200);
        // The name holds a quote, double quotes, a dollar sign and a semicolon; the expected
        // output shows it reaching the program as one argument with nothing expanded.
        D.edTestName->setText(QStringLiteral("It's \"$x\"; y"));
        D.seTestID->setValue(5);
        D.edCommand[size_t(Entry)]->setText(CommandLine);
        D.seTimeLimit[size_t(Entry)]->setValue(TimeLimit);
        D.btTest[size_t(Entry)]->click();
        // The result arrives asynchronously, so the test polls for up to 20 s, then waits until no
        // test process is left running.
        QTRY_VERIFY_WITH_TIMEOUT(D.mmTestResult->toPlainText().contains(Expected), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(D.TestsRunning(), size_t(0), 20000);
        // Testing saves nothing.
        QCOMPARE(LoadSettings() == TSpeechSettings{}, true);
    }
};

QTEST_MAIN(SpeechProgramDialogTest)
#include "SpeechProgramDialogTest.moc"
