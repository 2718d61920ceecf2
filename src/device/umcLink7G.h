#pragma once
// Link 7G: one button, three LEDs, microphone and speaker.
#include "device/umcHIDInterface.h"

class TmcLink7G : public TmcHIDModel<TmcLink7G> {
public:
    using TmcHIDModel::TmcHIDModel;
    static constexpr const char* ClassName = "TmcLink7G";
    static void BaseSpecs(TmcHIDProductSpecs& Specs)
    {
        FillModelSpecs(Specs, 1, 3, true, true, false, MaxActionEntires);
    }
};
