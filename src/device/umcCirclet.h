/*
 * Declares the mono and stereo Circlet models. Both pass identical arguments to FillModelSpecs
 * (ten buttons, three LEDs, the full action-table size), so only ClassName and the type tell them
 * apart.
 */
#pragma once
// Circlet, mono and stereo: ten buttons, three LEDs, microphone and speaker.
#include "device/umcHIDInterface.h"

class TmcCircletMono : public TmcHIDModel<TmcCircletMono> {
public:
    using TmcHIDModel::TmcHIDModel;
    static constexpr const char* ClassName = "TmcCircletMono";
    static void BaseSpecs(TmcHIDProductSpecs& Specs)
    {
        FillModelSpecs(Specs, 10, 3, true, true, false, MaxActionEntires);
    }
};

class TmcCircletStereo : public TmcHIDModel<TmcCircletStereo> {
public:
    using TmcHIDModel::TmcHIDModel;
    static constexpr const char* ClassName = "TmcCircletStereo";
    static void BaseSpecs(TmcHIDProductSpecs& Specs)
    {
        FillModelSpecs(Specs, 10, 3, true, true, false, MaxActionEntires);
    }
};
