/*
 * Builds the Link 7G picture with six hinted hot spots: initialization, two lights, the button and
 * the two jacks. Each click reaches SelectByName with ButtonInitLedMic and IDMinus1, and
 * GetHotSpot defers to ButtonHotSpot.
 */
#include "product/fmcLink7G.h"

TfmLink7G::TfmLink7G(QWidget* Parent) : TmcHIDProductFrame(Parent)
{
    setObjectName(QStringLiteral("fmLink7G"));
    // In each entry the number after the name matches the name's digit, as "led2" with 2. The four
    // numbers after the hint place the spot on the 283 by 501 picture.
    auto* Image = CreatePicture(
        QStringLiteral("hsLink7G"), PicturePath("Link7G"), QSize(283, 501),
        {{"init", 1,
          "This hotpoint is used to trigger actions on initialization \r\n(when power is turned on or "
          "adapter is plugged in.)",
          110, 392, 56, 92},
         {"led2", 2, "RGB light normally used for mute status", 135, 143, 21, 21},
         {"button1", 1, "Programmable push button normally used for muting microphone.", 117, 188, 57, 57},
         {"mic1", 1, "3.5mm mono microphone connector.", 87, 29, 35, 11},
         {"spk1", 1, "3.5mm mono/stero speaker connector.", 153, 27, 35, 11},
         {"led1", 1, "Green light normally used for power status", 135, 269, 21, 21}});
    connect(Image, &THotSpotImage::HotSpotClick, this, &TfmLink7G::hsLink7GHotSpotClick);
}

THotSpot* TfmLink7G::GetHotSpot(int Id) const
{
    return ButtonHotSpot(Id);
}

void TfmLink7G::hsLink7GHotSpotClick(THotSpot* HotSpot)
{
    SelectByName(HotSpot, ButtonInitLedMic, TmcHotSpotIndex::IDMinus1);
}
