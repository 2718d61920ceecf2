// Member tables of the kit's interfaces, in vtable order. Positions, DispIDs,
// types and values are a published contract: never reorder or renumber.
#include "devkit/cvkTypeLib.h"

using namespace tvxcom;

namespace {

// Short aliases keep each table row on one line; a property's get and put rows differ only in this
// kind.
constexpr MemberKind Get = MemberKind::PropGet;
constexpr MemberKind Put = MemberKind::PropPut;
constexpr MemberKind Meth = MemberKind::Method;

// Return parameters, each pairing a VARIANT type with the C type text written into the library
// text; an optional third argument names the parameter, as with "Fd" or "NewProduct" below.
constexpr ParamInfo RBstr = Ret(VT_BSTR, "BSTR*");
constexpr ParamInfo RLong = Ret(VT_I4, "long*");
constexpr ParamInfo RShort = Ret(VT_I2, "short*");
constexpr ParamInfo RByte = Ret(VT_UI1, "unsigned char*");
constexpr ParamInfo RBool = Ret(VT_BOOL, "VARIANT_BOOL*");
constexpr ParamInfo RManager = Ret(VT_DISPATCH, "IcvManager**");

// Input parameters for property puts, all named "value"; Index is the long index taken by indexed
// properties and by each collection's Item.
constexpr ParamInfo VBstr = In("value", VT_BSTR, "BSTR");
constexpr ParamInfo VLong = In("value", VT_I4, "long");
constexpr ParamInfo VShort = In("value", VT_I2, "short");
constexpr ParamInfo VByte = In("value", VT_UI1, "unsigned char");
constexpr ParamInfo Index = In("Index", VT_I4, "long");

// Enumerations are carried as VT_I4 and differ only in their type text, so REnum("CVEVENTTYPE*")
// is a four-byte integer return shown as CVEVENTTYPE*, and the text must match a name in kEnums.
constexpr ParamInfo REnum(const char* type)
{
    return Ret(VT_I4, type);
}
constexpr ParamInfo VEnum(const char* type)
{
    return In("value", VT_I4, type);
}

// The manager's dual interface has one member, Products at DispID 201, returning the products
// collection.
constexpr MemberInfo kManager[] = {
    Bind<&IcvManager::get_Products>("Products", 201, Get, {Ret(VT_DISPATCH, "IcvProducts**")}),
};

// The product that raised an event; it is the first argument of every event below.
constexpr ParamInfo EvProduct = In("Product", VT_DISPATCH, "IcvProduct*");
// The events are built with DispMember rather than Bind because IcvManagerEvents is dispatch-only
// and has no vtable to bind to; clients receive them by DispID, 201 to 206.
constexpr MemberInfo kManagerEvents[] = {
    DispMember("OnProductAdded", 201, {EvProduct}),
    DispMember("OnProductRemoved", 202, {EvProduct}),
    DispMember("OnButtonEvent", 203,
               {EvProduct, In("Event", VT_I4, "CVEVENTTYPE"), In("Button", VT_I4, "long")}),
    DispMember("OnVoiceCommand", 204, {EvProduct, In("CommandID", VT_I4, "long"), In("Data", VT_I4, "long")}),
    DispMember("OnMicControl", 205,
               {EvProduct, In("MicAction", VT_I4, "CVMICACTIONTYPE"), In("Data", VT_I4, "long")}),
    DispMember("OnJSButtonEvent", 206, {EvProduct, In("BtnMask", VT_I4, "long")}),
};

// Next to IcvManager on the manager object; without pumping it no event arrives.
constexpr MemberInfo kEventQueue[] = {
    BindCustom<&IcvEventQueue::GetEventDescriptor>("GetEventDescriptor", {Ret(VT_I4, "long*", "Fd")}),
    BindCustom<&IcvEventQueue::DispatchEvents>("DispatchEvents", {Ret(VT_I4, "long*", "Dispatched")}),
    BindCustom<&IcvEventQueue::GetDroppedEventCount>("GetDroppedEventCount",
                                                     {Ret(VT_I4, "long*", "Dropped")}),
};

// Rows follow vtable order rather than DispID order: RestoreFactoryActions (219) comes before UID
// (218). Moving either row would change the vtable positions that existing clients call.
constexpr MemberInfo kProduct[] = {
    Bind<&IcvProduct::get_Description>("Description", 201, Get, {RBstr}),
    Bind<&IcvProduct::get_SerialNumber>("SerialNumber", 202, Get, {RBstr}),
    Bind<&IcvProduct::get_Manager>("Manager", 203, Get, {RManager}),
    Bind<&IcvProduct::get_IsValid>("IsValid", 204, Get, {RBool}),
    Bind<&IcvProduct::get_ProductID>("ProductID", 205, Get, {RLong}),
    Bind<&IcvProduct::get_ProductIDStr>("ProductIDStr", 206, Get, {RBstr}),
    Bind<&IcvProduct::get_Manufacturer>("Manufacturer", 207, Get, {RBstr}),
    Bind<&IcvProduct::get_VendorID>("VendorID", 208, Get, {RLong}),
    Bind<&IcvProduct::get_VendorIDStr>("VendorIDStr", 209, Get, {RBstr}),
    Bind<&IcvProduct::get_FirmwareVersionStr>("FirmwareVersionStr", 210, Get, {RBstr}),
    Bind<&IcvProduct::get_ButtonCount>("ButtonCount", 211, Get, {RLong}),
    Bind<&IcvProduct::get_LedCount>("LedCount", 212, Get, {RLong}),
    Bind<&IcvProduct::get_LedDescription>("LedDescription", 213, Get, {Index, RBstr}),
    Bind<&IcvProduct::get_HasMicrophone>("HasMicrophone", 214, Get, {RBool}),
    Bind<&IcvProduct::get_HasSpeaker>("HasSpeaker", 215, Get, {RBool}),
    Bind<&IcvProduct::get_IsBootloader>("IsBootloader", 216, Get, {RBool}),
    Bind<&IcvProduct::get_MaxActionCount>("MaxActionCount", 217, Get, {RLong}),
    Bind<&IcvProduct::RestoreFactoryActions>("RestoreFactoryActions", 219, Meth,
                                             {Ret(VT_DISPATCH, "IcvProduct**", "NewProduct")}),
    Bind<&IcvProduct::get_UID>("UID", 218, Get, {RLong}),
    Bind<&IcvProduct::GetDeviceActionsData>("GetDeviceActionsData", 220, Meth,
                                            {Ret(VT_VARIANT, "VARIANT*", "Data")}),
    Bind<&IcvProduct::SetDeviceActionsData>("SetDeviceActionsData", 221, Meth,
                                            {In("Data", VT_VARIANT, "VARIANT")}),
    Bind<&IcvProduct::get_ConfigurablePartCount>("ConfigurablePartCount", 222, Get, {RLong}),
    Bind<&IcvProduct::get_HardwareVersionStr>("HardwareVersionStr", 223, Get, {RBstr}),
    Bind<&IcvProduct::get_BootloaderVersionStr>("BootloaderVersionStr", 224, Get, {RBstr}),
    Bind<&IcvProduct::UpdateLed>(
        "UpdateLed", 225, Meth,
        {In("LedIndex", VT_I4, "long"), In("LedColor", VT_I4, "CVLEDCOLOR"), In("BlinkRate", VT_I4, "long")}),
};

// The "defaultcollelem" attribute on Item marks it as the collection's default element; Count and
// Item take DispIDs 201 and 202 here, as they do in kActions.
constexpr MemberInfo kProducts[] = {
    Bind<&IcvProducts::get_Count>("Count", 201, Get, {RLong}),
    Bind<&IcvProducts::get_Item>("Item", 202, Get, {Index, Ret(VT_DISPATCH, "IcvProduct**")},
                                 "defaultcollelem"),
    Bind<&IcvProducts::get_Manager>("Manager", 203, Get, {RManager}),
};

// DispIDs go from 202 straight to 204, so 203 is not used by this interface; new members must take
// numbers no existing client already uses.
constexpr MemberInfo kActions[] = {
    Bind<&IcvActions::get_Count>("Count", 201, Get, {RLong}),
    Bind<&IcvActions::get_Item>("Item", 202, Get, {Index, Ret(VT_DISPATCH, "IcvAction**")},
                                "defaultcollelem"),
    Bind<&IcvActions::LoadFromFile>("LoadFromFile", 204, Meth, {In("FileName", VT_BSTR, "BSTR")}),
    Bind<&IcvActions::SaveToFile>("SaveToFile", 205, Meth, {In("FileName", VT_BSTR, "BSTR")}),
    Bind<&IcvActions::Exchange>("Exchange", 206, Meth,
                                {In("Index1", VT_I4, "long"), In("Index2", VT_I4, "long")}),
    Bind<&IcvActions::Clear>("Clear", 207, Meth, {}),
    Bind<&IcvActions::get_DeviceActionCount>("DeviceActionCount", 208, Get, {RLong}),
    Bind<&IcvActions::Add>(
        "Add", 209, Meth,
        {In("ObjectType", VT_I4, "CVOBJECTTYPE"), Ret(VT_DISPATCH, "IcvAction**", "Action")}),
    Bind<&IcvActions::GetRawData>("GetRawData", 210, Meth, {Ret(VT_VARIANT, "VARIANT*", "Buffer")}),
    Bind<&IcvActions::SetRawData>("SetRawData", 211, Meth, {In("Buffer", VT_VARIANT, "VARIANT")}),
};

// A property's get and put rows share one DispID and differ only in kind. Several rows sit outside
// DispID order: UID (209) follows Actions (230), and CmdButtonEvent (217) follows IsValid (234).
// DispIDs 235 and 236 do not appear.
constexpr MemberInfo kAction[] = {
    Bind<&IcvAction::get_ObjectType>("ObjectType", 201, Get, {REnum("CVOBJECTTYPE*")}),
    Bind<&IcvAction::get_DataStr>("DataStr", 202, Get, {RBstr}),
    Bind<&IcvAction::put_DataStr>("DataStr", 202, Put, {VBstr}),
    Bind<&IcvAction::get_ObjectIndex>("ObjectIndex", 203, Get, {RLong}),
    Bind<&IcvAction::put_ObjectIndex>("ObjectIndex", 203, Put, {VLong}),
    Bind<&IcvAction::get_EventType>("EventType", 204, Get, {REnum("CVEVENTTYPE*")}),
    Bind<&IcvAction::put_EventType>("EventType", 204, Put, {VEnum("CVEVENTTYPE")}),
    Bind<&IcvAction::get_ActionType>("ActionType", 205, Get, {REnum("CVACTIONTYPE*")}),
    Bind<&IcvAction::put_ActionType>("ActionType", 205, Put, {VEnum("CVACTIONTYPE")}),
    Bind<&IcvAction::get_LedIndex>("LedIndex", 206, Get, {RByte}),
    Bind<&IcvAction::put_LedIndex>("LedIndex", 206, Put, {VByte}),
    Bind<&IcvAction::get_LedColor>("LedColor", 207, Get, {REnum("CVLEDCOLOR*")}),
    Bind<&IcvAction::put_LedColor>("LedColor", 207, Put, {VEnum("CVLEDCOLOR")}),
    Bind<&IcvAction::get_LedBlinkRate>("LedBlinkRate", 208, Get, {RByte}),
    Bind<&IcvAction::put_LedBlinkRate>("LedBlinkRate", 208, Put, {VByte}),
    Bind<&IcvAction::get_KBLength>("KBLength", 210, Get, {RByte}),
    Bind<&IcvAction::put_KBLength>("KBLength", 210, Put, {VByte}),
    Bind<&IcvAction::get_KBKeys>("KBKeys", 211, Get, {Index, RByte}),
    Bind<&IcvAction::put_KBKeys>("KBKeys", 211, Put, {Index, VByte}),
    Bind<&IcvAction::get_MouseButton>("MouseButton", 212, Get, {REnum("CVMOUSEBUTTON*")}),
    Bind<&IcvAction::put_MouseButton>("MouseButton", 212, Put, {VEnum("CVMOUSEBUTTON")}),
    Bind<&IcvAction::get_MouseX>("MouseX", 213, Get, {RByte}),
    Bind<&IcvAction::put_MouseX>("MouseX", 213, Put, {VByte}),
    Bind<&IcvAction::get_MouseY>("MouseY", 214, Get, {RByte}),
    Bind<&IcvAction::put_MouseY>("MouseY", 214, Put, {VByte}),
    Bind<&IcvAction::get_MouseZ>("MouseZ", 215, Get, {RByte}),
    Bind<&IcvAction::put_MouseZ>("MouseZ", 215, Put, {VByte}),
    Bind<&IcvAction::get_CmdType>("CmdType", 216, Get, {REnum("CVCOMMANDTYPE*")}),
    Bind<&IcvAction::put_CmdType>("CmdType", 216, Put, {VEnum("CVCOMMANDTYPE")}),
    Bind<&IcvAction::get_VolMicAction>("VolMicAction", 218, Get, {REnum("CVVOLUMEACTION*")}),
    Bind<&IcvAction::put_VolMicAction>("VolMicAction", 218, Put, {VEnum("CVVOLUMEACTION")}),
    Bind<&IcvAction::get_VolSpeakerAction>("VolSpeakerAction", 219, Get, {REnum("CVVOLUMEACTION*")}),
    Bind<&IcvAction::put_VolSpeakerAction>("VolSpeakerAction", 219, Put, {VEnum("CVVOLUMEACTION")}),
    Bind<&IcvAction::get_VolMicIncrement>("VolMicIncrement", 221, Get, {RShort}),
    Bind<&IcvAction::put_VolMicIncrement>("VolMicIncrement", 221, Put, {VShort}),
    Bind<&IcvAction::get_VolSpeakerIncrement>("VolSpeakerIncrement", 223, Get, {RShort}),
    Bind<&IcvAction::put_VolSpeakerIncrement>("VolSpeakerIncrement", 223, Put, {VShort}),
    Bind<&IcvAction::get_EventDesc>("EventDesc", 224, Get, {RBstr}),
    Bind<&IcvAction::get_ActionDesc>("ActionDesc", 225, Get, {RBstr}),
    Bind<&IcvAction::get_ActionDetail>("ActionDetail", 226, Get, {RBstr}),
    Bind<&IcvAction::get_ObjectDesc>("ObjectDesc", 227, Get, {RBstr}),
    Bind<&IcvAction::get_ObjectName>("ObjectName", 228, Get, {RBstr}),
    Bind<&IcvAction::get_AsString>("AsString", 231, Get, {RBstr}),
    Bind<&IcvAction::get_Index>("Index", 229, Get, {RLong}),
    Bind<&IcvAction::get_Actions>("Actions", 230, Get, {Ret(VT_DISPATCH, "IcvActions**")}),
    Bind<&IcvAction::get_UID>("UID", 209, Get, {RLong}),
    Bind<&IcvAction::get_CmdButtonIndex>("CmdButtonIndex", 232, Get, {RShort}),
    Bind<&IcvAction::put_CmdButtonIndex>("CmdButtonIndex", 232, Put, {VShort}),
    Bind<&IcvAction::Delete>("Delete", 233, Meth, {}),
    Bind<&IcvAction::get_IsValid>("IsValid", 234, Get, {RBool}),
    Bind<&IcvAction::get_CmdButtonEvent>("CmdButtonEvent", 217, Get, {REnum("CVEVENTTYPE*")}),
    Bind<&IcvAction::put_CmdButtonEvent>("CmdButtonEvent", 217, Put, {VEnum("CVEVENTTYPE")}),
    Bind<&IcvAction::get_VolMicLevel>("VolMicLevel", 220, Get, {RShort}),
    Bind<&IcvAction::put_VolMicLevel>("VolMicLevel", 220, Put, {VShort}),
    Bind<&IcvAction::get_VolSpeakerLevel>("VolSpeakerLevel", 222, Get, {RShort}),
    Bind<&IcvAction::put_VolSpeakerLevel>("VolSpeakerLevel", 222, Put, {VShort}),
    Bind<&IcvAction::get_CmdVoiceID>("CmdVoiceID", 237, Get, {RLong}),
    Bind<&IcvAction::put_CmdVoiceID>("CmdVoiceID", 237, Put, {VLong}),
    Bind<&IcvAction::get_CmdMicAction>("CmdMicAction", 238, Get, {REnum("CVMICACTIONTYPE*")}),
    Bind<&IcvAction::put_CmdMicAction>("CmdMicAction", 238, Put, {VEnum("CVMICACTIONTYPE")}),
    Bind<&IcvAction::get_CmdButtonMask>("CmdButtonMask", 239, Get, {RLong}),
    Bind<&IcvAction::put_CmdButtonMask>("CmdButtonMask", 239, Put, {VLong}),
};

// The numbers given here are the values clients pass and receive. They are not always consecutive:
// CVAC_WILDCARD is 18 after CVAC_COMMAND 9, and CVCM_BUTTONEVENT is 100.
constexpr EnumValue kObjectType[] = {{"CVOB_NONE", 0},    {"CVOB_BUTTON", 1}, {"CVOB_MIC", 2},
                                     {"CVOB_SPEAKER", 3}, {"CVOB_LED", 4},    {"CVOB_SYSTEM", 5}};
constexpr EnumValue kMouseButton[] = {
    {"CVMB_NONE", 0}, {"CVMB_LEFT", 1}, {"CVMB_CENTER", 2}, {"CVMB_RIGHT", 3}};
constexpr EnumValue kEventType[] = {
    {"CVEV_NONE", 0},  {"CVEV_PRESS", 1},  {"CVEV_RELEASE", 2}, {"CVEV_DBLCLICK", 3}, {"CVEV_VOLCHANGE", 4},
    {"CVEV_MUTE", 5},  {"CVEV_UNMUTE", 6}, {"CVEV_PLUG", 7},    {"CVEV_UNPLUG", 8},   {"CVEV_CLICK", 9},
    {"CVEV_INIT", 10}, {"CVEV_HOLD", 11},  {"CVEV_HOLDEND", 12}};
constexpr EnumValue kActionType[] = {{"CVAC_NONE", 0},     {"CVAC_KEYBOARD", 1},    {"CVAC_MOUSE", 2},
                                     {"CVAC_JOYSTICK", 3}, {"CVAC_STRING", 4},      {"CVAC_LED", 5},
                                     {"CVAC_VOLUME", 6},   {"CVAC_CODECSCRIPT", 7}, {"CVAC_MOUSECLICK", 8},
                                     {"CVAC_COMMAND", 9},  {"CVAC_WILDCARD", 18},   {"CVAC_DSP", 19}};
constexpr EnumValue kCommandType[] = {
    {"CVCM_NONE", 0}, {"CVCM_VOICECOMMAND", 1}, {"CVCM_MICCONTROL", 2}, {"CVCM_BUTTONEVENT", 100}};
constexpr EnumValue kVolumeAction[] = {
    {"CVVL_NONE", 0}, {"CVVL_MUTE", 1}, {"CVVL_UNMUTE", 2}, {"CVVL_SETLEVEL", 3}, {"CVVL_TOGGLE", 4}};
constexpr EnumValue kMicAction[] = {
    {"CVMA_NONE", 0}, {"CVMA_MICON", 1}, {"CVMA_MICOFF", 2}, {"CVMA_MICSLEEP", 3}};
constexpr EnumValue kLedColor[] = {{"CVLC_OFF", 0},    {"CVLC_BLUE", 1}, {"CVLC_GREEN", 2},
                                   {"CVLC_CYAN", 3},   {"CVLC_RED", 4},  {"CVLC_MAGENTA", 5},
                                   {"CVLC_YELLOW", 6}, {"CVLC_WHITE", 7}};

// Each name here must equal the type text used by REnum, VEnum and the event parameters, for
// example "CVEVENTTYPE" in OnButtonEvent and in the EventType property.
constexpr EnumInfo kEnums[] = {
    {"CVOBJECTTYPE", kObjectType},   {"CVMOUSEBUTTON", kMouseButton}, {"CVEVENTTYPE", kEventType},
    {"CVACTIONTYPE", kActionType},   {"CVCOMMANDTYPE", kCommandType}, {"CVVOLUMEACTION", kVolumeAction},
    {"CVMICACTIONTYPE", kMicAction}, {"CVLEDCOLOR", kLedColor},
};

} // namespace

