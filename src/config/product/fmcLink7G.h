#pragma once
// The Link 7G headset adapter: two jacks, a mute button between two lights, the USB cable.
#include "product/umcHIDProductFrame.h"

class TfmLink7G : public TmcHIDProductFrame {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TfmLink7G(QWidget* Parent = nullptr);
    THotSpot* GetHotSpot(int Id) const override;

private:
    void hsLink7GHotSpotClick(THotSpot* HotSpot);
};
