#pragma once
// The type library of the development kit: member tables of the six
// automation interfaces and the event queue, the enumerations and classes,
// and the library's text.
#include <string>

#include "com/ComTypeInfo.h"
#include "devkit/cvk.h"

#define CVK_EXPORT __attribute__((visibility("default")))

namespace cvk {

extern const tvxcom::InterfaceInfo IcvManagerInfo;
extern const tvxcom::InterfaceInfo IcvManagerEventsInfo;
extern const tvxcom::InterfaceInfo IcvProductInfo;
extern const tvxcom::InterfaceInfo IcvProductsInfo;
extern const tvxcom::InterfaceInfo IcvActionsInfo;
extern const tvxcom::InterfaceInfo IcvActionInfo;
extern const tvxcom::InterfaceInfo IcvEventQueueInfo;

// The whole library (attributes, enumerations, interfaces, classes).
CVK_EXPORT const tvxcom::TypeLibInfo& TypeLibrary();

// The library's IDL-like text, produced once from the tables.
const std::string& TypeLibText();

} // namespace cvk
