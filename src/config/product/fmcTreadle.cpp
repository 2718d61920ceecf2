/*
 * Shows the Treadle picture with four pedals, a light and two connectors as hotspots, and turns
 * clicks into object selections.
 */
#include "product/fmcTreadle.h"

TfmTreadle::TfmTreadle(QWidget* Parent) : TmcHIDProductFrame(Parent)
{
    setObjectName(QStringLiteral("fmTreadle"));
    auto* Image = CreatePicture(QStringLiteral("hsTreadle"), PicturePath("Treadle"), QSize(345, 549),
                                {{"button4", 4, "Right Button", 17, 449, 161, 88},
                                 {"button2", 2, "Left Center Button", 33, 103, 147, 167},
                                 {"button3", 3, "Right Center Button", 30, 271, 149, 180},
                                 {"led1", 1, "RGB Light (7 Colors)", 185, 258, 29, 36},
                                 {"ps2Conn", 1, "PS2 Connector for Tabir", 290, 241, 28, 31},
                                 {"usbConn", 1, "USB Connector", 289, 280, 25, 26},
                                 {"button1", 1, "Left Button", 2, 14, 176, 95}});
    connect(Image, &THotSpotImage::HotSpotClick, this, &TfmTreadle::hsTreadleHotSpotClick);
}

THotSpot* TfmTreadle::GetHotSpot(int Id) const
{
    // A negative Id or a missing picture gives no hotspot.
    return ButtonHotSpot(Id);
}

void TfmTreadle::hsTreadleHotSpotClick(THotSpot* HotSpot)
{
    // IDs start at 1 and are reduced by one: "button3" (ID 3) is reported as index 2, the same Id
    // with which GetHotSpot finds "button3".
    SelectByName(HotSpot, UsbButtonLed, TmcHotSpotIndex::IDMinus1);
}
