#pragma once
// Corvel Development Kit (type library "cvk" 1.0): the interfaces, classes
// and enumerations of libcvk.so for client programs. Needs only the COM
// layer's header. Create objects by ProgID or class identifier:
//
//   tvxcom::ComPtr<IcvActions> list;
//   CoCreateInstance(CLSID_cvActions, nullptr, CLSCTX_INPROC_SERVER, IcvActions::iid, list.putVoid());
//
// Every method's position in its interface, every DispID and every
// enumeration value is fixed; clients bind to the positions. Booleans are
// VARIANT_BOOL (-1 true, 0 false); "long" is LONG (32-bit).
#include "com/TvxCom.h"

// ---------------------------------------------------------------- identifiers

inline constexpr GUID LIBID_cvk = tvxcom::MakeGuid("1C34BEB8-0716-4D90-A279-8DE5B8A1890C");
inline constexpr CLSID CLSID_cvManager = tvxcom::MakeGuid("91E52AEE-6933-4D4D-9365-3F82A507C340");
inline constexpr CLSID CLSID_cvProduct = tvxcom::MakeGuid("C7283DDB-0F02-4C8E-B85D-3DF4911FCD05");
inline constexpr CLSID CLSID_cvProducts = tvxcom::MakeGuid("9BF3C227-5071-4773-A378-6377FB6A108D");
inline constexpr CLSID CLSID_cvActions = tvxcom::MakeGuid("98867339-2E6B-480F-981D-71A7AA94C9C1");
inline constexpr CLSID CLSID_cvAction = tvxcom::MakeGuid("088D4722-B279-4220-8499-094864A59E0A");

inline constexpr const char* cvkProgID_cvManager = "cvk.cvManager";
inline constexpr const char* cvkProgID_cvActions = "cvk.cvActions";

// ---------------------------------------------------------------- results

// What a member returns when its device failed, by what went wrong; the
// error information carries the device link's message. A failure status or
// a broken exchange stays E_UNEXPECTED, as ever; the others are the system
// error codes of the same meaning, so clients that test FAILED() see no
// change and clients that care can tell them apart.
inline constexpr HRESULT CVK_E_DEVICEGONE = MakeHResult(0x8007048F); // unplugged, or did not come back
inline constexpr HRESULT CVK_E_DEVICEBUSY = MakeHResult(0x800700AA); // held by another program
inline constexpr HRESULT CVK_E_TIMEOUT = MakeHResult(0x800705B4);    // did not finish in time
inline constexpr HRESULT CVK_E_DEVICELOCK = MakeHResult(0x80070021); // the device lock cannot be had
// A part the device lacks, a table that does not fit it: E_INVALIDARG.

// ---------------------------------------------------------------- enumerations

enum CVOBJECTTYPE : int32_t {
    CVOB_NONE = 0,
    CVOB_BUTTON = 1,
    CVOB_MIC = 2,
    CVOB_SPEAKER = 3,
    CVOB_LED = 4,
    CVOB_SYSTEM = 5,
};

enum CVMOUSEBUTTON : int32_t {
    CVMB_NONE = 0,
    CVMB_LEFT = 1,
    CVMB_CENTER = 2,
    CVMB_RIGHT = 3,
};

enum CVEVENTTYPE : int32_t {
    CVEV_NONE = 0,
    CVEV_PRESS = 1,
    CVEV_RELEASE = 2,
    CVEV_DBLCLICK = 3,
    CVEV_VOLCHANGE = 4,
    CVEV_MUTE = 5,
    CVEV_UNMUTE = 6,
    CVEV_PLUG = 7,
    CVEV_UNPLUG = 8,
    CVEV_CLICK = 9,
    CVEV_INIT = 10,
    CVEV_HOLD = 11,
    CVEV_HOLDEND = 12,
};

enum CVACTIONTYPE : int32_t {
    CVAC_NONE = 0,
    CVAC_KEYBOARD = 1,
    CVAC_MOUSE = 2,
    CVAC_JOYSTICK = 3,
    CVAC_STRING = 4,
    CVAC_LED = 5,
    CVAC_VOLUME = 6,
    CVAC_CODECSCRIPT = 7,
    CVAC_MOUSECLICK = 8,
    CVAC_COMMAND = 9,
    CVAC_WILDCARD = 18,
    CVAC_DSP = 19,
};

