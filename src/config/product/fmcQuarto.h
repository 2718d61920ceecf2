#pragma once
// The Quarto desk microphone: only the microphone and the USB connector are parts to pick.
#include "product/umcHIDProductFrame.h"

class TfmQuarto : public TmcHIDProductFrame {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TfmQuarto(QWidget* Parent = nullptr);
    THotSpot* GetHotSpot(int Id) const override;

private:
    void hsQuartoHotSpotClick(THotSpot* HotSpot);
};
