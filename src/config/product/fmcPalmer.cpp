/*
 * Shows the Palmer picture with an empty hot-spot list. It sends any click to SelectByName with
 * UsbButtonLedMic and ID, and finds hot spots through ButtonHotSpot.
 */
#include "product/fmcPalmer.h"

TfmPalmer::TfmPalmer(QWidget* Parent) : TmcHIDProductFrame(Parent)
{
    setObjectName(QStringLiteral("fmPalmer"));
    auto* Image = CreatePicture(QStringLiteral("hsPalmer"), PicturePath("Palmer"), QSize(410, 542), {});
    connect(Image, &THotSpotImage::HotSpotClick, this, &TfmPalmer::hsPalmerHotSpotClick);
}

THotSpot* TfmPalmer::GetHotSpot(int Id) const
{
    return ButtonHotSpot(Id);
}

void TfmPalmer::hsPalmerHotSpotClick(THotSpot* HotSpot)
{
    SelectByName(HotSpot, UsbButtonLedMic, TmcHotSpotIndex::ID);
}
