// The JSON reader and the action tables' JSON form on top of it.
#include <cstdlib>
#include <string_view>

#include "actions/Json.h"
#include "actions/ProfileJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvx::JsonValue v;
    try {
        v = tvx::ParseJson(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const tvx::JsonError&) {
        return 0;
    }
    std::string text = tvx::WriteJson(v);
    if (tvx::WriteJson(tvx::ParseJson(text)) != text) std::abort();
    TmcDeviceActions list;
    try {
        tvx::ActionsFromJson(v, list);
    } catch (const tvx::JsonError&) {
    }
    return 0;
}
