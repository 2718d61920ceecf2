// Libraries that look like containers but are not whole ones, built with one
// of BROKEN_MISSING_FUNCTION, BROKEN_NO_VERSION, BROKEN_BAD_DATE,
// BROKEN_OVERLONG_DATA or BROKEN_ENDLESS_DATA.
#define CFW_BUILDING_CONTAINER
#include "fwcontainer/cfwInterface.h"

#include <cstring>

extern "C" {

int32_t GetData(int32_t, int32_t Offset, int32_t Count, void* Buffer)
{
#ifdef BROKEN_ENDLESS_DATA
    // Never reaches the end of its image.
    std::memset(Buffer, 0x5A, size_t(Count));
    return Offset >= 0 ? Count : -1;
#endif
    if (Offset > 1000) return -1;
    if (Offset == 1000) return 0;
#ifdef BROKEN_OVERLONG_DATA
    // Claims more bytes than it was asked for.
    (void)Buffer;
    return Count + 44;
#else
    std::memset(Buffer, 0x5A, size_t(Count));
    return Count;
#endif
}

int32_t GetVersInfo(int32_t, void* Buffer)
{
#ifdef BROKEN_NO_VERSION
    (void)Buffer;
    return -1;
#else
    TFWVersionRec rec;
    rec.SetVendorID(0x2958);
    rec.SetProductID(0x7107);
    rec.SetYear(2011);
#ifdef BROKEN_BAD_DATE
    rec.SetMonth(2);
    rec.SetDay(30);
#else
    rec.SetMonth(4);
    rec.SetDay(27);
#endif
    std::memcpy(Buffer, rec.Bytes, rec.Size);
    return 1;
#endif
}

#ifndef BROKEN_MISSING_FUNCTION
int32_t GetVersString(int32_t, uint16_t, void*)
{
    return -1;
}
#endif
}
