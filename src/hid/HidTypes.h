#pragma once
// Values shared by the HID access layer and its users: the attributes of one
// HID interface, the outcome of a feature exchange and the layer's exception.
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tvx::hid {

// What the system knows about one HID interface. Report lengths include the
// report-ID byte (0 = the interface has no report of that kind).
struct THidAttributes {
    uint16_t VendorID = 0;
    uint16_t ProductID = 0;
    std::string ProductName;
    std::string SerialNumber;
    std::string Manufacturer;
    uint16_t InputReportLength = 0;
    uint16_t FeatureReportLength = 0;
    // Stable for as long as the interface stays connected; a re-enumerated
    // device gets a new one. hidraw: the sysfs path; sim: "devsim:D:I:G".
    std::string InstanceId;
    // The physical device the interface belongs to, the same for all its
    // interfaces (hidraw: the sysfs path of the USB device; sim: "devsim:D").
    // Empty when the backend cannot tell.
    std::string ParentId;
    // Backend data (hidraw: the device node; sim: unused).
    std::string Path;
    // Reports carry a report ID byte on the wire (hidraw reads then include it).
    bool NumberedReports = false;
    // Usage of the first top-level collection (0 when not known), e.g. page 1
    // usage 6 for a keyboard.
    uint16_t UsagePage = 0;
    uint16_t Usage = 0;
};

// Keyboards and mice belong to the system's input stack: their reports are
// key strokes and pointer motion, never commands for us. (On the platform
// the system was first written for, they cannot even be read by programs.)
inline bool IsSystemInputUsage(uint16_t usagePage, uint16_t usage)
{
    constexpr uint16_t GenericDesktop = 0x01;
    return usagePage == GenericDesktop && (usage == 0x01 /* pointer */ || usage == 0x02 /* mouse */ ||
                                           usage == 0x06 /* keyboard */ || usage == 0x07 /* keypad */);
}

// Outcome of a set-feature or get-feature call: Code 0 on success, otherwise
// an errno value and its text (the device link formats "(%x)" from Code).
struct THidStatus {
    int Code = 0;
    std::string Text;

    bool Ok() const { return Code == 0; }
    static THidStatus Success() { return {}; }
    static THidStatus FromErrno(int err);
};

// Error codes with which a feature exchange or a read says the device left.
inline bool ErrnoMeansGone(int err)
{
    return err == ENODEV || err == ENOENT || err == ESHUTDOWN || err == ENXIO;
}

// Enumeration, opening or configuration failed; the message says what and where.
// Code is the errno value behind it, 0 when there is none.
class EHidError : public std::runtime_error {
public:
    explicit EHidError(const std::string& message, int code = 0) : std::runtime_error(message), FCode(code) {}
    int Code() const { return FCode; }

private:
    int FCode;
};

} // namespace tvx::hid
