/*
 * Shows the Tabor Pro picture with its buttons, lights, microphone, mouse pad and USB port as
 * hotspots. A click becomes an object type, found from the hotspot's name, with the hotspot ID as
 * the object index. GetHotSpot finds button hotspots by a zero-based index for simulated clicks.
 */
#include "product/fmcTaborPro.h"

TfmTaborPro::TfmTaborPro(QWidget* Parent) : TmcHIDProductFrame(Parent)
{
    setObjectName(QStringLiteral("fmTaborPro"));
    auto* Image = CreatePicture(QStringLiteral("hsTaborPro"), PicturePath("TaborPro"), QSize(329, 542),
                                {{"mic3", 3, "Microphone (at the end of gooseneck)", 135, 239, 59, 59},
                                 {"button4", 4, "Bottom Middle Button", 141, 444, 46, 45},
                                 {"button1", 1, "Left Top Button", 41, 344, 44, 40},
                                 {"button2", 2, "Left Middle Button", 48, 395, 41, 39},
                                 {"button3", 3, "Left Bottom Button", 59, 445, 32, 38},
                                 {"button7", 7, "Right Top Button", 244, 344, 46, 40},
                                 {"button6", 0, "Right Middle Button", 239, 393, 43, 40},
                                 {"button5", 5, "Right Bottom Button", 239, 444, 32, 39},
                                 {"led1", 1, "Left RGB Light (7 colors)", 124, 313, 16, 19},
                                 {"led2", 2, "Middle RGB Light (7 colors)", 157, 323, 16, 17},
                                 {"led3", 3, "Right RGB Light (7 colors)", 189, 314, 16, 17},
                                 {"mouseandbutton8", 8, "Mouse and Mouse Button", 121, 344, 88, 86},
                                 {"usb", 0,
                                  "USB port, used for initialization.  These actions are carried out when "
                                  "device is started (or plugged in).",
                                  143, 103, 42, 36}});
    connect(Image, &THotSpotImage::HotSpotClick, this, &TfmTaborPro::hsTaborProHotSpotClick);
}

THotSpot* TfmTaborPro::GetHotSpot(int Id) const
{
    // Id k looks up the hotspot named "button" followed by k+1, so Id 0 finds "button1".
    return ButtonHotSpot(Id);
}

void TfmTaborPro::hsTaborProHotSpotClick(THotSpot* HotSpot)
{
    // The first word of the list that is found in the lower-cased name decides the type, so for
    // "mouseandbutton8" the list's order decides between the words it holds. Its ID 8 is passed
    // unchanged as the index.
    SelectByName(HotSpot, UsbButtonLedMic, TmcHotSpotIndex::ID);
}
