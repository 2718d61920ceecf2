#pragma once
// What the reader and the container host process (tarnvox-cfwhost) say to
// each other over their socket pair. Both are built from this tree for the
// same machine, so the records travel in native layout.
//
// The host starts with the channel on its descriptors 0 and 1 and the
// container file on descriptor 3. It loads the container and sends one
// reply to opReady: result 1, or 0 with the reason as text. Then it answers
// one request at a time until the channel closes.
#include <cstdint>

namespace cfwhost {

constexpr uint32_t RequestMagic = 0x51585654; // "TVXQ"
constexpr uint32_t ReplyMagic = 0x41585654;   // "TVXA"

enum Op : uint32_t {
    opReady = 0,
    opGetData = 1,       // A = offset, B = count; bytes: what the container copied
    opGetVersInfo = 2,   // bytes: the 18-byte version record
    opGetVersString = 3, // A = index; bytes: the 260-byte history entry
};

struct Request {
    uint32_t Magic = RequestMagic;
    uint32_t Op = 0;
    int32_t Code = 0; // the caller code, passed on as it comes
    int32_t A = 0;
    int32_t B = 0;
};

struct ReplyHead {
    uint32_t Magic = ReplyMagic;
    uint32_t Op = 0;
    int32_t Result = 0; // the function's result
    uint32_t Length = 0; // bytes that follow
};

// The most GetData may be asked for in one call.
constexpr int32_t MaxDataCount = 64 * 1024;
// The longest reason a failed load gives.
constexpr uint32_t MaxReasonLength = 1024;

constexpr int ContainerFd = 3;

} // namespace cfwhost
