/*
 * Gives each device error kind a short name and classifies the errno of a failed feature exchange
 * into a kind.
 */
#include "device/umcDeviceError.h"

#include <cerrno>

#include "hid/HidTypes.h"

const char* DeviceErrorKindName(TDeviceErrorKind Kind)
{
    switch (Kind) {
    case TDeviceErrorKind::Gone:
        return "gone";
    case TDeviceErrorKind::Busy:
        return "busy";
    case TDeviceErrorKind::DeviceStatus:
        return "device status";
    case TDeviceErrorKind::Timeout:
        return "timeout";
    case TDeviceErrorKind::Lock:
        return "lock";
    case TDeviceErrorKind::Protocol:
        return "protocol";
    case TDeviceErrorKind::InvalidArgument:
        return "invalid argument";
    }
    // Reached only for a value outside the enum, which then reads as "protocol".
    return "protocol";
}

TDeviceErrorKind FeatureErrorKind(int Code, bool InterfaceGone)
{
    // Gone is tested first, so an interface that saw its device leave reports gone even when the
    // errno is ETIMEDOUT.
    if (InterfaceGone || tvx::hid::ErrnoMeansGone(Code)) return TDeviceErrorKind::Gone;
    if (Code == ETIMEDOUT) return TDeviceErrorKind::Timeout;
    return TDeviceErrorKind::Protocol;
}
