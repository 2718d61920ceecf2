#pragma once
// Sorrel: three buttons, two RGB LEDs, a microphone and no speaker. The first
// model (0x7101) with its own bootloader (0x7102), and the later Sorrel 65.
#include "device/umcHIDInterface.h"

inline void SorrelSpecs(TmcHIDProductSpecs& Specs, bool Bootloader, int MaxActions)
{
    FillModelSpecs(Specs, 3, 2, true, false, Bootloader, MaxActions);
    Specs.LedDescription[0] = "RGB LED on USB box";
    Specs.LedDescription[1] = "RGB LED on Sorrel body";
}

class TmcSorrel : public TmcHIDModel<TmcSorrel> {
public:
    using TmcHIDModel::TmcHIDModel;
    static constexpr const char* ClassName = "TmcSorrel";
    static void BaseSpecs(TmcHIDProductSpecs& Specs) { SorrelSpecs(Specs, false, MaxActionEntires); }
};

// The first Sorrel's bootloader: it still describes its buttons and LEDs.
class TmcSorrelBL : public TmcHIDModel<TmcSorrelBL> {
public:
    using TmcHIDModel::TmcHIDModel;
    static constexpr const char* ClassName = "TmcSorrelBL";
    static void BaseSpecs(TmcHIDProductSpecs& Specs) { SorrelSpecs(Specs, true, 0); }
};

class TmcSorrel65 : public TmcHIDModel<TmcSorrel65> {
public:
    using TmcHIDModel::TmcHIDModel;
    static constexpr const char* ClassName = "TmcSorrel65";
    static void BaseSpecs(TmcHIDProductSpecs& Specs) { SorrelSpecs(Specs, false, MaxActionEntires); }
};
