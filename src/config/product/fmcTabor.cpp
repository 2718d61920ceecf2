/*
 * Shows the Tabor picture with five clickable parts and turns clicks into object selections for
 * the owning view.
 */
#include "product/fmcTabor.h"

TfmTabor::TfmTabor(QWidget* Parent) : TmcHIDProductFrame(Parent)
{
    setObjectName(QStringLiteral("fmTabor"));
    auto* Image = CreatePicture(QStringLiteral("hsTabor"), PicturePath("Tabor"), QSize(351, 542),
                                {{"usb0", 0, "USB Poweron Initialization", 143, 93, 35, 30},
                                 {"mic1", 0, "Microphone", 149, 254, 53, 52},
                                 {"button0", 0, "Push Button", 159, 455, 36, 22},
                                 {"led0", 0, "Light normally used for power on status", 131, 456, 12, 11},
                                 {"led1", 0, "Light normally used for mute status", 210, 456, 10, 12}});
    connect(Image, &THotSpotImage::HotSpotClick, this, &TfmTabor::hsTaborHotSpotClick);
}

THotSpot* TfmTabor::GetHotSpot(int Id) const
{
    return ButtonHotSpot(Id);
}

void TfmTabor::hsTaborHotSpotClick(THotSpot* HotSpot)
{
    // Each part has ID 0 and the ID is passed unchanged, so every selection reports index 0 and
    // only the object type taken from the name differs.
    SelectByName(HotSpot, UsbButtonLedMic, TmcHotSpotIndex::ID);
}
