/*
 * Shows the Lattice 4m picture with an empty hot-spot list. It sends any click to SelectByName
 * with UsbButtonLedMic and ID, and finds hot spots through ButtonHotSpot.
 */
#include "product/fmcLattice4m.h"

TfmLattice4m::TfmLattice4m(QWidget* Parent) : TmcHIDProductFrame(Parent)
{
    setObjectName(QStringLiteral("fmLattice4m"));
    auto* Image = CreatePicture(QStringLiteral("hsLattice4m"), PicturePath("Lattice4m"), QSize(381, 581), {});
    connect(Image, &THotSpotImage::HotSpotClick, this, &TfmLattice4m::hsLattice4mHotSpotClick);
}

THotSpot* TfmLattice4m::GetHotSpot(int Id) const
{
    return ButtonHotSpot(Id);
}

void TfmLattice4m::hsLattice4mHotSpotClick(THotSpot* HotSpot)
{
    SelectByName(HotSpot, UsbButtonLedMic, TmcHotSpotIndex::ID);
}
