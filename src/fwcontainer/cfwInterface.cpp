// The three exports of a firmware container. The caller code is accepted as
// it comes: every program passes its own fixed value.
#include "cfwInterface.h"

#include "cfwProcess.h"

extern "C" {

int32_t GetData(int32_t, int32_t Offset, int32_t Count, void* Buffer)
{
    return cfw::CopyImage(Offset, Count, Buffer);
}

int32_t GetVersInfo(int32_t, void* Buffer)
{
    return cfw::CopyVersionRecord(Buffer);
}

int32_t GetVersString(int32_t, uint16_t Index, void* Buffer)
{
    return cfw::CopyHistoryEntry(Index, Buffer);
}
}
