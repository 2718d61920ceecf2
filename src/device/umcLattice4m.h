#pragma once
// Lattice 4m: one button, two LEDs, microphone and speaker.
#include "device/umcHIDInterface.h"

class TmcLattice4m : public TmcHIDModel<TmcLattice4m> {
public:
    using TmcHIDModel::TmcHIDModel;
    static constexpr const char* ClassName = "TmcLattice4m";
    static void BaseSpecs(TmcHIDProductSpecs& Specs)
    {
        FillModelSpecs(Specs, 1, 2, true, true, false, MaxActionEntires);
    }
};
