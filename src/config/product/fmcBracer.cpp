/*
 * Builds the Bracer picture with two hot spots, an "init" rectangle and an elliptical "button1",
 * both without hints. It hides highlights, passes each click to SelectByName with InitButtonLedMic
 * and IDMinus1, and answers GetHotSpot through ButtonHotSpot.
 */
#include "product/fmcBracer.h"

TfmBracer::TfmBracer(QWidget* Parent) : TmcHIDProductFrame(Parent)
{
    setObjectName(QStringLiteral("fmBracer"));
    auto* Image = CreatePicture(
        QStringLiteral("hsBracer"), PicturePath("Bracer"), QSize(347, 542),
        {{"init", 1, "", 297, 272, 52, 33}, {"button1", 1, "", 21, 202, 271, 124, THotSpotShape::Ellipse}});
    Image->SetShowHighlights(false);
    connect(Image, &THotSpotImage::HotSpotClick, this, &TfmBracer::hsBracerHotSpotClick);
}

THotSpot* TfmBracer::GetHotSpot(int Id) const
{
    return ButtonHotSpot(Id);
}

void TfmBracer::hsBracerHotSpotClick(THotSpot* HotSpot)
{
    SelectByName(HotSpot, InitButtonLedMic, TmcHotSpotIndex::IDMinus1);
}
