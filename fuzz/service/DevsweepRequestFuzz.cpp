// Decoding, parsing and matching of a driver-cleaning request: any bytes a
// local user may send must end in a request or in EDevsweepRequest.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DevsweepRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> message(data, data + size);
    try {
        std::string text = DecodeDevsweepMessage(message);
        TDevsweepRequest req = ParseDevsweepRequest(text);
        std::string pattern = "VID_2958&" + req.Mask;
        for (const char* name : {"VID_2958&PID_2222", "VID_2958&PID_2222&MI_00", "vid_2958&pid_7107", ""})
            MatchesMask(name, pattern);
        // The request text doubles as a key name, which covers odd UTF-8.
        MatchesMask(text, pattern);
    } catch (const EDevsweepRequest&) {
    }
    return 0;
}
