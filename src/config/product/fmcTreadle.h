#pragma once
// The Treadle foot switch: four pedals, an RGB light, PS/2 and USB connectors.
#include "product/umcHIDProductFrame.h"

class TfmTreadle : public TmcHIDProductFrame {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TfmTreadle(QWidget* Parent = nullptr);
    THotSpot* GetHotSpot(int Id) const override;

private:
    void hsTreadleHotSpotClick(THotSpot* HotSpot);
};
