#pragma once
// The Circlet desk microphone, stereo model; its picture has no hot spots.
#include "product/umcHIDProductFrame.h"

class TfmCircletStereo : public TmcHIDProductFrame {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TfmCircletStereo(QWidget* Parent = nullptr);
    THotSpot* GetHotSpot(int Id) const override;

private:
    void hsCircletStereoHotSpotClick(THotSpot* HotSpot);
};
