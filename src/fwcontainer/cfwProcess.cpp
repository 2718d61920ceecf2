/*
 * Copies the container's generated arrays (image bytes, version record, history records) into
 * caller buffers. Each call stands alone and returns -1 on bad arguments.
 */
#include "cfwProcess.h"

#include <cstring>

#include "cfwInterface.h"

namespace cfw {

int32_t CopyImage(int32_t Offset, int32_t Count, void* Buffer)
{
    if (Offset < 0 || uint32_t(Offset) > ImageSize || Count < 0) return -1;
    uint32_t left = ImageSize - uint32_t(Offset);
    // Clamps to the bytes left. With Offset 100, Count 50 and ImageSize 120, 20 bytes are copied.
    // With Offset equal to ImageSize, 0 is returned before Buffer is checked.
    uint32_t n = uint32_t(Count) < left ? uint32_t(Count) : left;
    if (n == 0) return 0;
    if (!Buffer) return -1;
    std::memcpy(Buffer, ImageData + Offset, n);
    return int32_t(n);
}

int32_t CopyVersionRecord(void* Buffer)
{
    if (!Buffer) return -1;
    std::memcpy(Buffer, VersionRecord, TFWVersionRec::Size);
    return 1;
}

int32_t CopyHistoryEntry(uint16_t Index, void* Buffer)
{
    if (Index >= cfwMaxHistoryEntries || Index >= HistoryCount || !Buffer) return -1;
    std::memcpy(Buffer, HistoryRecords + size_t(Index) * TFWHistoryRec::Size, TFWHistoryRec::Size);
    return 1;
}

} // namespace cfw
