#pragma once
// Bracer: one button, three LEDs, microphone and speaker.
#include "device/umcHIDInterface.h"

class TmcBracer : public TmcHIDModel<TmcBracer> {
public:
    using TmcHIDModel::TmcHIDModel;
    static constexpr const char* ClassName = "TmcBracer";
    static void BaseSpecs(TmcHIDProductSpecs& Specs)
    {
        FillModelSpecs(Specs, 1, 3, true, true, false, MaxActionEntires);
    }
};
