/*
 * Parses a HID report descriptor item by item and sums the Input, Output and Feature bits of each
 * report ID. It also records whether report IDs are used and the usage of the first top-level
 * collection. Global items update a TGlobals, which Push and Pop save and restore on a stack.
 * Among local items only Usage is kept, and it is cleared after every main item. Malformed input
 * throws EHidError with the byte offset of the item at fault. Lengths later turns bit totals into
 * byte lengths that include the report-ID byte.
 */
#include "hid/ReportDescriptor.h"

#include <string>
#include <vector>

#include "hid/HidTypes.h"

namespace tvx::hid {

namespace {
// The largest report a HID device can declare (USB: 64 KiB per transfer).
constexpr uint64_t MaxReportBits = 65534ull * 8;

[[noreturn]] void Fail(const std::string& what, size_t offset)
{
    throw EHidError("report descriptor: " + what + " at offset " + std::to_string(offset));
}

struct TGlobals {
    uint32_t ReportSize = 0;
    uint32_t ReportCount = 0;
    uint8_t ReportId = 0;
    uint16_t UsagePage = 0;
};
} // namespace

TReportDescriptor TReportDescriptor::Parse(const uint8_t* data, size_t size)
{
    if (size == 0) Fail("empty descriptor", 0);
    TReportDescriptor d;
    TGlobals g;
    std::vector<TGlobals> stack;
    int depth = 0;
    bool sawUnnumberedMain = false, sawTopCollection = false;
    uint32_t usage = 0; // the last local usage; a 4-byte one names its page too
    bool usageExtended = false;
    size_t pos = 0;
    while (pos < size) {
        size_t at = pos;
        uint8_t prefix = data[pos++];
        // A long item is 0xFE, a data-size byte, a tag byte and the data. It is skipped whole: "FE
        // 02 t a b" moves pos past all five bytes.
        if (prefix == 0xFE) { // long item: size, tag, data
            if (size - pos < 2) Fail("truncated long item", at);
            size_t n = data[pos];
            pos += 2;
            if (size - pos < n) Fail("truncated long item", at);
            pos += n;
            continue;
        }
        // The low two prefix bits give the data size, with code 3 meaning 4 bytes. Prefix 0x75 has
        // size 1, type (0x75>>2)&3 = 1 (global) and tag 7, which is Report Size.
        size_t n = prefix & 3;
        if (n == 3) n = 4;
        if (size - pos < n) Fail("truncated item", at);
        uint32_t value = 0;
        for (size_t i = 0; i < n; ++i)
            value |= uint32_t(data[pos + i]) << (8 * i);
        pos += n;
        uint8_t type = (prefix >> 2) & 3;
        uint8_t tag = prefix >> 4;
        if (type == 0) { // main
            uint32_t TBits::*field = nullptr;
            switch (tag) {
            case 0x8:
                field = &TBits::Input;
                break;
            case 0x9:
                field = &TBits::Output;
                break;
            case 0xB:
                field = &TBits::Feature;
                break;
            case 0xA:
                // Only the first collection at depth 0 sets the device usage. A 4-byte Usage
                // carries its own page in the high half; otherwise the current Usage Page applies.
                // Usage Page 0x01 followed by Usage 0x06 and Collection gives page 1, usage 6.
                if (depth == 0 && !sawTopCollection) {
                    sawTopCollection = true;
                    d.FUsagePage = usageExtended ? uint16_t(usage >> 16) : g.UsagePage;
                    d.FUsage = uint16_t(usage);
                }
                ++depth;
                break;
            case 0xC:
                if (depth == 0) Fail("End Collection without Collection", at);
                --depth;
                break;
            default:
                Fail("unknown main item", at);
            }
            if (field) {
                if (g.ReportId == 0) {
                    // Numbered and unnumbered reports may not mix. Here an ID came first; the
                    // Report ID case catches the reverse order.
                    if (d.FNumbered) Fail("report without a report ID in a numbered descriptor", at);
                    sawUnnumberedMain = true;
                }
                TBits& b = d.FReports[g.ReportId];
                // Summed in 64 bits so that a huge Report Size times Report Count cannot wrap
                // before the limit check. Size 8 and Count 64 add 512 bits.
                uint64_t total = uint64_t(b.*field) + uint64_t(g.ReportSize) * g.ReportCount;
                if (total > MaxReportBits) Fail("report longer than 65534 bytes", at);
                b.*field = uint32_t(total);
            }
            usage = 0; // locals last until the next main item
            usageExtended = false;
        } else if (type == 1) { // global
            switch (tag) {
            case 0x0:
                g.UsagePage = uint16_t(value);
                break;
            case 0x7:
                g.ReportSize = value;
                break;
            case 0x9:
                g.ReportCount = value;
                break;
            case 0x8:
                // The ID must have data and lie in 1..255.
                if (n == 0 || value == 0 || value > 255) Fail("invalid report ID", at);
                if (sawUnnumberedMain) Fail("report ID after reports without one", at);
                g.ReportId = uint8_t(value);
                d.FNumbered = true;
                break;
            case 0xA:
                stack.push_back(g);
                break;
            case 0xB:
                if (stack.empty()) Fail("Pop without Push", at);
                g = stack.back();
                stack.pop_back();
                break;
            default:
                break; // usage page, limits, units: not needed for lengths
            }
        } else if (type == 2) { // local
            if (tag == 0x0) {
                usage = value;
                usageExtended = n == 4;
            }
        } else if (type == 3) {
            // Type 3 is not a defined item type.
            Fail("reserved item type", at);
        }
    }
    // An unbalanced descriptor is reported at the offset just past its end.
    if (depth != 0) Fail("Collection without End Collection", size);
    return d;
}

TReportLengths TReportDescriptor::Lengths(uint8_t reportId) const
{
    TReportLengths l;
    auto it = FReports.find(reportId);
    if (it == FReports.end()) return l;
    // Rounds bits up to bytes and adds one for the report ID; a kind with no bits gives 0. Feature
    // bits of 8 x 64 = 512 give 64 + 1 = 65 bytes. An ID with no entry gives all zeros.
    auto bytes = [](uint32_t bits) { return bits ? uint16_t((bits + 7) / 8 + 1) : uint16_t(0); };
    l.Input = bytes(it->second.Input);
    l.Output = bytes(it->second.Output);
    l.Feature = bytes(it->second.Feature);
    return l;
}

} // namespace tvx::hid
