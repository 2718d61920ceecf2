// Saves a PNG of the update dialog in each of its states for review: the
// offer, the download under way, the finished download asking for the
// restart, the download checked but left staged, no update, and an error.
// The download comes from memory; nothing is installed outside a temporary
// folder. TARNVOX_SCREENSHOT_PALETTE=dark or light shows the colours of a
// dark or light desktop theme.
//   update_dialog_shots OUTPUT_FOLDER
#include "FakeFetcher.h"
#include "UpdateTestKit.h"
#include "WebUpdate.h"
#include "fmcWebUpdate.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "shell/umcColors.h"

namespace {

// Runs a private event loop until a single-shot timer quits it after Ms milliseconds, so queued
// paints, layouts and signals are handled before the next grab.
void Settle(int Ms)
{
    QEventLoop Loop;
    QTimer::singleShot(Ms, &Loop, &QEventLoop::quit);
    Loop.exec();
}

// Renders the widget into a pixmap and writes it as Name.png in Dir. A failed save is only
// reported on stderr, and main returns 0 either way.
void Save(QWidget* Widget, const QDir& Dir, const QString& Name)
{
    const QString Path = Dir.filePath(Name + QStringLiteral(".png"));
    const bool Ok = Widget->grab().save(Path);
    std::fprintf(stderr, "screenshot: %s %s\n", Ok ? "saved" : "could not save", qPrintable(Path));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication App(argc, argv);
    // The palette changes only when the variable is set. Any value other than "dark" gives the
    // light palette. Fusion is chosen first so that the palette colours are the ones painted.
    const QString Palette = qEnvironmentVariable("TARNVOX_SCREENSHOT_PALETTE");
    if (!Palette.isEmpty()) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(Palette == QLatin1String("dark") ? DarkDesktopPalette()
                                                                  : LightDesktopPalette());
    }
    // With no argument the shots go to "update-shots" under the working folder. mkpath creates any
    // missing parent folders.
    const QDir Dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("update-shots"));
    QDir().mkpath(Dir.path());
    // Serves as both program folder and staging folder, and is removed with everything in it when
    // main returns.
    QTemporaryDir Program;

    const tvxtest::TestKey Key = tvxtest::MakeKey();
    // 200000 bytes give the download enough length for the progress state to be caught
    // mid-transfer.
    const std::string Content(200000, 'x');
    auto Fetcher = std::make_shared<TFakeFetcher>();
    // The signed control file lists the same Content, so its size and SHA-256 match what the
    // fetcher serves under "Tarnvox".
    Fetcher->Files[QStringLiteral("tvxcm.inf")] = QByteArray::fromStdString(tvxtest::SignControl(
        Key, tvxtest::ControlText("2.2.0.20", "2024-05-01", {{"Tarnvox", Content, true}})));
    Fetcher->Files[QStringLiteral("Tarnvox")] = QByteArray::fromStdString(Content);
    // An empty hook keeps any message from opening a box that would wait for a click.
    TfmWebUpdateForm::SetMessageHook([](const QString&, const QString&) {});
    const auto Component = [&] {
        auto C = std::make_unique<TWebUpdate>();
        C->SetURL(QStringLiteral("https://updates.invalid/tvxcm.inf"));
        C->SetPublicKey(QString::fromStdString(Key.PublicBase64()));
        C->SetProgramFolder(Program.path());
        C->SetCurrentVersion(QStringLiteral("2.1.0.17"));
        C->SetStagingFolder(Program.filePath(QStringLiteral("staging")));
        C->SetFetcher(Fetcher);
        // The no-op handler keeps a restart from launching anything.
        C->SetRestartHandler([](const QString&) {});
        return C;
    };

    {
        auto C = Component();
        C->StartConnection();
        TfmWebUpdateForm Form;
        Form.SetCheckOnStart(true);
        Form.SetWebUpdate(C.get());
        Form.show();
        Settle(300);
        Save(&Form, Dir, QStringLiteral("update-offer"));
        // The fetcher calls this while a file is being fetched, so the "downloading" shot is taken
        // mid-transfer.
        Fetcher->WhileFetching = [&] {
            Settle(300);
            Save(&Form, Dir, QStringLiteral("update-downloading"));
        };
        // The click returns only once the download is over. The reset and the "restart" shot that
        // follow depend on that.
        Form.btAction->click();
        Fetcher->WhileFetching = nullptr;
        Settle(300);
        Save(&Form, Dir, QStringLiteral("update-restart"));
    }
    {
        auto C = Component();
        // Reporting the program folder as not writable makes the update stay staged, which gives
        // the "staged" state.
        C->SetWritableCheck([](const QString&) { return false; });
        C->StartConnection();
        TfmWebUpdateForm Form;
        Form.SetWebUpdate(C.get());
        Form.show();
        Form.btAction->click();
        Settle(300);
        Save(&Form, Dir, QStringLiteral("update-staged"));
    }
    for (bool Ok : {true, false}) {
        TfmWebUpdateForm Form;
        // The timer is armed before the Show call. Its context is Form, so it fires only if the
        // Show call keeps the dialog up that long; it then saves and closes the dialog.
        QTimer::singleShot(300, &Form, [&] {
            Save(&Form, Dir, Ok ? QStringLiteral("update-none") : QStringLiteral("update-error"));
            Form.close();
        });
        if (Ok)
            Form.ShowUpdateOk();
        else
            Form.ShowUpdateError(
                QStringLiteral("Error code: 12"),
                QStringLiteral("cannot read https://updates.invalid/tvxcm.inf: the transfer broke "
                               "after 1000 of 2000 bytes: Connection closed"));
    }
    return 0;
}
