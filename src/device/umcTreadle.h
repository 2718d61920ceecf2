#pragma once
// Treadle: four buttons, three LEDs, microphone and speaker.
#include "device/umcHIDInterface.h"

class TmcTreadle : public TmcHIDModel<TmcTreadle> {
public:
    using TmcHIDModel::TmcHIDModel;
    static constexpr const char* ClassName = "TmcTreadle";
    static void BaseSpecs(TmcHIDProductSpecs& Specs)
    {
        FillModelSpecs(Specs, 4, 3, true, true, false, MaxActionEntires);
    }
};
