/*
 * Shows a Sorrel without firmware as a bare picture and lays a framed notice over it. While the
 * frame is visible, the notice's text alternates between a dark and a light red. Blinking is on
 * from the start, the timer runs only between show and hide, and turning blinking off returns the
 * text to its base colour.
 */
#include "product/fmcSorrelBL.h"

#include <QLabel>

namespace {
const QColor NoticeColor(176, 0, 32);
const QColor NoticeBlinkColor(229, 115, 115);
constexpr int BlinkInterval = 700;
} // namespace

TfmSorrelBL::TfmSorrelBL(QWidget* Parent) : TmcHIDProductFrame(Parent)
{
    setObjectName(QStringLiteral("fmSorrelBL"));
    THotSpotImage* Image =
        CreatePicture(QStringLiteral("hsSorrelBL"), PicturePath("SorrelBL"), QSize(332, 550), {});

    // The notice is a child of the picture, so it is drawn over the board image at fixed picture
    // coordinates.
    FNotice = new QLabel(Image);
    FNotice->setObjectName(QStringLiteral("lbMissingFirmware"));
    FNotice->setGeometry(88, 280, 225, 241);
    FNotice->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    FNotice->setLineWidth(2);
    FNotice->setAlignment(Qt::AlignCenter);
    FNotice->setWordWrap(true);
    FNotice->setAutoFillBackground(true);
    FNotice->setText(QStringLiteral("Corvel Sorrel with Missing Firmware.\n\nPlease Download Firmware"));
    QFont Font(QStringLiteral("Arial"));
    Font.setBold(true);
    Font.setPointSize(11);
    FNotice->setFont(Font);
    SetNoticeColor(NoticeColor);

    FBlinkTimer.setInterval(BlinkInterval);
    connect(&FBlinkTimer, &QTimer::timeout, this, &TfmSorrelBL::Blink);
}

// The timer runs only while the frame is on screen.
void TfmSorrelBL::showEvent(QShowEvent* Event)
{
    TmcHIDProductFrame::showEvent(Event);
    if (FBlinking) FBlinkTimer.start();
}

void TfmSorrelBL::hideEvent(QHideEvent* Event)
{
    TmcHIDProductFrame::hideEvent(Event);
    FBlinkTimer.stop();
}

void TfmSorrelBL::SetBlinking(bool Value)
{
    FBlinking = Value;
    if (Value && isVisible()) {
        FBlinkTimer.start();
    } else {
        FBlinkTimer.stop();
        // Resetting the phase makes the next blink start with the light colour.
        FBright = false;
        SetNoticeColor(NoticeColor);
    }
}

void TfmSorrelBL::Blink()
{
    FBright = !FBright;
    SetNoticeColor(FBright ? NoticeBlinkColor : NoticeColor);
}

void TfmSorrelBL::SetNoticeColor(const QColor& Color)
{
    // Only the text colour role changes; the auto-filled background keeps the palette's window
    // colour.
    QPalette Palette = FNotice->palette();
    Palette.setColor(QPalette::WindowText, Color);
    FNotice->setPalette(Palette);
}
