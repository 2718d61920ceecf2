#include "fmcWebUpdate.h"

#include "WebUpdate.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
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
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    QSvgRenderer(QStringLiteral(":/webupdate/") + name).render(&p);
    p.end();
    return pm;
}

namespace {

TfmWebUpdateForm::MessageHook& Hook()
{
    static TfmWebUpdateForm::MessageHook hook;
    return hook;
}

QLabel* Picture(QWidget* parent, const char* name, const QString& svg, const QRect& geometry)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    label->setPixmap(WebUpdatePicture(svg, geometry.size()));
    return label;
}

QLabel* Text(QWidget* parent, const char* name, const QRect& geometry, bool bold)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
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
        int x = width() - 20 - step * span / 40;
        int y = height() / 2 - 8;
        p.setPen(QColor(0x3b, 0x4a, 0x5a));
        p.setBrush(QColor(0xf4, 0xf4, 0xf4));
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
    setFixedSize(569, 244);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    ImageComputer = Picture(this, "ImageComputer", QStringLiteral("computer.svg"), {16, 12, 128, 128});
    ImageWorld = Picture(this, "ImageWorld", QStringLiteral("world.svg"), {425, 12, 128, 128});
    Animate1 = new TDownloadAnimation(this);
    Animate1->setObjectName(QStringLiteral("Animate1"));
    Animate1->setGeometry(152, 52, 265, 48);
    ImageOk = Picture(this, "ImageOk", QStringLiteral("ok.svg"), {220, 12, 128, 128});
    ImageError = Picture(this, "ImageError", QStringLiteral("error.svg"), {220, 12, 128, 128});
    lbInfo = Text(this, "lbInfo", {160, 16, 393, 124}, true);
    lbInfo->setWordWrap(true);
    lbInfo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Label1 = Text(this, "Label1", {16, 146, 537, 18}, true);
    AdvProgressBar1 = new QProgressBar(this);
    AdvProgressBar1->setObjectName(QStringLiteral("AdvProgressBar1"));
    AdvProgressBar1->setGeometry(16, 166, 537, 16);
    AdvProgressBar1->setTextVisible(false);
    AdvProgressBar1->setRange(0, 100);
    AdvProgressBar1->setValue(0);
    Label2 = Text(this, "Label2", {16, 184, 537, 18}, false);

    pnBottom = new QWidget(this);
    pnBottom->setObjectName(QStringLiteral("pnBottom"));
    pnBottom->setGeometry(0, 204, 569, 40);
    pnBottom->setAutoFillBackground(true);
    QPalette panel = pnBottom->palette();
    panel.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));
    pnBottom->setPalette(panel);
    chCheckUpdates = new QCheckBox(QStringLiteral("Check for updates on application start"), pnBottom);
    chCheckUpdates->setObjectName(QStringLiteral("chCheckUpdates"));
    chCheckUpdates->setGeometry(12, 10, 300, 20);
    btUpdateLater = new QPushButton(QStringLiteral("Update &Later"), pnBottom);
    btUpdateLater->setObjectName(QStringLiteral("btUpdateLater"));
    btUpdateLater->setGeometry(342, 8, 105, 25);
    btUpdateLater->setDefault(true);
    btAction = new QPushButton(QStringLiteral("Update Now"), pnBottom);
    btAction->setObjectName(QStringLiteral("btAction"));
    btAction->setGeometry(455, 8, 105, 25);
    btAction->setAutoDefault(false);

    popLater = new QMenu(this);
    popLater->setObjectName(QStringLiteral("popLater"));
    const char* entries[] = {"Quit", "Remind me next week", "Skip this version"};
    for (int tag = 0; tag < 3; ++tag) {
        QAction* a = popLater->addAction(QLatin1String(entries[tag]));
        a->setData(tag);
        connect(a, &QAction::triggered, this, &TfmWebUpdateForm::Quit1Click);
    }

    connect(btAction, &QPushButton::clicked, this, &TfmWebUpdateForm::btActionClick);
    connect(btUpdateLater, &QPushButton::clicked, this, &TfmWebUpdateForm::btUpdateLaterClick);
    connect(chCheckUpdates, &QCheckBox::toggled, this, &TfmWebUpdateForm::chCheckUpdatesClick);

    ImageOk->hide();
    ImageError->hide();
    ImageWorld->hide();
    Animate1->hide();
    AdvProgressBar1->hide();
}

