#pragma once
// What the device commands of tarnvoxctl share: the device manager they run
// on, picking a device by serial number, product ID or list index, and
// errors that tell the user what to do.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/umcHIDManager.h"

namespace tvx::ctl {

// How the commands get their manager: by default the environment's backend
// (TARNVOX_DEVSIM names the emulator, else hidraw). Tests put the emulator
// in-process here. An empty factory restores the default.
using TCtlManagerFactory = std::function<std::unique_ptr<TmcHIDManager>()>;
void SetCtlManagerFactory(TCtlManagerFactory factory);
// A manager with the present devices adopted. Throws std::runtime_error
// when the HID devices cannot be reached at all.
std::unique_ptr<TmcHIDManager> OpenCtlManager();

// The usable products in the manager's order; list indexes count these.
std::vector<TmcHIDProduct*> CtlProducts(const TmcHIDManager& manager);

// What a command needs the device for.
enum class TCtlNeed {
    Facts,      // anything, a bootloader too
    Application // the running application firmware (tables, actions)
};

// The device the selector names (a serial number, a product ID such as 7203
// or 0x7203, or an index from `tarnvoxctl list`); without a selector, the
// only device. Throws std::runtime_error with a message for the user: no
// device, no match, several devices, a bootloader where the application is
// needed (EHIDException, kind InvalidArgument), or devices present that
// cannot be opened for lack of permission.
TmcHIDProduct& SelectProduct(TmcHIDManager& manager, const std::optional<std::string>& selector,
                             TCtlNeed need);

// Lines about interfaces of the family that could not be used (permission,
// oversized reports), with the udev rule when permission is the reason.
// Empty when there are none.
std::string RefusedNote(const TmcHIDManager& manager);

// "D720300001 (Tabor 7203)".
std::string ProductLabel(TmcHIDProduct& product);

// Runs op; a device failure keeps its kind and gets a message naming the
// device and saying when it is gone or stopped answering.
void WithDevice(TmcHIDProduct& product, const std::function<void()>& op);

// The udev rule that gives the logged-in user the family's hidraw devices.
inline constexpr const char* UdevRuleLine =
    "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"2958\", TAG+=\"uaccess\"";

} // namespace tvx::ctl
