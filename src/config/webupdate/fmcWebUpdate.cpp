/*
 * Builds the update dialog and its download animation, and runs a TWebUpdate component's download
 * from the dialog's buttons. SetWebUpdate resets the widgets to the offer and connects the
 * component's progress and status signals. It also hands the component two queries that read this
 * dialog's FCancelled and FRestart flags. btActionClick chooses by FDialogMode, FRestart and
 * FUpdating, in that order. StartDownload then blocks in DoUpdate while WebUpdateFileProgress
 * keeps processing events, so a Cancel click can set FCancelled meanwhile. Afterwards
 * StartDownload shows the aborted, restart or staged outcome. Every close passes through done(),
 * which cancels a running download and, outside result mode, ends the component's connection.
 */
#include "fmcWebUpdate.h"

#include "WebUpdate.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTimer>

#include <cmath>

static void InitWebUpdateResources()
{
    // The pictures live in this static library, which registers nothing by itself.
    static bool done = [] {
        Q_INIT_RESOURCE(webupdate);
        return true;
    }();
    (void)done;
}

QPixmap WebUpdatePicture(const QString& name, const QSize& size)
{
    InitWebUpdateResources();
    QPixmap pm(size);
    // The pixmap starts transparent, so whatever the SVG leaves uncovered shows the label's
    // background.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    // The renderer scales the picture to the whole pixmap.
    QSvgRenderer(QStringLiteral(":/webupdate/") + name).render(&p);
    // Painting must end before the pixmap is returned while a painter is still active on it.
    p.end();
    return pm;
}

namespace {

TfmWebUpdateForm::MessageHook& Hook()
{
    // One hook shared by every dialog; it stays empty, and ShowMessage uses a message box, until
    // SetMessageHook sets it.
    static TfmWebUpdateForm::MessageHook hook;
    return hook;
}

QLabel* Picture(QWidget* parent, const char* name, const QString& svg)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setPixmap(WebUpdatePicture(svg, {128, 128}));
    // The fixed size matches the pixmap, so the layout neither stretches nor squeezes the picture.
    label->setFixedSize(128, 128);
    return label;
}

QLabel* Text(QWidget* parent, const char* name, bool bold)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    // Long texts (file names, a large font) wrap rather than being cut.
    label->setWordWrap(true);
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    return label;
}

} // namespace

TDownloadAnimation::TDownloadAnimation(QWidget* parent) : QWidget(parent), FTimer(new QTimer(this))
{
    // 60 ms per frame over 40 frames: one pass of a page across the widget takes 2.4 s.
    FTimer->setInterval(60);
    connect(FTimer, &QTimer::timeout, this, [this] {
        FFrame = (FFrame + 1) % 40;
        update();
    });
}

void TDownloadAnimation::Start()
{
    FTimer->start();
}

void TDownloadAnimation::Stop()
{
    FTimer->stop();
    // Back to frame 0 and repainted, so each Start begins from the same picture.
    FFrame = 0;
    update();
}

bool TDownloadAnimation::Active() const
{
    return FTimer->isActive();
}

void TDownloadAnimation::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int pages = 4;
    const int span = width() - 20;
    for (int i = 0; i < pages; ++i) {
        // Right to left: the files come from the world to the computer.
        int step = (FFrame + i * 10) % 40;
        // Example: width 285 gives span 265; with FFrame 0, page 1 has step 10 and x = 265 -
        // 2650/40 = 265 - 66 = 199.
        int x = width() - 20 - step * span / 40;
        int y = height() / 2 - 8;
        // The colours come from the palette, so the pages follow a dark theme.
        p.setPen(palette().color(QPalette::Text));
        p.setBrush(palette().color(QPalette::Base));
        p.drawRect(x, y, 12, 16);
        p.drawLine(x + 3, y + 5, x + 9, y + 5);
        p.drawLine(x + 3, y + 9, x + 9, y + 9);
    }
}