TfmWebUpdateForm::~TfmWebUpdateForm()
{
    // The component may outlive the dialog: take back what points here.
    if (FWebUpdate) {
        FWebUpdate->SetProgressCancelQuery({});
        FWebUpdate->SetAppRestartQuery({});
    }
}

void TfmWebUpdateForm::SetMessageHook(MessageHook hook)
{
    Hook() = std::move(hook);
}

void TfmWebUpdateForm::ShowMessage(const QString& text, const QString& detail)
{
    if (Hook()) {
        Hook()(text, detail);
        return;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("Tarnvox"), text, QMessageBox::Ok);
    box.setInformativeText(detail);
    box.exec();
}

void TfmWebUpdateForm::SetWebUpdate(TWebUpdate* component)
{
    Label2->clear();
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
    connect(component, &TWebUpdate::OnFileProgress, this, &TfmWebUpdateForm::WebUpdateFileProgress,
            Qt::UniqueConnection);
    connect(component, &TWebUpdate::OnStatus, this, &TfmWebUpdateForm::WebUpdateStatus, Qt::UniqueConnection);
    component->SetProgressCancelQuery([this] { return FCancelled; });
    component->SetAppRestartQuery([this] { return FRestart; });
    btUpdateLater->setFocus();
}

void TfmWebUpdateForm::ShowResult(bool ok, const QString& status)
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
    btAction->setText(QStringLiteral("&Close"));
    FDialogMode = true;
    exec();
}

void TfmWebUpdateForm::ShowUpdateError(const QString& message)
{
    ShowResult(false, QStringLiteral("Error while checking for updates. %1").arg(message));
}

void TfmWebUpdateForm::ShowUpdateOk()
{
    ShowResult(true, QStringLiteral("No updates available. The current version is the latest one."));
}

void TfmWebUpdateForm::SetCheckOnStart(bool value)
{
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
    popLater->popup(btUpdateLater->mapToGlobal(btUpdateLater->rect().bottomLeft()));
}

void TfmWebUpdateForm::Quit1Click()
{
    auto* action = qobject_cast<QAction*>(sender());
    int tag = action ? action->data().toInt() : 0;
    FUpdateLaterOption = tag == uloNextWeek || tag == uloSkipVersion ? TUpdateLaterOption(tag) : uloNone;
    close();
}

void TfmWebUpdateForm::btActionClick()
{
    if (FDialogMode) {
        close();
    } else if (FRestart) {
        emit OnBeforeRestart();
        if (FWebUpdate) FWebUpdate->DoRestart();
        close();
    } else if (FUpdating) {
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
    QCoreApplication::processEvents();

    QPointer<TfmWebUpdateForm> self(this);
    QPointer<TWebUpdate> component(FWebUpdate);
    component->DoUpdate();
    if (!self || !component) return;
    FUpdating = false;
    Label2->clear();

    if (component->Cancelled()) {
        Animate1->Stop();
        Animate1->hide();
        ImageWorld->hide();
        AdvProgressBar1->hide();
        close();
        int code = component->LastErrorCode();
        ShowMessage(QStringLiteral("Update process aborted."),
                    code != 0 ? QStringLiteral("Error code: %1").arg(code) : QString());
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
        int right = btAction->geometry().right();
        btAction->setText(QStringLiteral("&Restart and Apply Updates"));
        btAction->setGeometry(right - 150 + 1, btAction->y(), 150, btAction->height());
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
    FDialogMode = true;
}

void TfmWebUpdateForm::WebUpdateFileProgress(const QString&, qint64 position, qint64 size)
{
    if (!FWebUpdate) return;
    int files = std::max(1, FWebUpdate->FilesToDownload());
    if (AdvProgressBar1->maximum() != files * 100) AdvProgressBar1->setMaximum(files * 100);
    int percent = size > 0 ? int(std::lround(double(position) / double(size) * 100.0)) : 100;
    int value = std::clamp(percent, 0, 100) + FWebUpdate->CurrentFileIndex() * 100;
    AdvProgressBar1->setValue(std::clamp(value, 0, files * 100));
    QCoreApplication::processEvents();
}

void TfmWebUpdateForm::WebUpdateStatus(const QString& text, int statusCode, int errorCode)
{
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
    if (FUpdating) FCancelled = true;
    if (!FDialogMode && FWebUpdate) FWebUpdate->StopConnection();
    QDialog::done(result);
}