namespace cvk {

// Five interfaces are Dual, the events interface is DispatchOnly, and the event queue is Custom;
// the kind decides how each table is written into the library.
const InterfaceInfo IcvManagerInfo{"IcvManager", IcvManager::iid, "Dispatch interface for cvManager Object",
                                   InterfaceKind::Dual, kManager};
const InterfaceInfo IcvManagerEventsInfo{"IcvManagerEvents", IcvManagerEvents::iid,
                                         "Events interface for cvManager Object", InterfaceKind::DispatchOnly,
                                         kManagerEvents};
const InterfaceInfo IcvProductInfo{"IcvProduct", IcvProduct::iid, "Dispatch interface for cvProduct Object",
                                   InterfaceKind::Dual, kProduct};
const InterfaceInfo IcvProductsInfo{"IcvProducts", IcvProducts::iid,
                                    "Dispatch interface for cvProducts Object", InterfaceKind::Dual,
                                    kProducts};
const InterfaceInfo IcvActionsInfo{"IcvActions", IcvActions::iid, "Dispatch interface for cvActions Object",
                                   InterfaceKind::Dual, kActions};
const InterfaceInfo IcvActionInfo{"IcvAction", IcvAction::iid, "Dispatch interface for cvAction Object",
                                  InterfaceKind::Dual, kAction};
const InterfaceInfo IcvEventQueueInfo{"IcvEventQueue", IcvEventQueue::iid, "Event queue of cvManager Object",
                                      InterfaceKind::Custom, kEventQueue};

namespace {

// All seven interface descriptions, which the library text lists from this array.
const InterfaceInfo* const kInterfaces[] = {&IcvManagerInfo,   &IcvManagerEventsInfo, &IcvProductInfo,
                                            &IcvProductsInfo,  &IcvActionsInfo,       &IcvActionInfo,
                                            &IcvEventQueueInfo};

// Only the manager class lists more than one interface. The events entry is the only one with its
// second flag set, and the event queue entry is the only one with neither flag set.
const CoClassInterface kManagerClass[] = {
    {&IcvManagerInfo, true, false}, {&IcvManagerEventsInfo, true, true}, {&IcvEventQueueInfo, false, false}};
const CoClassInterface kProductClass[] = {{&IcvProductInfo, true, false}};
const CoClassInterface kProductsClass[] = {{&IcvProductsInfo, true, false}};
const CoClassInterface kActionsClass[] = {{&IcvActionsInfo, true, false}};
const CoClassInterface kActionClass[] = {{&IcvActionInfo, true, false}};

// The fourth field is true only for cvManager and cvActions, the two classes that
// DllGetClassObject in cvkServer.cpp creates and that its own class table registers.
const CoClassInfo kClasses[] = {
    {"cvManager", CLSID_cvManager, "cvManager Object", true, kManagerClass},
    {"cvProduct", CLSID_cvProduct, "cvProduct Object", false, kProductClass},
    {"cvProducts", CLSID_cvProducts, "cvProducts Object", false, kProductsClass},
    {"cvActions", CLSID_cvActions, "cvActions Object", true, kActionsClass},
    {"cvAction", CLSID_cvAction, "cvAction Object", false, kActionClass},
};

} // namespace

const TypeLibInfo& TypeLibrary()
{
    // Version 1.0 and the library ID match the ServerTypeLib used for registration in
    // cvkServer.cpp, so the two must be changed together.
    static const TypeLibInfo lib{
        "cvk",       LIBID_cvk, "Corvel Development Kit Library", 1, 0, 0x409, "stdole2.tlb", kEnums,
        kInterfaces, kClasses};
    return lib;
}

const std::string& TypeLibText()
{
    // Formatted once, on the first call, and kept until the program ends, so pointers taken from
    // c_str stay valid for DllGetTypeLibResource. If FormatTypeLibrary throws, the static stays
    // uninitialised and the next call tries again.
    static const std::string text = FormatTypeLibrary(TypeLibrary());
    return text;
}

} // namespace cvk
