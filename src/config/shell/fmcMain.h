#pragma once
// The application's main window. It is never shown: the program lives in the
// tray, and closing this window ends the run.
#include <QWidget>

class TfmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfmMain(QWidget* Parent = nullptr);

protected:
    void closeEvent(QCloseEvent* Event) override;
};
