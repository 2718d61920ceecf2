/*
 * Shows the Sorrel picture with its stylus and USB box parts as hotspots. Clicks become object
 * selections, and GetHotSpot gives the button hotspots by a zero-based index.
 */
#include "product/fmcSorrel.h"

TfmSorrel::TfmSorrel(QWidget* Parent) : TmcHIDProductFrame(Parent)
{
    setObjectName(QStringLiteral("fmSorrel"));
    auto* Image = CreatePicture(
        QStringLiteral("hsSorrel"), PicturePath("Sorrel"), QSize(281, 538),
        {{"mic1", 1, "Microphone", 15, 7, 32, 50},
         {"led1", 1, "Light on Sorrel body ", 25, 82, 12, 14},
         {"button1", 1, "Top half of top button #1", 20, 100, 22, 37},
         {"button2", 2, "Bottom half of top button #2", 20, 137, 22, 38},
         {"button4", 4, "This button is Wacom Stylus button #4.  This button can not be programmed.", 20, 315,
          21, 41},
         {"button5", 5, "This button is Wacom Stylus button #5.  This button can not be programmed.", 20, 356,
          20, 43},
         {"init1", 1,
          "This hotpoint is used to trigger actions on initialization \r\n(when power is turned on or "
          "microphone is plugged in.)",
          65, 60, 50, 52},
         {"led2", 2, "Light (LED) on USB box.", 160, 71, 15, 14},
         {"button3", 3, "Sorrel push button on USB box #3", 154, 109, 25, 26}});
    Image->SetHandCursor(false);
    connect(Image, &THotSpotImage::HotSpotClick, this, &TfmSorrel::hsSorrelHotSpotClick);
}

THotSpot* TfmSorrel::GetHotSpot(int Id) const
{
    // Buttons 4 and 5 are the stylus's own and cannot be programmed.
    if (Id > 3) return nullptr;
    // Id is zero-based, so Id 0 looks up the hotspot named "button1".
    return ButtonHotSpot(Id);
}

void TfmSorrel::hsSorrelHotSpotClick(THotSpot* HotSpot)
{
    // IDs here start at 1, so one is subtracted: "led2" (ID 2) is reported as index 1 and "init1"
    // as index 0, matching the zero-based Id that GetHotSpot takes.
    SelectByName(HotSpot, ButtonInitLedMic, TmcHotSpotIndex::IDMinus1);
}
