/*
 * Shows the Quarto picture with two clickable parts and turns a click on either into an object
 * selection for the owning view.
 */
#include "product/fmcQuarto.h"

TfmQuarto::TfmQuarto(QWidget* Parent) : TmcHIDProductFrame(Parent)
{
    setObjectName(QStringLiteral("fmQuarto"));
    auto* Image = CreatePicture(QStringLiteral("hsQuarto"), PicturePath("Quarto"), QSize(477, 629),
                                {{"mic", 0, "Microphone", 128, 28, 60, 75},
                                 {"init", 0, "USB connector for initialization", 170, 447, 25, 12}});
    connect(Image, &THotSpotImage::HotSpotClick, this, &TfmQuarto::hsQuartoHotSpotClick);
}

THotSpot* TfmQuarto::GetHotSpot(int Id) const
{
    return ButtonHotSpot(Id);
}

void TfmQuarto::hsQuartoHotSpotClick(THotSpot* HotSpot)
{
    // The hotspot ID is passed unchanged, so both parts, whose IDs are 0, report object index 0.
    SelectByName(HotSpot, InitLedMic, TmcHotSpotIndex::ID);
}
