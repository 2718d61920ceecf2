#pragma once
// Quarto: ten buttons, three LEDs, microphone and speaker.
#include "device/umcHIDInterface.h"

class TmcQuarto : public TmcHIDModel<TmcQuarto> {
public:
    using TmcHIDModel::TmcHIDModel;
    static constexpr const char* ClassName = "TmcQuarto";
    static void BaseSpecs(TmcHIDProductSpecs& Specs)
    {
        FillModelSpecs(Specs, 10, 3, true, true, false, MaxActionEntires);
    }
};
