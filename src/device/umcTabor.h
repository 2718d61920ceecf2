#pragma once
// Tabor: ten buttons, three LEDs, microphone and speaker.
#include "device/umcHIDInterface.h"

class TmcTabor : public TmcHIDModel<TmcTabor> {
public:
    using TmcHIDModel::TmcHIDModel;
    static constexpr const char* ClassName = "TmcTabor";
    static void BaseSpecs(TmcHIDProductSpecs& Specs)
    {
        FillModelSpecs(Specs, 10, 3, true, true, false, MaxActionEntires);
    }
};
