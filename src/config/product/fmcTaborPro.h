#pragma once
// The Tabor Pro desk microphone: seven buttons around a mouse pad, three RGB lights.
#include "product/umcHIDProductFrame.h"

class TfmTaborPro : public TmcHIDProductFrame {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TfmTaborPro(QWidget* Parent = nullptr);
    THotSpot* GetHotSpot(int Id) const override;

private:
    void hsTaborProHotSpotClick(THotSpot* HotSpot);
};
