// Any byte string either parses into report lengths or is refused with
// EHidError; nothing else may happen.
#include <cstddef>
#include <cstdint>

#include "hid/HidTypes.h"
#include "hid/ReportDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        auto d = tvx::hid::TReportDescriptor::Parse(data, size);
        auto l = d.LengthsOfReportId0();
        if (d.Numbered() && (l.Input || l.Feature || l.Output)) __builtin_trap();
        for (int id = 0; id < 256; ++id)
            (void)d.Lengths(uint8_t(id));
    } catch (const tvx::hid::EHidError&) {
    }
    return 0;
}