enum CVCOMMANDTYPE : int32_t {
    CVCM_NONE = 0,
    CVCM_VOICECOMMAND = 1,
    CVCM_MICCONTROL = 2,
    CVCM_BUTTONEVENT = 100,
};

// Action objects pass the record's codes through: there 3 is toggle and 4 set level.
enum CVVOLUMEACTION : int32_t {
    CVVL_NONE = 0,
    CVVL_MUTE = 1,
    CVVL_UNMUTE = 2,
    CVVL_SETLEVEL = 3,
    CVVL_TOGGLE = 4,
};

enum CVMICACTIONTYPE : int32_t {
    CVMA_NONE = 0,
    CVMA_MICON = 1,
    CVMA_MICOFF = 2,
    CVMA_MICSLEEP = 3,
};

enum CVLEDCOLOR : int32_t {
    CVLC_OFF = 0,
    CVLC_BLUE = 1,
    CVLC_GREEN = 2,
    CVLC_CYAN = 3,
    CVLC_RED = 4,
    CVLC_MAGENTA = 5,
    CVLC_YELLOW = 6,
    CVLC_WHITE = 7,
};

// ---------------------------------------------------------------- interfaces

struct IcvManager;
struct IcvProduct;
struct IcvProducts;
struct IcvActions;
struct IcvAction;

// Dispatch interface for cvManager Object.
struct IcvManager : IDispatch {
    static constexpr IID iid = tvxcom::MakeGuid("9A7AC819-B4D8-45C8-974B-FA226CCED1C0");
    virtual HRESULT get_Products(IcvProducts** Value) = 0; // 1, DispID 201

protected:
    ~IcvManager() = default;
};

// Events interface for cvManager Object: a dispinterface that sinks
// implement through IDispatch::Invoke. DispIDs and arguments:
//   201 OnProductAdded(IcvProduct* Product)
//   202 OnProductRemoved(IcvProduct* Product)
//   203 OnButtonEvent(IcvProduct* Product, CVEVENTTYPE Event, long Button)
//   204 OnVoiceCommand(IcvProduct* Product, long CommandID, long Data)
//   205 OnMicControl(IcvProduct* Product, CVMICACTIONTYPE MicAction, long Data)
//   206 OnJSButtonEvent(IcvProduct* Product, long BtnMask)
// The product comes as VT_DISPATCH, every number as VT_I4.
struct IcvManagerEvents {
    static constexpr IID iid = tvxcom::MakeGuid("24BC76F0-B52B-4FAF-8180-BF9527DF0D62");
};
inline constexpr DISPID DISPID_cvOnProductAdded = 201;
inline constexpr DISPID DISPID_cvOnProductRemoved = 202;
inline constexpr DISPID DISPID_cvOnButtonEvent = 203;
inline constexpr DISPID DISPID_cvOnVoiceCommand = 204;
inline constexpr DISPID DISPID_cvOnMicControl = 205;
inline constexpr DISPID DISPID_cvOnJSButtonEvent = 206;

// Event queue of cvManager Object: a custom interface (derived from
// IUnknown, no IDispatch) that the manager object also answers to
// QueryInterface. Its three methods follow IUnknown's three, so they sit in
// slots 3, 4 and 5 of its table of methods.
//
// The manager's events reach the sinks only from DispatchEvents, on the
// thread that created the manager, in the order the devices reported them:
// a program that never calls it gets no event at all. Poll or watch the
// descriptor, which is readable while work waits, and dispatch whenever it
// is:
//
//   tvxcom::ComPtr<IcvEventQueue> queue;
//   manager->QueryInterface(IcvEventQueue::iid, queue.putVoid());
//   LONG fd = -1;
//   queue->GetEventDescriptor(&fd);
//   pollfd p{int(fd), POLLIN, 0};
//   while (poll(&p, 1, -1) > 0) queue->DispatchEvents(nullptr);
//
// Drop rule: at most 4,096 command reports (button, joystick-button, voice
// command and microphone events) wait for DispatchEvents, for all devices of
// the manager together. While that many wait, every newer one is dropped and
// counted; the waiting ones are kept and delivered. Nothing is dropped for
// time. Plugs and unplugs are never dropped.
struct IcvEventQueue : IUnknown {
    static constexpr IID iid = tvxcom::MakeGuid("7290207F-A508-4D70-8970-78C8593FD98E");
    // The descriptor stays open as long as the manager object lives; do not
    // close it or read from it.
    virtual HRESULT GetEventDescriptor(LONG* Fd) = 0; // 1 (slot 3)
    // Raises every pending event on the connected sinks; *Dispatched (may be
    // null) counts the events raised. Creating thread only: elsewhere
    // E_UNEXPECTED with error information.
    virtual HRESULT DispatchEvents(LONG* Dispatched) = 0; // 2 (slot 4)
    // Command reports dropped since the manager was created (see the rule above).
    virtual HRESULT GetDroppedEventCount(LONG* Dropped) = 0; // 3 (slot 5)

protected:
    ~IcvEventQueue() = default;
};

