#pragma once
// The Tabor desk microphone: gooseneck microphone, one push button between two lights.
#include "product/umcHIDProductFrame.h"

class TfmTabor : public TmcHIDProductFrame {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TfmTabor(QWidget* Parent = nullptr);
    THotSpot* GetHotSpot(int Id) const override;

private:
    void hsTaborHotSpotClick(THotSpot* HotSpot);
};
