#pragma once
// The container's side of the exports: hands out the image and the records
// that the build linked into this library (see cfwgen).
#include <cstdint>

namespace cfw {

// Generated per container.
extern const uint8_t ImageData[];
extern const uint32_t ImageSize;
extern const uint8_t VersionRecord[];
extern const uint8_t HistoryRecords[];
extern const uint16_t HistoryCount;

int32_t CopyImage(int32_t Offset, int32_t Count, void* Buffer);
int32_t CopyVersionRecord(void* Buffer);
int32_t CopyHistoryEntry(uint16_t Index, void* Buffer);

} // namespace cfw
