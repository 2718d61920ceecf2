#pragma once
// The project's own application-image layout. The real device firmware is
// not available, so the shipped container carries a deterministic stand-in
// image that the device emulator recognises:
//
//   image offset 0..7    "TVXIMG01"
//   8..9                 vendor ID (little-endian)
//   10..11               application product ID (little-endian)
//   12, 13               major, minor version
//   14..15               build number (little-endian)
//   16..                 deterministic filler
//
// The emulator reports the header's version after it starts the image, and
// starts it only when the application area passes the check-byte rule: the
// sum modulo 256 of every byte of the area (FWStart..FWEnd) outside the
// volatile window is 0x1C. A prepared image (filled with 0xFF, check byte
// placed after the image) meets this rule once flash outside the programmed
// pages reads 0xFF, as erased flash does.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "device/umcConsts.h"

namespace tvx {

constexpr std::string_view PlaceholderMagic = "TVXIMG01";
constexpr size_t PlaceholderHeaderSize = 16;

struct PlaceholderHeader {
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    uint8_t major = 0;
    uint8_t minor = 0;
    uint16_t build = 0;
};

inline std::vector<uint8_t> MakePlaceholderImage(const PlaceholderHeader& h, size_t size)
{
    std::vector<uint8_t> img(size);
    uint32_t x = 0x9E3779B9u ^ (uint32_t(h.productID) << 16) ^ (uint32_t(h.major) << 8) ^ h.minor ^
                 (uint32_t(h.build) << 4);
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        img[i] = uint8_t(x);
    }
    if (size >= PlaceholderHeaderSize) {
        for (size_t i = 0; i < PlaceholderMagic.size(); ++i) img[i] = uint8_t(PlaceholderMagic[i]);
        PutLE16(&img[8], h.vendorID);
        PutLE16(&img[10], h.productID);
        img[12] = h.major;
        img[13] = h.minor;
        PutLE16(&img[14], h.build);
    }
    return img;
}

// Reads the header of an application area; false when the magic is absent.
inline bool ReadPlaceholderHeader(const uint8_t* area, size_t size, PlaceholderHeader& h)
{
    if (size < PlaceholderHeaderSize) return false;
    if (std::string_view(reinterpret_cast<const char*>(area), PlaceholderMagic.size()) != PlaceholderMagic)
        return false;
    h.vendorID = GetLE16(area + 8);
    h.productID = GetLE16(area + 10);
    h.major = area[12];
    h.minor = area[13];
    h.build = GetLE16(area + 14);
    return true;
}

// The check-byte rule over a whole application area (FWStart..FWEnd).
inline bool ApplicationAreaChecksumOK(const uint8_t* area, size_t size, const TFirmwareBounds& b)
{
    size_t volStart = b.FWVolatileStart - b.FWStart;
    size_t volEnd = b.FWVolatileEnd - b.FWStart;
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        if (i < volStart || i > volEnd) sum = uint8_t(sum + area[i]);
    return sum == 0x1C;
}

} // namespace tvx
