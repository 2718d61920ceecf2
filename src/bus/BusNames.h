#pragma once
// The names under which tarnvox-bus publishes the devices on the session
// bus. Clients depend on them: they change only with a new version number.
#include "device/umcDeviceError.h"

namespace tvx::bus {

inline constexpr const char* ServiceName = "com.orvanezorazo.Tarnvox1";
// The object manager; each device is a child object below it.
inline constexpr const char* RootPath = "/com/orvanezorazo/Tarnvox1";
inline constexpr const char* ProductInterface = "com.orvanezorazo.Tarnvox1.Product";

inline constexpr const char* ObjectManagerInterface = "org.freedesktop.DBus.ObjectManager";
inline constexpr const char* PropertiesInterface = "org.freedesktop.DBus.Properties";
inline constexpr const char* IntrospectableInterface = "org.freedesktop.DBus.Introspectable";

// The device failed (a failure status, a broken exchange); the message is
// the device link's text.
inline constexpr const char* ErrorDevice = "com.orvanezorazo.Tarnvox1.Error.Device";
// Another program has held the device for longer than the device lock waits.
inline constexpr const char* ErrorBusy = "com.orvanezorazo.Tarnvox1.Error.Busy";
// The device did not finish in time (still busy when the reply wait ran out).
inline constexpr const char* ErrorTimeout = "com.orvanezorazo.Tarnvox1.Error.Timeout";
// A table that does not parse or does not fit; nothing reached the device.
inline constexpr const char* ErrorInvalidTable = "com.orvanezorazo.Tarnvox1.Error.InvalidTable";
// The device runs its bootloader: no action table, no commands.
inline constexpr const char* ErrorBootloader = "com.orvanezorazo.Tarnvox1.Error.Bootloader";
// The device was unplugged before or during the call, or did not come back
// from a restart.
inline constexpr const char* ErrorGone = "com.orvanezorazo.Tarnvox1.Error.Gone";
inline constexpr const char* ErrorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

// The error name of each kind of device failure.
inline const char* ErrorNameFor(TDeviceErrorKind Kind)
{
    switch (Kind) {
    case TDeviceErrorKind::Gone:
        return ErrorGone;
    case TDeviceErrorKind::Busy:
        return ErrorBusy;
    case TDeviceErrorKind::Timeout:
        return ErrorTimeout;
    case TDeviceErrorKind::InvalidArgument:
        return ErrorInvalidArgs;
    case TDeviceErrorKind::DeviceStatus:
    case TDeviceErrorKind::Lock:
    case TDeviceErrorKind::Protocol:
        break;
    }
    return ErrorDevice;
}

} // namespace tvx::bus
