/*
 * A modal dialog for the speech-program settings: one command line and time limit per entry,
 * presets that fill all entries, and test runs. Widgets are built from the Entries() table and
 * indexed by each entry's enum value; Settings and SetSettings convert between those widgets and
 * TSpeechSettings. Tests run through a TProgramRunner whose event descriptor wakes a socket
 * notifier, and the notifier then collects finished results into the output box. OK checks that
 * every command line parses, saves, switches the recognizer link to match the check box, and only
 * then closes.
 */
#include "speech/fmcSpeechProgram.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "recognizer/SpeechProgramRunner.h"
#include "shell/umcMessages.h"

using namespace tvx::speech;

namespace {

QString Text(std::string_view S)
{
    // Builds the string from pointer and length, so the view needs no terminating null.
    return QString::fromUtf8(S.data(), qsizetype(S.size()));
}

std::string Utf8(const QString& S)
{
    return S.toUtf8().toStdString();
}

QString EntryName(const TEntryInfo& Info, const char* Prefix, const char* Suffix = "")
{
    // Object names come from the entry's value name, e.g. prefix "ed" and value name X give "edX",
    // and "se", X and "TimeLimit" give its spin box name.
    return QLatin1String(Prefix) + Text(Info.ValueName) + QLatin1String(Suffix);
}

QString RecognizerLabel(const TRecognizerRegistration& Reg)
{
    return QStringLiteral("Recognizer the worker uses now: %1").arg(Text(RecognizerText(Reg)));
}

} // namespace

