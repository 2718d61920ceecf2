#pragma once
// The first Sorrel model in its bootloader: a bare circuit board with a
// notice asking for firmware.
#include <QColor>
#include <QTimer>

#include "product/umcHIDProductFrame.h"

class QLabel;

class TfmSorrelBL : public TmcHIDProductFrame {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TfmSorrelBL(QWidget* Parent = nullptr);

    QLabel* Notice() const { return FNotice; }
    // The notice's text slowly changes colour while it is shown.
    bool Blinking() const { return FBlinking; }
    void SetBlinking(bool Value);

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    void Blink();
    void SetNoticeColor(const QColor& Color);

    QLabel* FNotice;
    QTimer FBlinkTimer;
    bool FBlinking = true;
    bool FBright = false;
};
