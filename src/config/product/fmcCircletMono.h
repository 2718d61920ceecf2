#pragma once
// The Circlet desk microphone, mono model; its picture has no hot spots.
#include "product/umcHIDProductFrame.h"

class TfmCircletMono : public TmcHIDProductFrame {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TfmCircletMono(QWidget* Parent = nullptr);
    THotSpot* GetHotSpot(int Id) const override;

private:
    void hsCircletMonoHotSpotClick(THotSpot* HotSpot);
};