// Dispatch interface for cvProduct Object.
struct IcvProduct : IDispatch {
    static constexpr IID iid = tvxcom::MakeGuid("0E3F9088-2796-4E8C-ABBE-1679D93631DB");
    virtual HRESULT get_Description(BSTR* Value) = 0;                                  // 1, 201
    virtual HRESULT get_SerialNumber(BSTR* Value) = 0;                                 // 2, 202
    virtual HRESULT get_Manager(IcvManager** Value) = 0;                               // 3, 203
    virtual HRESULT get_IsValid(VARIANT_BOOL* Value) = 0;                              // 4, 204
    virtual HRESULT get_ProductID(LONG* Value) = 0;                                    // 5, 205
    virtual HRESULT get_ProductIDStr(BSTR* Value) = 0;                                 // 6, 206
    virtual HRESULT get_Manufacturer(BSTR* Value) = 0;                                 // 7, 207
    virtual HRESULT get_VendorID(LONG* Value) = 0;                                     // 8, 208
    virtual HRESULT get_VendorIDStr(BSTR* Value) = 0;                                  // 9, 209
    virtual HRESULT get_FirmwareVersionStr(BSTR* Value) = 0;                           // 10, 210
    virtual HRESULT get_ButtonCount(LONG* Value) = 0;                                  // 11, 211
    virtual HRESULT get_LedCount(LONG* Value) = 0;                                     // 12, 212
    virtual HRESULT get_LedDescription(LONG Index, BSTR* Value) = 0;                   // 13, 213
    virtual HRESULT get_HasMicrophone(VARIANT_BOOL* Value) = 0;                        // 14, 214
    virtual HRESULT get_HasSpeaker(VARIANT_BOOL* Value) = 0;                           // 15, 215
    virtual HRESULT get_IsBootloader(VARIANT_BOOL* Value) = 0;                         // 16, 216
    virtual HRESULT get_MaxActionCount(LONG* Value) = 0;                               // 17, 217
    virtual HRESULT RestoreFactoryActions(IcvProduct** NewProduct) = 0;                // 18, 219
    virtual HRESULT get_UID(LONG* Value) = 0;                                          // 19, 218
    virtual HRESULT GetDeviceActionsData(VARIANT* Data) = 0;                           // 20, 220
    virtual HRESULT SetDeviceActionsData(VARIANT Data) = 0;                            // 21, 221
    virtual HRESULT get_ConfigurablePartCount(LONG* Value) = 0;                        // 22, 222
    virtual HRESULT get_HardwareVersionStr(BSTR* Value) = 0;                           // 23, 223
    virtual HRESULT get_BootloaderVersionStr(BSTR* Value) = 0;                         // 24, 224
    virtual HRESULT UpdateLed(LONG LedIndex, CVLEDCOLOR LedColor, LONG BlinkRate) = 0; // 25, 225

protected:
    ~IcvProduct() = default;
};

// Dispatch interface for cvProducts Object.
struct IcvProducts : IDispatch {
    static constexpr IID iid = tvxcom::MakeGuid("1AA166DF-F8DF-4FBE-865A-A78D1725C5F8");
    virtual HRESULT get_Count(LONG* Value) = 0;                   // 1, 201
    virtual HRESULT get_Item(LONG Index, IcvProduct** Value) = 0; // 2, 202
    virtual HRESULT get_Manager(IcvManager** Value) = 0;          // 3, 203

protected:
    ~IcvProducts() = default;
};

