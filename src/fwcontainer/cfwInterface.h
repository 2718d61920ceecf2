#pragma once
// What a firmware container exports and the records it hands out. The
// container library, the tool that generates its data and the program's
// reader all build on this header, so the three agree on every byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ByteOrder.h"

// Version record filled by GetVersInfo.
struct TFWVersionRec {
    static constexpr size_t Size = 18;
    uint8_t Bytes[Size]{};

    uint16_t VendorID() const { return tvx::GetLE16(Bytes + 0); }
    void SetVendorID(uint16_t v) { tvx::PutLE16(Bytes + 0, v); }
    uint16_t ProductID() const { return tvx::GetLE16(Bytes + 2); }
    void SetProductID(uint16_t v) { tvx::PutLE16(Bytes + 2, v); }
    uint16_t BootloaderID() const { return tvx::GetLE16(Bytes + 4); }
    void SetBootloaderID(uint16_t v) { tvx::PutLE16(Bytes + 4, v); }
    uint16_t HistoryCount() const { return tvx::GetLE16(Bytes + 6); }
    void SetHistoryCount(uint16_t v) { tvx::PutLE16(Bytes + 6, v); }
    uint8_t Major() const { return Bytes[8]; }
    void SetMajor(uint8_t v) { Bytes[8] = v; }
    uint8_t Minor() const { return Bytes[9]; }
    void SetMinor(uint8_t v) { Bytes[9] = v; }
    uint16_t Build() const { return tvx::GetLE16(Bytes + 10); }
    void SetBuild(uint16_t v) { tvx::PutLE16(Bytes + 10, v); }
    uint16_t Year() const { return tvx::GetLE16(Bytes + 12); }
    void SetYear(uint16_t v) { tvx::PutLE16(Bytes + 12, v); }
    uint16_t Month() const { return tvx::GetLE16(Bytes + 14); }
    void SetMonth(uint16_t v) { tvx::PutLE16(Bytes + 14, v); }
    uint16_t Day() const { return tvx::GetLE16(Bytes + 16); }
    void SetDay(uint16_t v) { tvx::PutLE16(Bytes + 16, v); }
};
static_assert(sizeof(TFWVersionRec) == 18);

// One release-history entry filled by GetVersString. The description is a
// length byte followed by up to 255 single-byte characters.
struct TFWHistoryRec {
    static constexpr size_t Size = 260;
    static constexpr size_t MaxDescription = 255;
    uint8_t Bytes[Size]{};

    uint8_t Major() const { return Bytes[0]; }
    void SetMajor(uint8_t v) { Bytes[0] = v; }
    uint8_t Minor() const { return Bytes[1]; }
    void SetMinor(uint8_t v) { Bytes[1] = v; }
    uint16_t Build() const { return tvx::GetLE16(Bytes + 2); }
    void SetBuild(uint16_t v) { tvx::PutLE16(Bytes + 2, v); }
    std::string Description() const
    {
        return std::string(reinterpret_cast<const char*>(Bytes + 5), Bytes[4]);
    }
    // Longer texts are cut at 255 characters.
    void SetDescription(const std::string& s)
    {
        size_t n = s.size() < MaxDescription ? s.size() : MaxDescription;
        Bytes[4] = uint8_t(n);
        for (size_t i = 0; i < MaxDescription; ++i)
            Bytes[5 + i] = i < n ? uint8_t(s[i]) : 0;
    }
};
static_assert(sizeof(TFWHistoryRec) == 260);

// GetVersString answers -1 from this index on.
constexpr uint16_t cfwMaxHistoryEntries = 13;

// The caller code the program passes as first argument of every call; the
// container accepts any value.
constexpr int32_t cfwCallerCode = 0x54565846;

#if defined(CFW_BUILDING_CONTAINER)
#define CFW_EXPORT __attribute__((visibility("default")))
#else
#define CFW_EXPORT
#endif

extern "C" {
// Copies up to Count image bytes from Offset; -1 when Offset lies beyond the
// image, otherwise the number copied (0 at the end).
CFW_EXPORT int32_t GetData(int32_t Code, int32_t Offset, int32_t Count, void* Buffer);
// Fills an 18-byte TFWVersionRec; 1, or -1 on failure.
CFW_EXPORT int32_t GetVersInfo(int32_t Code, void* Buffer);
// Fills a 260-byte TFWHistoryRec; 1, or -1 when there is no entry Index.
CFW_EXPORT int32_t GetVersString(int32_t Code, uint16_t Index, void* Buffer);
}

using TcfwGetData = decltype(&GetData);
using TcfwGetVersInfo = decltype(&GetVersInfo);
using TcfwGetVersString = decltype(&GetVersString);
