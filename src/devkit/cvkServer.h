#pragma once
// What the kit's classes share: the library's object counts, the source name
// of its error information and the helpers for [out] values.
#include <string_view>

#include "com/ComObject.h"
#include "devkit/cvk.h"
#include "device/umcDeviceError.h"

namespace cvk {

tvxcom::ServerModule& Module();

inline constexpr const char* kErrorSource = "cvk";

// The result of a member whose device failed (cvk.h lists them).
HRESULT DeviceErrorResult(TDeviceErrorKind Kind);

// Runs a member's body; a device failure becomes the result of its kind, any
// other failure E_UNEXPECTED, with its message as error information for
// interface iid.
template <class F> HRESULT Member(REFIID iid, F&& body) noexcept
{
    return tvxcom::Guarded(iid, kErrorSource, [&]() -> HRESULT {
        try {
            return body();
        } catch (const EHIDException& e) {
            tvxcom::SetErrorDescription(iid, kErrorSource, e.what());
            return DeviceErrorResult(e.Kind());
        }
    });
}

// A new BSTR in *out; throws std::bad_alloc when memory runs out.
void SetBstr(BSTR* out, std::string_view utf8);

} // namespace cvk
