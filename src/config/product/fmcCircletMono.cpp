/*
 * Shows the mono Circlet picture, created at 351 by 542 with an empty hot-spot list. Any click
 * still goes to SelectByName with UsbButtonLedMic and ID, and GetHotSpot defers to ButtonHotSpot.
 */
#include "product/fmcCircletMono.h"

TfmCircletMono::TfmCircletMono(QWidget* Parent) : TmcHIDProductFrame(Parent)
{
    setObjectName(QStringLiteral("fmCircletMono"));
    auto* Image =
        CreatePicture(QStringLiteral("hsCircletMono"), PicturePath("CircletMono"), QSize(351, 542), {});
    connect(Image, &THotSpotImage::HotSpotClick, this, &TfmCircletMono::hsCircletMonoHotSpotClick);
}

THotSpot* TfmCircletMono::GetHotSpot(int Id) const
{
    return ButtonHotSpot(Id);
}

void TfmCircletMono::hsCircletMonoHotSpotClick(THotSpot* HotSpot)
{
    SelectByName(HotSpot, UsbButtonLedMic, TmcHotSpotIndex::ID);
}
