#pragma once
// The product-ID table: the one place that maps the family's USB product IDs
// (vendor 0x2958) to their model classes. Searched from the first row; an ID
// in no row is not supported.
#include <cstdint>
#include <span>

#include "device/umcHIDInterface.h"

struct TmcProductIDEntry {
    uint16_t ProductID;
    TmcHIDProductClassRef ProductClass;
};

std::span<const TmcProductIDEntry> ProductIDTable();
// Every model class, once each, in the order of the model table.
std::span<const TmcHIDProductClassRef> ModelClasses();
// The class of the first row with this product ID, or null.
TmcHIDProductClassRef FindProductClass(uint16_t APID);
