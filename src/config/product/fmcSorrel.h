#pragma once
// The Sorrel stylus microphone and its USB box.
#include "product/umcHIDProductFrame.h"

class TfmSorrel : public TmcHIDProductFrame {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TfmSorrel(QWidget* Parent = nullptr);
    THotSpot* GetHotSpot(int Id) const override;

private:
    void hsSorrelHotSpotClick(THotSpot* HotSpot);
};
