#pragma once
// The bootloader (product ID 0x7002) as which the current models enumerate during a firmware update. It has
// no action table.
#include "device/umcHIDInterface.h"

class TmcCorvel7GBL : public TmcHIDModel<TmcCorvel7GBL> {
public:
    using TmcHIDModel::TmcHIDModel;
    static constexpr const char* ClassName = "TmcCorvel7GBL";
    static void BaseSpecs(TmcHIDProductSpecs& Specs) { FillModelSpecs(Specs, 0, 0, false, false, true, 0); }
};
