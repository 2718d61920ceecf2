#pragma once
// The Bracer elbow switch: one large oval pad; its hot spots have no hints and no colours.
#include "product/umcHIDProductFrame.h"

class TfmBracer : public TmcHIDProductFrame {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TfmBracer(QWidget* Parent = nullptr);
    THotSpot* GetHotSpot(int Id) const override;

private:
    void hsBracerHotSpotClick(THotSpot* HotSpot);
};