TfmSpeechProgram::TfmSpeechProgram(QWidget* Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("fmSpeechProgram"));
    setWindowTitle(QStringLiteral("Speech program"));
    setMinimumWidth(640);

    auto* Layout = new QVBoxLayout(this);
    auto* Intro = new QLabel(
        QStringLiteral("When a device switches its microphone or a button sends a voice command, the worker "
                       "runs the program set here. Every argument reaches the program as it is written; "
                       "nothing goes through a shell."),
        this);
    Intro->setWordWrap(true);
    Layout->addWidget(Intro);

    const TRecognizerRegistration Reg = RegisteredRecognizer();
    lbRecognizer = new QLabel(RecognizerLabel(Reg), this);
    lbRecognizer->setObjectName(QStringLiteral("lbRecognizer"));
    lbRecognizer->setWordWrap(true);
    lbRecognizer->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Layout->addWidget(lbRecognizer);
    cbUseLink = new QCheckBox(QStringLiteral("&Run these programs for the devices"), this);
    cbUseLink->setObjectName(QStringLiteral("cbUseLink"));
    cbUseLink->setToolTip(QStringLiteral("Makes the speech-program link the recognizer the worker uses"));
    // Nothing else to replace: a user who opens this wants the programs run.
    cbUseLink->setChecked(Reg.Kind == TRecognizerKind::SpeechProgramLink ||
                          Reg.Kind == TRecognizerKind::None);
    Layout->addWidget(cbUseLink);

    auto* PresetBox = new QGroupBox(QStringLiteral("Preset"), this);
    auto* PresetLayout = new QGridLayout(PresetBox);
    cbPreset = new QComboBox(PresetBox);
    cbPreset->setObjectName(QStringLiteral("cbPreset"));
    // Each item keeps the preset's caption as its text and the preset's name as its data;
    // PresetChanged and ApplyPreset look the preset up by that name.
    for (const TPreset& P : Presets())
        cbPreset->addItem(Text(P.Caption), Text(P.Name));
    lbPresetProgram = new QLabel(PresetBox);
    lbPresetProgram->setObjectName(QStringLiteral("lbPresetProgram"));
    edPresetProgram = new QLineEdit(PresetBox);
    edPresetProgram->setObjectName(QStringLiteral("edPresetProgram"));
    lbPresetProgram->setBuddy(edPresetProgram);
    btApplyPreset = new QPushButton(QStringLiteral("&Apply"), PresetBox);
    btApplyPreset->setObjectName(QStringLiteral("btApplyPreset"));
    btApplyPreset->setToolTip(QStringLiteral("Fills every entry below from the preset"));
    PresetLayout->addWidget(new QLabel(QStringLiteral("Preset:"), PresetBox), 0, 0);
    PresetLayout->addWidget(cbPreset, 0, 1, 1, 2);
    PresetLayout->addWidget(lbPresetProgram, 1, 0);
    PresetLayout->addWidget(edPresetProgram, 1, 1);
    PresetLayout->addWidget(btApplyPreset, 1, 2);
    PresetLayout->setColumnStretch(1, 1);
    Layout->addWidget(PresetBox);
    // The items were added before this connection, so the first item's label comes from the
    // explicit PresetChanged call at the end of the constructor.
    connect(cbPreset, &QComboBox::currentIndexChanged, this, &TfmSpeechProgram::PresetChanged);
    connect(btApplyPreset, &QPushButton::clicked, this, &TfmSpeechProgram::ApplyPreset);

    auto* ProgramBox = new QGroupBox(QStringLiteral("Programs"), this);
    auto* Grid = new QGridLayout(ProgramBox);
    Grid->addWidget(new QLabel(QStringLiteral("Command line"), ProgramBox), 0, 1);
    Grid->addWidget(new QLabel(QStringLiteral("Time limit"), ProgramBox), 0, 2);
    int Row = 1;
    for (const TEntryInfo& Info : Entries()) {
        // The entry's enum value is the index into the widget arrays that Settings and SetSettings
        // walk from 0 to kEntryCount.
        const size_t I = size_t(Info.Entry);
        auto* Caption = new QLabel(Text(Info.Caption) + QLatin1Char(':'), ProgramBox);
        edCommand[I] = new QLineEdit(ProgramBox);
        edCommand[I]->setObjectName(EntryName(Info, "ed"));
        edCommand[I]->setToolTip(QStringLiteral("Runs when %1").arg(Text(Info.Hint)));
        Caption->setBuddy(edCommand[I]);
        seTimeLimit[I] = new QSpinBox(ProgramBox);
        seTimeLimit[I]->setObjectName(EntryName(Info, "se", "TimeLimit"));
        // 0 to 86400 seconds; 0 shows as "none" and means no limit, which TestEntry handles by
        // ending the run itself.
        seTimeLimit[I]->setRange(0, 86400);
        seTimeLimit[I]->setSuffix(QStringLiteral(" s"));
        seTimeLimit[I]->setSpecialValueText(QStringLiteral("none"));
        seTimeLimit[I]->setToolTip(
            QStringLiteral("A run still going after this is ended and logged as hung"));
        btTest[I] = new QPushButton(QStringLiteral("Test"), ProgramBox);
        btTest[I]->setObjectName(EntryName(Info, "bt", "Test"));
        btTest[I]->setToolTip(QStringLiteral("Runs the command line as it stands, as the worker would"));
        // Each Test button captures its own entry by value.
        connect(btTest[I], &QPushButton::clicked, this, [this, E = Info.Entry] { TestEntry(E); });
        Grid->addWidget(Caption, Row, 0);
        Grid->addWidget(edCommand[I], Row, 1);
        Grid->addWidget(seTimeLimit[I], Row, 2);
        Grid->addWidget(btTest[I], Row, 3);
        ++Row;
    }
    Grid->setColumnStretch(1, 1);
    auto* Hint = new QLabel(
        QStringLiteral(
            "In the voice command, {name}, {phrase} and {id} stand for the command's name, its phrase "
            "(the name in lower case) and its ID; without them the name and the ID come last. "
            "Quote words with ' or \"; ~ is your home folder."),
        ProgramBox);
    Hint->setWordWrap(true);
    Grid->addWidget(Hint, Row++, 0, 1, 4);
    auto* TestRow = new QHBoxLayout;
    TestRow->addWidget(new QLabel(QStringLiteral("Voice command for tests:"), ProgramBox));
    edTestName = new QLineEdit(QStringLiteral("Next Field"), ProgramBox);
    edTestName->setObjectName(QStringLiteral("edTestName"));
    TestRow->addWidget(edTestName, 1);
    TestRow->addWidget(new QLabel(QStringLiteral("ID:"), ProgramBox));
    seTestID = new QSpinBox(ProgramBox);
    seTestID->setObjectName(QStringLiteral("seTestID"));
    seTestID->setRange(1, 32767);
    TestRow->addWidget(seTestID);
    Grid->addLayout(TestRow, Row, 0, 1, 4);
    Layout->addWidget(ProgramBox);

    mmTestResult = new QPlainTextEdit(this);
    mmTestResult->setObjectName(QStringLiteral("mmTestResult"));
    mmTestResult->setReadOnly(true);
    mmTestResult->setPlaceholderText(QStringLiteral("What the tests showed"));
    mmTestResult->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    mmTestResult->setMinimumHeight(110);
    Layout->addWidget(mmTestResult, 1);

    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName(QStringLiteral("bbButtons"));
    connect(Buttons, &QDialogButtonBox::accepted, this, &TfmSpeechProgram::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &TfmSpeechProgram::reject);
    Layout->addWidget(Buttons);

    // The runner is created before the notifier, because the notifier watches the runner's event
    // descriptor; when that descriptor becomes readable, TakeTestResults runs.
    FRunner = std::make_unique<TProgramRunner>();
    FNotifier = new QSocketNotifier(FRunner->EventFd(), QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TfmSpeechProgram::TakeTestResults);

    // Loads the saved settings into the widgets, then sets up the current preset's program caption
    // and placeholder.
    SetSettings(LoadSettings());
    PresetChanged();
}

