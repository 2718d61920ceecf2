#pragma once
// The update dialog "Check for Updates": offers a newer version, shows the
// download, asks for the restart, or reports an error or that the program is
// current. The updater (umcWebUpdate) creates it for each check.
#include "device/umcUtils.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>

#include <functional>

class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;
class TWebUpdate;

// One of the update pictures ("computer.svg", "world.svg", "ok.svg",
// "error.svg", "alert.svg") drawn at `size`.
QPixmap WebUpdatePicture(const QString& name, const QSize& size);

// The download animation: pages travelling from the world to the computer.
class TDownloadAnimation : public QWidget {
    Q_OBJECT
public:
    explicit TDownloadAnimation(QWidget* parent = nullptr);
    void Start();
    void Stop();
    bool Active() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QTimer* FTimer;
    int FFrame = 0;
};

class TfmWebUpdateForm : public QDialog {
    Q_OBJECT
public:
    explicit TfmWebUpdateForm(QWidget* parent = nullptr);
    ~TfmWebUpdateForm() override;

    // Prepares the offer of the component's new version.
    void SetWebUpdate(TWebUpdate* component);
    // Show the result modally: an error (the message goes into the status
    // line, what went wrong into the line below) or that the program is current.
    void ShowUpdateError(const QString& message, const QString& detail = {});
    void ShowUpdateOk();
    // Sets the check box without raising OnCheckOnStartToggle.
    void SetCheckOnStart(bool value);
    bool GetCheckOnStart() const;
    // What the user chose from the "Update &Later" menu; uloNone otherwise.
    TUpdateLaterOption UpdateLaterOption() const { return FUpdateLaterOption; }

    bool Updating() const { return FUpdating; }
    bool IsCancelled() const { return FCancelled; }
    bool RestartPending() const { return FRestart; }
    bool DialogMode() const { return FDialogMode; }

    // Shows "Update process aborted." and similar notes; tests replace it.
    using MessageHook = std::function<void(const QString& text, const QString& detail)>;
    static void SetMessageHook(MessageHook hook);

    QLabel* ImageComputer;
    QLabel* ImageWorld;
    TDownloadAnimation* Animate1;
    QLabel* ImageOk;
    QLabel* ImageError;
    QLabel* lbInfo;
    QLabel* Label1;
    QProgressBar* AdvProgressBar1 = nullptr;
    QLabel* Label2;
    QWidget* pnBottom;
    QCheckBox* chCheckUpdates;
    QPushButton* btUpdateLater;
    QPushButton* btAction;
    QMenu* popLater;

signals:
    void OnCheckOnStartToggle(bool value);
    void OnBeforeRestart();

public slots:
    void btActionClick();
    void btUpdateLaterClick();
    void Quit1Click();
    void chCheckUpdatesClick(bool checked);
    void WebUpdateFileProgress(const QString& file, qint64 position, qint64 size);
    void WebUpdateStatus(const QString& text, int statusCode, int errorCode);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    // Every way of closing ends here: a running download is cancelled and,
    // outside result mode, the component's connection ends. The dialog never
    // holds up the end of the user's session.
    void done(int result) override;

private:
    void FitSize();
    void EdgeProgressBar();
    void ShowResult(bool ok, const QString& status, const QString& detail = {});
    void StartDownload();
    void ShowStaged();
    void ShowMessage(const QString& text, const QString& detail);

    QPointer<TWebUpdate> FWebUpdate;
    bool FUpdating = false;
    bool FCancelled = false;
    bool FRestart = false;
    bool FDialogMode = false;
    TUpdateLaterOption FUpdateLaterOption = uloNone;
    bool FSettingCheck = false;
    // The file being downloaded and when it started, for its rate.
    QString FProgressFile;
    QElapsedTimer FProgressClock;
};
