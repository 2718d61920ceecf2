/*
 * Maps each supported USB product ID to the model class for it, and lists the model classes
 * themselves. Both tables are function-local static arrays built on the first call, so every call
 * returns a view of the same storage. FindProductClass scans ProductIDTable from the top and takes
 * the first match.
 */
#include "device/umcProductTable.h"

#include <array>

#include "device/umcBracer.h"
#include "device/umcCirclet.h"
#include "device/umcCorvel7GBL.h"
#include "device/umcLattice4m.h"
#include "device/umcLink7G.h"
#include "device/umcPalmer.h"
#include "device/umcQuarto.h"
#include "device/umcSorrel.h"
#include "device/umcTabor.h"
#include "device/umcTaborPro.h"
#include "device/umcTreadle.h"

std::span<const TmcProductIDEntry> ProductIDTable()
{
    // Several IDs share one class: the eight IDs 0x7203 to 0x7217, and also 0x7801, map to
    // TmcTabor, and 0x7103 to 0x7111 map to TmcSorrel65. The size 32 equals the rows listed; a
    // shorter list would leave rows with ID 0 and a null class.
    static const std::array<TmcProductIDEntry, 32> table = {{
        {0x7002, &TmcCorvel7GBL::Class()},  {0x7101, &TmcSorrel::Class()},
        {0x7102, &TmcSorrelBL::Class()},    {0x7103, &TmcSorrel65::Class()},
        {0x7105, &TmcSorrel65::Class()},    {0x7107, &TmcSorrel65::Class()},
        {0x7109, &TmcSorrel65::Class()},    {0x7111, &TmcSorrel65::Class()},
        {0x7201, &TmcTaborPro::Class()},    {0x7203, &TmcTabor::Class()},
        {0x7205, &TmcTabor::Class()},       {0x7207, &TmcTabor::Class()},
        {0x7209, &TmcTabor::Class()},       {0x7211, &TmcTabor::Class()},
        {0x7213, &TmcTabor::Class()},       {0x7215, &TmcTabor::Class()},
        {0x7217, &TmcTabor::Class()},       {0x7301, &TmcTreadle::Class()},
        {0x7401, &TmcBracer::Class()},      {0x7501, &TmcLattice4m::Class()},
        {0x7503, &TmcLattice4m::Class()},   {0x7601, &TmcLink7G::Class()},
        {0x7603, &TmcLink7G::Class()},      {0x7605, &TmcLink7G::Class()},
        {0x7651, &TmcLink7G::Class()},      {0x7653, &TmcLink7G::Class()},
        {0x7701, &TmcPalmer::Class()},      {0x7801, &TmcTabor::Class()},
        {0x7803, &TmcQuarto::Class()},      {0x7805, &TmcQuarto::Class()},
        {0x7901, &TmcCircletMono::Class()}, {0x7903, &TmcCircletStereo::Class()},
    }};
    return table;
}

std::span<const TmcHIDProductClassRef> ModelClasses()
{
    // Names each class once, although ProductIDTable repeats some of them.
    static const std::array<TmcHIDProductClassRef, 14> classes = {
        &TmcTabor::Class(),       &TmcTaborPro::Class(),      &TmcQuarto::Class(),  &TmcSorrel::Class(),
        &TmcSorrelBL::Class(),    &TmcSorrel65::Class(),      &TmcTreadle::Class(), &TmcBracer::Class(),
        &TmcLattice4m::Class(),   &TmcPalmer::Class(),        &TmcLink7G::Class(),  &TmcCorvel7GBL::Class(),
        &TmcCircletMono::Class(), &TmcCircletStereo::Class(),
    };
    return classes;
}

TmcHIDProductClassRef FindProductClass(uint16_t APID)
{
    // A linear scan. An ID in no row, such as 0x7000, gives null.
    for (const auto& row : ProductIDTable())
        if (row.ProductID == APID) return row.ProductClass;
    return nullptr;
}