TfmSpeechProgram::~TfmSpeechProgram()
{
    // Tests still running end with the dialog.
    delete FNotifier;
    FNotifier = nullptr;
    FRunner.reset();
}

TSpeechSettings TfmSpeechProgram::Settings() const
{
    TSpeechSettings S;
    for (size_t I = 0; I < kEntryCount; ++I) {
        // Command lines are trimmed and stored as UTF-8; time limits are the seconds shown in the
        // spin boxes.
        S.Programs[I].CommandLine = Utf8(edCommand[I]->text().trimmed());
        S.Programs[I].TimeLimit = seTimeLimit[I]->value();
    }
    return S;
}

void TfmSpeechProgram::SetSettings(const TSpeechSettings& Settings)
{
    for (size_t I = 0; I < kEntryCount; ++I) {
        // fromStdString reads UTF-8, matching the Utf8 conversion in Settings.
        edCommand[I]->setText(QString::fromStdString(Settings.Programs[I].CommandLine));
        seTimeLimit[I]->setValue(Settings.Programs[I].TimeLimit);
    }
}

void TfmSpeechProgram::PresetChanged()
{
    const TPreset* P = FindPreset(Utf8(cbPreset->currentData().toString()));
    // An unknown name leaves the label and the program field as they were.
    if (!P) return;
    lbPresetProgram->setText(Text(P->ProgramCaption) + QLatin1Char(':'));
    // The program field is cleared on every preset change; its placeholder shows the preset's
    // default program, or "required" when there is none.
    edPresetProgram->clear();
    edPresetProgram->setPlaceholderText(P->DefaultProgram.empty() ? QStringLiteral("required")
                                                                  : Text(P->DefaultProgram));
}

void TfmSpeechProgram::ApplyPreset()
{
    try {
        // PresetSettings overwrites every entry; if it throws, the widgets keep their values and a
        // warning box names the error.
        SetSettings(PresetSettings(Utf8(cbPreset->currentData().toString()), Utf8(edPresetProgram->text())));
    } catch (const std::exception& E) {
        ShowWarning(QStringLiteral("The preset cannot be applied: %1.").arg(QString::fromUtf8(E.what())),
                    this);
    }
}

void TfmSpeechProgram::AddResultText(const QString& Line)
{
    mmTestResult->appendPlainText(Line);
}

void TfmSpeechProgram::TestEntry(TEntry Entry)
{
    const TEntryInfo& Info = EntryInfo(Entry);
    const QString Caption = Text(Info.Caption);
    // Reads the widgets rather than the saved settings, so an edited line is tested before OK.
    const TProgramEntry Program = Settings()[Entry];
    if (!IsSet(Program)) {
        AddResultText(Caption + QStringLiteral(": not set"));
        return;
    }
    TVoiceCommand Command;
    Command.Name = Utf8(edTestName->text());
    // The test command's phrase is derived from the typed name by PhraseOf; only the voice-command
    // entry receives the command, and the other entries get null.
    Command.Phrase = PhraseOf(Command.Name);
    Command.ID = seTestID->value();
    std::vector<std::string> Argv;
    try {
        Argv = ProgramArguments(Program, Entry == TEntry::VoiceCommand ? &Command : nullptr);
    } catch (const ECommandLineError& E) {
        AddResultText(Caption + QStringLiteral(": cannot read the command line: ") +
                      QString::fromUtf8(E.what()));
        return;
    }
    AddResultText(Caption + QStringLiteral(": running ") + QString::fromStdString(ShowCommandLine(Argv)));
    // Start returns an id under which the result arrives later; false in FTests marks a run that
    // the test has not ended.
    const uint64_t Id = FRunner->Start(std::string(Info.Caption), Argv, Program.TimeLimit);
    FTests[Id] = false;
    // Without a time limit the run may never finish, so after FTestWaitMs the timer marks the run
    // and asks the runner to end it; if its result has already arrived, the id is gone and the
    // timer does nothing.
    if (Program.TimeLimit == 0) {
        // A dictation tool's "begin" runs until "end": the test ends it.
        QTimer::singleShot(FTestWaitMs, this, [this, Id] {
            auto It = FTests.find(Id);
            if (It == FTests.end()) return;
            It->second = true;
            FRunner->End(Id);
        });
    }
}

