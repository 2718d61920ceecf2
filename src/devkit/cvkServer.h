#pragma once
// What the kit's classes share: the library's object counts, the source name
// of its error information and the helpers for [out] values.
#include <string_view>

#include "com/ComObject.h"
#include "devkit/cvk.h"

namespace cvk {

tvxcom::ServerModule& Module();

inline constexpr const char* kErrorSource = "cvk";

// Runs a member's body; a failure becomes E_UNEXPECTED with its message as
// error information for interface iid.
template <class F> HRESULT Member(REFIID iid, F&& body) noexcept
{
    return tvxcom::Guarded(iid, kErrorSource, std::forward<F>(body));
}

// A new BSTR in *out; throws std::bad_alloc when memory runs out.
void SetBstr(BSTR* out, std::string_view utf8);

} // namespace cvk
