// The voice-command file. What reads must write and read back the same.
#include <cstdlib>
#include <string_view>

#include "actions/uCommandDB.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TCommandDB db("unused");
    try {
        db.LoadFromString(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const ECommandDBError&) {
        return 0;
    }
    TCommandDB back("unused");
    back.LoadFromString(db.SaveToString()); // must not fail
    if (back.Commands().Count() != db.Commands().Count()) std::abort();
    for (int i = 0; i < db.Commands().Count(); ++i)
        if (!(*back.Commands().Items(i) == *db.Commands().Items(i))) std::abort();
    return 0;
}
