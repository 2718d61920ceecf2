// Raw action table blocks (device tables, raw data of the development kit).
// Besides not crashing, loading what was saved must give the same block.
#include <cstdlib>

#include "actions/umcActions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One list for all inputs: every load replaces the previous table, as a
    // device's table is reloaded.
    static TmcDeviceActions list;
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
