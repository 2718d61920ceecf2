// Raw action table blocks (device tables, raw data of the development kit).
// Besides not crashing, loading what was saved must give the same block.
#include <cstdlib>

#include "actions/umcActions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Loaded twice: the second load replaces a table, as a device's table is
    // reloaded. (A list kept across inputs would make libFuzzer run a leak
    // check on every input.)
    TmcDeviceActions list;
    list.LoadFromBuffer(data, size);
    list.LoadFromBuffer(data, size / 2);
    list.LoadFromBuffer(data, size);
    for (int i = 0; i < list.Count(); ++i) {
        const TmcDeviceAction* a = list.Items(i);
        (void)a->GetActionDetail();
        (void)a->GetAsString();
        (void)a->GetObjectName();
    }
    std::vector<uint8_t> first = list.SaveToBuffer();
    TmcDeviceActions again;
    again.SetRawData(TByteArrayValue::FromBytes(first));
    if (again.SaveToBuffer() != first) std::abort();
    return 0;
}
