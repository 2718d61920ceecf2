#pragma once
// The Lattice 4m array microphone; its picture has no hot spots.
#include "product/umcHIDProductFrame.h"

class TfmLattice4m : public TmcHIDProductFrame {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TfmLattice4m(QWidget* Parent = nullptr);
    THotSpot* GetHotSpot(int Id) const override;

private:
    void hsLattice4mHotSpotClick(THotSpot* HotSpot);
};
