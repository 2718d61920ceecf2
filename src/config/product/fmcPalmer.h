#pragma once
// The Palmer hand-held microphone; its picture has no hot spots.
#include "product/umcHIDProductFrame.h"

class TfmPalmer : public TmcHIDProductFrame {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TfmPalmer(QWidget* Parent = nullptr);
    THotSpot* GetHotSpot(int Id) const override;

private:
    void hsPalmerHotSpotClick(THotSpot* HotSpot);
};
