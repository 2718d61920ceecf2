/*
 * Shows the bootloader board picture with no hot spots, no click handler and no GetHotSpot
 * override.
 */
#include "product/fmcCorvel7GBL.h"

TfmCorvel7GBL::TfmCorvel7GBL(QWidget* Parent) : TmcHIDProductFrame(Parent)
{
    setObjectName(QStringLiteral("fmCorvel7GBL"));
    CreatePicture(QStringLiteral("hsCorvel7GBL"), PicturePath("Corvel7GBL"), QSize(312, 505), {});
}
