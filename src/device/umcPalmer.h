#pragma once
// Palmer: thirteen buttons, three LEDs, microphone and speaker.
#include "device/umcHIDInterface.h"

class TmcPalmer : public TmcHIDModel<TmcPalmer> {
public:
    using TmcHIDModel::TmcHIDModel;
    static constexpr const char* ClassName = "TmcPalmer";
    static void BaseSpecs(TmcHIDProductSpecs& Specs)
    {
        FillModelSpecs(Specs, 13, 3, true, true, false, MaxActionEntires);
    }
};