void TfmSpeechProgram::TakeTestResults()
{
    // Drains every result ready at this wake-up; results whose ids are missing from FTests still
    // print, with their own status text.
    for (const TRunResult& R : FRunner->TakeResults()) {
        auto It = FTests.find(R.Id);
        const bool EndedByTest = It != FTests.end() && It->second;
        if (It != FTests.end()) FTests.erase(It);
        QString Line = QString::fromStdString(R.Entry) + QStringLiteral(": ");
        // A run the test ended gets an explanation instead of its status, e.g. with FTestWaitMs at
        // 2500 the line reads "still running after 2.5 s".
        if (EndedByTest)
            Line +=
                QStringLiteral("still running after %1 s, as it may without a time limit; the test ended it")
                    .arg(FTestWaitMs / 1000.0);
        else
            Line += QString::fromStdString(R.StatusText());
        // Output is trimmed, and each of its lines is indented by four spaces under the status
        // line.
        QString Output = QString::fromUtf8(R.Output.data(), qsizetype(R.Output.size())).trimmed();
        if (!Output.isEmpty())
            Line += QStringLiteral("\n    ") + Output.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
        AddResultText(Line);
    }
}

size_t TfmSpeechProgram::TestsRunning() const
{
    return FRunner->Running();
}

void TfmSpeechProgram::accept()
{
    const TSpeechSettings S = Settings();
    // Every entry must split as a command line before anything is saved; the first failure shows a
    // warning, focuses that entry's field and keeps the dialog open.
    for (const TEntryInfo& Info : Entries()) {
        try {
            SplitCommandLine(S[Info.Entry].CommandLine);
        } catch (const ECommandLineError& E) {
            ShowWarning(QStringLiteral("%1: %2.").arg(Text(Info.Caption), QString::fromUtf8(E.what())), this);
            edCommand[size_t(Info.Entry)]->setFocus();
            return;
        }
    }
    try {
        SaveSettings(S);
        const TRecognizerRegistration Before = RegisteredRecognizer();
        // The link is switched only when the check box disagrees with the registration read just
        // now, so an unchanged state writes nothing.
        const bool UsesLink = Before.Kind == TRecognizerKind::SpeechProgramLink;
        if (cbUseLink->isChecked() && !UsesLink) {
            UseSpeechProgramLink(true);
            // Replacing another recognizer is reported with that recognizer's description;
            // replacing none is silent.
            if (Before.Kind != TRecognizerKind::None)
                ShowInformation(
                    QStringLiteral("The speech-program link replaces the %1. The worker changes over "
                                   "when it starts again (with Tarnvox).")
                        .arg(Text(RecognizerText(Before))),
                    this);
        } else if (!cbUseLink->isChecked() && UsesLink) {
            UseSpeechProgramLink(false);
        }
    } catch (const std::exception& E) {
        ShowWarning(
            QStringLiteral("The speech programs could not be set: %1").arg(QString::fromUtf8(E.what())),
            this);
        lbRecognizer->setText(RecognizerLabel(RegisteredRecognizer()));
        return;
    }
    // The dialog closes only after every step above has succeeded.
    QDialog::accept();
}

void ShowSpeechProgramDialog(QWidget* Parent)
{
    // The dialog lives on the stack for one modal exec; OK has already saved, so the result is not
    // needed.
    TfmSpeechProgram Dialog(Parent);
    Dialog.exec();
}
