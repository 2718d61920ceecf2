/*
 * Shows the stereo Circlet picture, created at 351 by 542 with an empty hot-spot list. Any click
 * goes to SelectByName with UsbButtonLedMic and ID, and GetHotSpot defers to ButtonHotSpot.
 */
#include "product/fmcCircletStereo.h"

TfmCircletStereo::TfmCircletStereo(QWidget* Parent) : TmcHIDProductFrame(Parent)
{
    setObjectName(QStringLiteral("fmCircletStereo"));
    auto* Image =
        CreatePicture(QStringLiteral("hsCircletStereo"), PicturePath("CircletStereo"), QSize(351, 542), {});
    connect(Image, &THotSpotImage::HotSpotClick, this, &TfmCircletStereo::hsCircletStereoHotSpotClick);
}

THotSpot* TfmCircletStereo::GetHotSpot(int Id) const
{
    return ButtonHotSpot(Id);
}

void TfmCircletStereo::hsCircletStereoHotSpotClick(THotSpot* HotSpot)
{
    SelectByName(HotSpot, UsbButtonLedMic, TmcHotSpotIndex::ID);
}