TfmWebUpdateForm::TfmWebUpdateForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fmWebUpdateForm"));
    setWindowTitle(QStringLiteral("Check for Updates"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // White as designed on a light desktop: the colour of text fields, so
    // the dialog follows a dark palette too.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);

    ImageComputer = Picture(this, "ImageComputer", QStringLiteral("computer.svg"));
    ImageWorld = Picture(this, "ImageWorld", QStringLiteral("world.svg"));
    Animate1 = new TDownloadAnimation(this);
    Animate1->setObjectName(QStringLiteral("Animate1"));
    Animate1->setMinimumSize(265, 48);
    ImageOk = Picture(this, "ImageOk", QStringLiteral("ok.svg"));
    ImageError = Picture(this, "ImageError", QStringLiteral("error.svg"));
    lbInfo = Text(this, "lbInfo", true);
    lbInfo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbInfo->setMinimumWidth(393);
    lbInfo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    Label1 = Text(this, "Label1", true);
    AdvProgressBar1 = new QProgressBar(this);
    AdvProgressBar1->setObjectName(QStringLiteral("AdvProgressBar1"));
    AdvProgressBar1->setTextVisible(false);
    AdvProgressBar1->setRange(0, 100);
    AdvProgressBar1->setValue(0);
    // Must come after the bar is created, because it sets the bar's palette.
    EdgeProgressBar();
    Label2 = Text(this, "Label2", false);

    pnBottom = new QWidget(this);
    pnBottom->setObjectName(QStringLiteral("pnBottom"));
    pnBottom->setAutoFillBackground(true);
    pnBottom->setBackgroundRole(QPalette::Window);
    chCheckUpdates = new QCheckBox(QStringLiteral("Check for updates on application start"), pnBottom);
    chCheckUpdates->setObjectName(QStringLiteral("chCheckUpdates"));
    btUpdateLater = new QPushButton(QStringLiteral("Update &Later"), pnBottom);
    btUpdateLater->setObjectName(QStringLiteral("btUpdateLater"));
    btUpdateLater->setDefault(true);
    btUpdateLater->setMinimumWidth(105);
    btAction = new QPushButton(QStringLiteral("Update Now"), pnBottom);
    btAction->setObjectName(QStringLiteral("btAction"));
    btAction->setAutoDefault(false);
    btAction->setMinimumWidth(105);
    auto* bottom = new QHBoxLayout(pnBottom);
    bottom->setContentsMargins(12, 8, 9, 8);
    bottom->addWidget(chCheckUpdates);
    bottom->addStretch(1);
    bottom->addWidget(btUpdateLater);
    bottom->addWidget(btAction);

    // The scene: the computer on the left, the world on the right, and
    // between them the offer's text, the animation or the result picture;
    // what is hidden takes no room.
    auto* scene = new QHBoxLayout;
    scene->setSpacing(8);
    scene->addWidget(ImageComputer, 0, Qt::AlignTop);
    // Zero-factor stretches around the middle widgets, which take the stretch factor 1 themselves.
    scene->addStretch(0);
    scene->addWidget(lbInfo, 1);
    scene->addWidget(Animate1, 1, Qt::AlignVCenter);
    scene->addWidget(ImageOk, 0, Qt::AlignTop);
    scene->addWidget(ImageError, 0, Qt::AlignTop);
    scene->addStretch(0);
    scene->addWidget(ImageWorld, 0, Qt::AlignTop);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 12, 16, 4);
    body->setSpacing(4);
    body->addLayout(scene, 1);
    body->addWidget(Label1);
    body->addWidget(AdvProgressBar1);
    body->addWidget(Label2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(body, 1);
    layout->addWidget(pnBottom);

    popLater = new QMenu(this);
    popLater->setObjectName(QStringLiteral("popLater"));
    // An action's tag is its position; Quit1Click keeps it only when it equals uloNextWeek or
    // uloSkipVersion, so "Quit" yields uloNone.
    const char* entries[] = {"Quit", "Remind me next week", "Skip this version"};
    for (int tag = 0; tag < 3; ++tag) {
        QAction* a = popLater->addAction(QLatin1String(entries[tag]));
        a->setData(tag);
        connect(a, &QAction::triggered, this, &TfmWebUpdateForm::Quit1Click);
    }

    connect(btAction, &QPushButton::clicked, this, &TfmWebUpdateForm::btActionClick);
    connect(btUpdateLater, &QPushButton::clicked, this, &TfmWebUpdateForm::btUpdateLaterClick);
    connect(chCheckUpdates, &QCheckBox::toggled, this, &TfmWebUpdateForm::chCheckUpdatesClick);

    // Hidden before FitSize, so the first size counts only the offer's widgets.
    ImageOk->hide();
    ImageError->hide();
    ImageWorld->hide();
    Animate1->hide();
    AdvProgressBar1->hide();
    FitSize();
}

void TfmWebUpdateForm::FitSize()
{
    // A fixed size, as designed or larger where the texts need it.
    if (!layout()) return;
    // The layout's wish, but never smaller than 569 by 244.
    const QSize size = layout()->totalSizeHint().expandedTo(QSize(569, 244));
    // Only when the size differs, so repeated layout requests do not reset an unchanged size.
    if (minimumSize() != size || maximumSize() != size) setFixedSize(size);
}

bool TfmWebUpdateForm::event(QEvent* event)
{
    const bool result = QDialog::event(event);
    // The dialog's size is recomputed whenever its layout asks, for example after texts or
    // visibility change.
    if (event->type() == QEvent::LayoutRequest) FitSize();
    // The null check covers palette changes that arrive before the constructor has created the
    // bar; the field starts as nullptr.
    if (event->type() == QEvent::PaletteChange && AdvProgressBar1) EdgeProgressBar();
    return result;
}

void TfmWebUpdateForm::EdgeProgressBar()
{
    // The bar's groove is a text field edged a shade darker than the window.
    // The dialog itself has the text-field colour, so on a dark palette the
    // empty bar vanished: edge it half way between text and background there.
    QPalette p = palette();
    const QColor base = p.color(QPalette::Base);
    // Lightness runs 0 to 255, so below 128 counts as a dark palette.
    if (base.lightness() < 128) {
        const QColor text = p.color(QPalette::Text);
        // Example: text (255,255,255) over base (30,30,30) gives (142,142,142), which is then
        // lightened to 140 %.
        const QColor edge((text.red() + base.red()) / 2, (text.green() + base.green()) / 2,
                          (text.blue() + base.blue()) / 2);
        p.setColor(QPalette::Base, p.color(QPalette::Window));
        p.setColor(QPalette::Window, edge.lighter(140));
    }
    // On a light palette the dialog's palette is set unchanged, which also drops a dark edge after
    // switching back.
    AdvProgressBar1->setPalette(p);
}

TfmWebUpdateForm::~TfmWebUpdateForm()
{
    // The component may outlive the dialog: take back what points here.
    if (FWebUpdate) {
        FWebUpdate->SetProgressCancelQuery({});
        // The queries capture `this`; FWebUpdate is a QPointer, so the branch is skipped when the
        // component is already gone.
        FWebUpdate->SetAppRestartQuery({});
    }
}

void TfmWebUpdateForm::SetMessageHook(MessageHook hook)
{
    Hook() = std::move(hook);
}

void TfmWebUpdateForm::ShowMessage(const QString& text, const QString& detail)
{
    // When a hook is set, it replaces the message box entirely.
    if (Hook()) {
        Hook()(text, detail);
        return;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("Tarnvox"), text, QMessageBox::Ok);
    box.setInformativeText(detail);
    box.exec();
}

// Resets every widget to the offer state, so one dialog can be prepared again. The component must
// not be null, because its versions are read at once.
void TfmWebUpdateForm::SetWebUpdate(TWebUpdate* component)
{
    Label2->clear();
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ImageOk->hide();
    AdvProgressBar1->hide();
    Animate1->Stop();
    Animate1->hide();
    ImageWorld->hide();
    ImageComputer->show();
    chCheckUpdates->show();
    btAction->setText(QStringLiteral("&Update Now"));
    FWebUpdate = component;
    FUpdating = false;
    FCancelled = false;
    FRestart = false;
    lbInfo->setText(QStringLiteral("A new version of MyCorvel Software is available online.\n\n"
                                   "New version available: %1\nCurrent version: %2")
                        .arg(component->NewVersion(), component->CurrentVersion()));
    lbInfo->show();
    Label1->clear();
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    FDialogMode = false;
    // UniqueConnection keeps a repeated call with the same component from connecting the slots
    // twice.
    connect(component, &TWebUpdate::OnFileProgress, this, &TfmWebUpdateForm::WebUpdateFileProgress,
            Qt::UniqueConnection);
    connect(component, &TWebUpdate::OnStatus, this, &TfmWebUpdateForm::WebUpdateStatus, Qt::UniqueConnection);
    // Both lambdas capture `this` and stay set until the destructor clears them.
    component->SetProgressCancelQuery([this] { return FCancelled; });
    component->SetAppRestartQuery([this] { return FRestart; });
    btUpdateLater->setFocus();
}

void TfmWebUpdateForm::ShowResult(bool ok, const QString& status, const QString& detail)
{
    Label1->clear();
    Label2->clear();
    lbInfo->hide();
    AdvProgressBar1->hide();
    Animate1->Stop();
    Animate1->hide();
    ImageComputer->hide();
    ImageWorld->hide();
    btUpdateLater->hide();
    ImageOk->hide();
    ImageError->setVisible(!ok);
    ImageOk->setVisible(ok);
    Label1->setText(status);
    Label1->setAlignment(Qt::AlignCenter);
    Label2->setText(detail);
    Label2->setAlignment(Qt::AlignCenter);
    btAction->setText(QStringLiteral("&Close"));
    // Result mode: the action button only closes, and done() leaves the connection alone.
    FDialogMode = true;
    // Blocks in a modal loop until the dialog closes.
    exec();
}

void TfmWebUpdateForm::ShowUpdateError(const QString& message, const QString& detail)
{
    ShowResult(false, QStringLiteral("Error while checking for updates. %1").arg(message), detail);
}

void TfmWebUpdateForm::ShowUpdateOk()
{
    ShowResult(true, QStringLiteral("No updates available. The current version is the latest one."));
}

void TfmWebUpdateForm::SetCheckOnStart(bool value)
{
    // The flag makes chCheckUpdatesClick drop the toggled signal that setChecked raises; setting
    // an unchanged value raises none.
    FSettingCheck = true;
    chCheckUpdates->setChecked(value);
    FSettingCheck = false;
}

bool TfmWebUpdateForm::GetCheckOnStart() const
{
    return chCheckUpdates->isChecked();
}

void TfmWebUpdateForm::chCheckUpdatesClick(bool checked)
{
    if (!FSettingCheck) emit OnCheckOnStartToggle(checked);
}

void TfmWebUpdateForm::btUpdateLaterClick()
{
    // Opens the menu below the button's lower-left corner without blocking; a chosen entry reaches
    // Quit1Click.
    popLater->popup(btUpdateLater->mapToGlobal(btUpdateLater->rect().bottomLeft()));
}

void TfmWebUpdateForm::Quit1Click()
{
    auto* action = qobject_cast<QAction*>(sender());
    int tag = action ? action->data().toInt() : 0;
    // A missing sender or any other tag gives uloNone.
    FUpdateLaterOption = tag == uloNextWeek || tag == uloSkipVersion ? TUpdateLaterOption(tag) : uloNone;
    // Closing passes through done().
    close();
}

void TfmWebUpdateForm::btActionClick()
{
    // Result mode is checked first, then the restart offer, then a running download (a click
    // cancels it), and otherwise the download starts.
    if (FDialogMode) {
        close();
    } else if (FRestart) {
        // Emitted before DoRestart; the component's restart query answers FRestart, which is true
        // here.
        emit OnBeforeRestart();
        if (FWebUpdate) FWebUpdate->DoRestart();
        close();
    } else if (FUpdating) {
        // The component reads this flag through its progress-cancel query while DoUpdate is still
        // processing events.
        FCancelled = true;
    } else if (FWebUpdate) {
        StartDownload();
    }
}

void TfmWebUpdateForm::StartDownload()
{
    FUpdating = true;
    btUpdateLater->hide();
    lbInfo->hide();
    btAction->setText(QStringLiteral("&Cancel"));
    Animate1->show();
    ImageWorld->show();
    Animate1->Start();
    AdvProgressBar1->setValue(0);
    AdvProgressBar1->show();
    Label1->setText(
        QStringLiteral("Updating to version %1. Downloading files...").arg(FWebUpdate->NewVersion()));
    // The new state is painted before DoUpdate blocks.
    QCoreApplication::processEvents();

    QPointer<TfmWebUpdateForm> self(this);
    QPointer<TWebUpdate> component(FWebUpdate);
    // DoUpdate processes events, so the dialog or the component may be deleted meanwhile. The
    // QPointers detect that, and nothing more of either is touched.
    component->DoUpdate();
    if (!self || !component) return;
    FUpdating = false;
    Label2->clear();

    // A failure reported through OnStatus is turned into a cancel by WebUpdateStatus, so it also
    // lands here with its code and text. With neither restart nor staging, the dialog stays as it
    // is, with FUpdating cleared.
    if (component->Cancelled()) {
        Animate1->Stop();
        Animate1->hide();
        ImageWorld->hide();
        AdvProgressBar1->hide();
        // Closed before the message; FUpdating is already false, so done() only ends the
        // connection.
        close();
        // Said in words too: a code alone tells the user nothing.
        const int code = component->LastErrorCode();
        ShowMessage(QStringLiteral("Update process aborted."),
                    code != 0 ? QStringLiteral("Error code: %1\n%2").arg(code).arg(component->LastErrorText())
                              : QString());
    } else if (component->AppNeedsRestart()) {
        FRestart = true;
        ImageOk->show();
        AdvProgressBar1->hide();
        Animate1->Stop();
        Animate1->hide();
        ImageWorld->hide();
        ImageComputer->hide();
        Label1->setText(
            QStringLiteral("Done. Click \"Restart and Apply Updates\" button to complete update process."));
        // At least 150 pixels wide, its right edge where it was.
        btAction->setText(QStringLiteral("&Restart and Apply Updates"));
        btAction->setMinimumWidth(150);
        // Sized and laid out at once, so the wider button text fits right away.
        FitSize();
        layout()->activate();
    } else if (component->FilesStaged()) {
        ShowStaged();
    }
}

void TfmWebUpdateForm::ShowStaged()
{
    // The files are checked but cannot go into the program folder.
    AdvProgressBar1->hide();
    Animate1->Stop();
    Animate1->hide();
    ImageWorld->hide();
    ImageComputer->show();
    Label1->clear();
    lbInfo->setText(
        QStringLiteral("Version %1 was downloaded and checked, but the program folder %2 cannot be "
                       "written.\n\nThe files were saved in %3\n\nPlease update the program with your "
                       "package manager.")
            .arg(FWebUpdate->NewVersion(), FWebUpdate->ProgramFolder(), FWebUpdate->StagedFolder()));
    lbInfo->show();
    btAction->setText(QStringLiteral("&Close"));
    // Result mode, so the button now only closes the dialog.
    FDialogMode = true;
}

void TfmWebUpdateForm::WebUpdateFileProgress(const QString& file, qint64 position, qint64 size)
{
    if (!FWebUpdate) return;
    // How far the file is and how fast it comes: a slow download shows that
    // it is moving.
    if (file != FProgressFile || position == 0) {
        FProgressFile = file;
        FProgressClock.start();
    }
    const QLocale locale;
    const qint64 ms = FProgressClock.elapsed();
    QString text = QStringLiteral("%1: %2 of %3")
                       .arg(file, locale.formattedDataSize(position, 1, QLocale::DataSizeSIFormat),
                            locale.formattedDataSize(size, 1, QLocale::DataSizeSIFormat));
    // The rate shows only after a second. Example: 2,500,000 bytes in 2000 ms give 1,250,000 bytes
    // per second.
    if (ms >= 1000 && position > 0)
        text += QStringLiteral(", %1/s").arg(
            locale.formattedDataSize(position * 1000 / ms, 1, QLocale::DataSizeSIFormat));
    Label2->setText(text);
    // One hundred bar steps per file, at least one file. Example: 3 files, CurrentFileIndex 1 at
    // 50 % gives 150 of 300.
    int files = std::max(1, FWebUpdate->FilesToDownload());
    if (AdvProgressBar1->maximum() != files * 100) AdvProgressBar1->setMaximum(files * 100);
    // A size of 0 counts as a finished file.
    int percent = size > 0 ? int(std::lround(double(position) / double(size) * 100.0)) : 100;
    int value = std::clamp(percent, 0, 100) + FWebUpdate->CurrentFileIndex() * 100;
    AdvProgressBar1->setValue(std::clamp(value, 0, files * 100));
    // Keeps the dialog responsive during the blocking DoUpdate, so a Cancel click can be handled.
    QCoreApplication::processEvents();
}

void TfmWebUpdateForm::WebUpdateStatus(const QString& text, int statusCode, int errorCode)
{
    // Cancelling after a failure makes StartDownload report it as aborted, with the error code and
    // its text.
    if (statusCode == wusFailed && FWebUpdate) FWebUpdate->Cancel();
}

void TfmWebUpdateForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfmWebUpdateForm::done(int result)
{
    // The component sees this through its cancel query while the download loop still runs.
    if (FUpdating) FCancelled = true;
    // In result mode the connection is left as it is.
    if (!FDialogMode && FWebUpdate) FWebUpdate->StopConnection();
    QDialog::done(result);
}
