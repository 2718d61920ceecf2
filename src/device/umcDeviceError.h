#pragma once
// Failures of the device link. Each carries the message the user sees and a
// kind, set where it is raised, so that callers decide by the kind and never
// by the text or by asking the HID layer again. Every program maps the kinds
// once: tarnvox-bus to its D-Bus error names (bus/BusNames.h), tarnvoxctl to
// its exit statuses (ctl/CtlDispatcher.h), the development kit to HRESULTs
// (devkit/cvk.h).
#include <stdexcept>
#include <string>

enum class TDeviceErrorKind {
    // The device was unplugged before or during the exchange, or did not
    // come back from a restart.
    Gone,
    // Another program has held the device longer than the device lock waits.
    Busy,
    // The device answered with a failure status (parameter error, fault).
    DeviceStatus,
    // The device was still busy when the reply wait ran out, or the
    // transport gave up waiting for it.
    Timeout,
    // The lock that keeps other programs out of an exchange cannot be had
    // at all (no private runtime folder, an unusable lock file).
    Lock,
    // The exchange itself broke: the transport refused the report, the
    // interface's report size cannot carry a command, or the reply does not
    // follow the protocol.
    Protocol,
    // The device cannot do what was asked: a part it lacks, a table that
    // does not fit it, a command to a bootloader or to an interface that
    // takes none.
    InvalidArgument,
};

// "gone", "busy", "device status", "timeout", "lock", "protocol", "invalid argument".
const char* DeviceErrorKindName(TDeviceErrorKind Kind);

class EHIDException : public std::runtime_error {
public:
    EHIDException(TDeviceErrorKind Kind, const std::string& Message) : std::runtime_error(Message), FKind(Kind)
    {
    }
    TDeviceErrorKind Kind() const { return FKind; }

private:
    TDeviceErrorKind FKind;
};

// The kind of a failed feature exchange with the errno it ended with: gone
// when the interface saw its device leave or the code says so, timeout for
// the transport's time-outs, protocol otherwise.
TDeviceErrorKind FeatureErrorKind(int Code, bool InterfaceGone);