// Dispatch interface for cvActions Object.
struct IcvActions : IDispatch {
    static constexpr IID iid = tvxcom::MakeGuid("C557BFE8-7AF9-4714-AE6F-64CD46AC0812");
    virtual HRESULT get_Count(LONG* Value) = 0;                           // 1, 201
    virtual HRESULT get_Item(LONG Index, IcvAction** Value) = 0;          // 2, 202
    virtual HRESULT LoadFromFile(BSTR FileName) = 0;                      // 3, 204
    virtual HRESULT SaveToFile(BSTR FileName) = 0;                        // 4, 205
    virtual HRESULT Exchange(LONG Index1, LONG Index2) = 0;               // 5, 206
    virtual HRESULT Clear() = 0;                                          // 6, 207
    virtual HRESULT get_DeviceActionCount(LONG* Value) = 0;               // 7, 208
    virtual HRESULT Add(CVOBJECTTYPE ObjectType, IcvAction** Action) = 0; // 8, 209
    virtual HRESULT GetRawData(VARIANT* Buffer) = 0;                      // 9, 210
    virtual HRESULT SetRawData(VARIANT Buffer) = 0;                       // 10, 211

protected:
    ~IcvActions() = default;
};

// Dispatch interface for cvAction Object.
struct IcvAction : IDispatch {
    static constexpr IID iid = tvxcom::MakeGuid("E99F633A-109A-41D8-8E31-B16FCFAFD08A");
    virtual HRESULT get_ObjectType(CVOBJECTTYPE* Value) = 0;         // 1, 201
    virtual HRESULT get_DataStr(BSTR* Value) = 0;                    // 2, 202
    virtual HRESULT put_DataStr(BSTR value) = 0;                     // 3, 202
    virtual HRESULT get_ObjectIndex(LONG* Value) = 0;                // 4, 203
    virtual HRESULT put_ObjectIndex(LONG value) = 0;                 // 5, 203
    virtual HRESULT get_EventType(CVEVENTTYPE* Value) = 0;           // 6, 204
    virtual HRESULT put_EventType(CVEVENTTYPE value) = 0;            // 7, 204
    virtual HRESULT get_ActionType(CVACTIONTYPE* Value) = 0;         // 8, 205
    virtual HRESULT put_ActionType(CVACTIONTYPE value) = 0;          // 9, 205
    virtual HRESULT get_LedIndex(BYTE* Value) = 0;                   // 10, 206
    virtual HRESULT put_LedIndex(BYTE value) = 0;                    // 11, 206
    virtual HRESULT get_LedColor(CVLEDCOLOR* Value) = 0;             // 12, 207
    virtual HRESULT put_LedColor(CVLEDCOLOR value) = 0;              // 13, 207
    virtual HRESULT get_LedBlinkRate(BYTE* Value) = 0;               // 14, 208
    virtual HRESULT put_LedBlinkRate(BYTE value) = 0;                // 15, 208
    virtual HRESULT get_KBLength(BYTE* Value) = 0;                   // 16, 210
    virtual HRESULT put_KBLength(BYTE value) = 0;                    // 17, 210
    virtual HRESULT get_KBKeys(LONG Index, BYTE* Value) = 0;         // 18, 211
    virtual HRESULT put_KBKeys(LONG Index, BYTE value) = 0;          // 19, 211
    virtual HRESULT get_MouseButton(CVMOUSEBUTTON* Value) = 0;       // 20, 212
    virtual HRESULT put_MouseButton(CVMOUSEBUTTON value) = 0;        // 21, 212
    virtual HRESULT get_MouseX(BYTE* Value) = 0;                     // 22, 213
    virtual HRESULT put_MouseX(BYTE value) = 0;                      // 23, 213
    virtual HRESULT get_MouseY(BYTE* Value) = 0;                     // 24, 214
    virtual HRESULT put_MouseY(BYTE value) = 0;                      // 25, 214
    virtual HRESULT get_MouseZ(BYTE* Value) = 0;                     // 26, 215
    virtual HRESULT put_MouseZ(BYTE value) = 0;                      // 27, 215
    virtual HRESULT get_CmdType(CVCOMMANDTYPE* Value) = 0;           // 28, 216
    virtual HRESULT put_CmdType(CVCOMMANDTYPE value) = 0;            // 29, 216
    virtual HRESULT get_VolMicAction(CVVOLUMEACTION* Value) = 0;     // 30, 218
    virtual HRESULT put_VolMicAction(CVVOLUMEACTION value) = 0;      // 31, 218
    virtual HRESULT get_VolSpeakerAction(CVVOLUMEACTION* Value) = 0; // 32, 219
    virtual HRESULT put_VolSpeakerAction(CVVOLUMEACTION value) = 0;  // 33, 219
    virtual HRESULT get_VolMicIncrement(SHORT* Value) = 0;           // 34, 221
    virtual HRESULT put_VolMicIncrement(SHORT value) = 0;            // 35, 221
    virtual HRESULT get_VolSpeakerIncrement(SHORT* Value) = 0;       // 36, 223
    virtual HRESULT put_VolSpeakerIncrement(SHORT value) = 0;        // 37, 223
    virtual HRESULT get_EventDesc(BSTR* Value) = 0;                  // 38, 224
    virtual HRESULT get_ActionDesc(BSTR* Value) = 0;                 // 39, 225
    virtual HRESULT get_ActionDetail(BSTR* Value) = 0;               // 40, 226
    virtual HRESULT get_ObjectDesc(BSTR* Value) = 0;                 // 41, 227
    virtual HRESULT get_ObjectName(BSTR* Value) = 0;                 // 42, 228
    virtual HRESULT get_AsString(BSTR* Value) = 0;                   // 43, 231
    virtual HRESULT get_Index(LONG* Value) = 0;                      // 44, 229
    virtual HRESULT get_Actions(IcvActions** Value) = 0;             // 45, 230
    virtual HRESULT get_UID(LONG* Value) = 0;                        // 46, 209
    virtual HRESULT get_CmdButtonIndex(SHORT* Value) = 0;            // 47, 232
    virtual HRESULT put_CmdButtonIndex(SHORT value) = 0;             // 48, 232
    virtual HRESULT Delete() = 0;                                    // 49, 233
    virtual HRESULT get_IsValid(VARIANT_BOOL* Value) = 0;            // 50, 234
    virtual HRESULT get_CmdButtonEvent(CVEVENTTYPE* Value) = 0;      // 51, 217
    virtual HRESULT put_CmdButtonEvent(CVEVENTTYPE value) = 0;       // 52, 217
    virtual HRESULT get_VolMicLevel(SHORT* Value) = 0;               // 53, 220
    virtual HRESULT put_VolMicLevel(SHORT value) = 0;                // 54, 220
    virtual HRESULT get_VolSpeakerLevel(SHORT* Value) = 0;           // 55, 222
    virtual HRESULT put_VolSpeakerLevel(SHORT value) = 0;            // 56, 222
    virtual HRESULT get_CmdVoiceID(LONG* Value) = 0;                 // 57, 237
    virtual HRESULT put_CmdVoiceID(LONG value) = 0;                  // 58, 237
    virtual HRESULT get_CmdMicAction(CVMICACTIONTYPE* Value) = 0;    // 59, 238
    virtual HRESULT put_CmdMicAction(CVMICACTIONTYPE value) = 0;     // 60, 238
    virtual HRESULT get_CmdButtonMask(LONG* Value) = 0;              // 61, 239
    virtual HRESULT put_CmdButtonMask(LONG value) = 0;               // 62, 239

protected:
    ~IcvAction() = default;
};

// ---------------------------------------------------------------- library exports

extern "C" {
HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
HRESULT DllCanUnloadNow(void);
// Register for the scope chosen with tvxcom::SetRegistrationScope (per user by default).
HRESULT DllRegisterServer(void);
HRESULT DllUnregisterServer(void);
// The type library text (identifier 1), UTF-8, owned by the library; null for other identifiers.
const char* DllGetTypeLibResource(UINT id);
// Live objects of the library (class factories included), for leak checks.
LONG cvkLiveObjectCount(void);
}
