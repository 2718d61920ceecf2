#pragma once
// Tabor Pro: ten buttons, three LEDs, microphone and speaker.
#include "device/umcHIDInterface.h"

class TmcTaborPro : public TmcHIDModel<TmcTaborPro> {
public:
    using TmcHIDModel::TmcHIDModel;
    static constexpr const char* ClassName = "TmcTaborPro";
    static void BaseSpecs(TmcHIDProductSpecs& Specs)
    {
        FillModelSpecs(Specs, 10, 3, true, true, false, MaxActionEntires);
    }
};
