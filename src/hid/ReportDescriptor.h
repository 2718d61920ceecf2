#pragma once
// HID report descriptor parser: the report lengths an interface offers.
// Lengths count the report-ID byte, as the device link expects: a device
// without report IDs and a 64-byte feature report has feature length 65.
#include <cstddef>
#include <cstdint>
#include <map>

namespace tvx::hid {

struct TReportLengths {
    uint16_t Input = 0; // 0 = no report of that kind
    uint16_t Output = 0;
    uint16_t Feature = 0;
};

class TReportDescriptor {
public:
    // Throws EHidError ("report descriptor: <what> at offset N") when the
    // descriptor is malformed: truncated items, unbalanced collections or
    // push/pop, report ID 0 given explicitly, or a report too long for HID.
    static TReportDescriptor Parse(const uint8_t* data, size_t size);

    // True when the descriptor uses report IDs.
    bool Numbered() const { return FNumbered; }
    // Usage page and usage of the first top-level collection (0, 0: none).
    uint16_t UsagePage() const { return FUsagePage; }
    uint16_t Usage() const { return FUsage; }
    // Lengths of one report ID (0 = the unnumbered reports).
    TReportLengths Lengths(uint8_t reportId) const;
    // Report ID 0 is the only one the device link sends, so a numbered
    // descriptor gives all zero here.
    TReportLengths LengthsOfReportId0() const { return Lengths(0); }

private:
    struct TBits {
        uint32_t Input = 0, Output = 0, Feature = 0;
    };
    bool FNumbered = false;
    uint16_t FUsagePage = 0, FUsage = 0;
    std::map<uint8_t, TBits> FReports;
};

} // namespace tvx::hid
