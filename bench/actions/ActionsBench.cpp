// Encoding and decoding a full device table (532 records).
#include <benchmark/benchmark.h>

#include <cstring>

#include "actions/umcActions.h"

namespace {

// 500 one-record actions of every kind and 16 two-record string actions:
// 532 records, a full device table.
void BuildFullTable(TmcDeviceActions& list)
{
    // The loop makes 516 actions; the test on i % 32 picks i = 31, 63, …, 511 for string actions
    // (16 of them), and the other 500 go through the switch below.
    for (int i = 0; i < 516; ++i) {
        TmcDeviceAction* a = list.Add(ot_Button);
        a->SetObjectIndex(i % 16);
        // Event types cycle through three values from et_Press: i = 5 gives et_Press + 2.
        a->SetEventType(et_Press + i % 3);
        // continue skips the switch, so a string action never also gets keyboard, mouse, LED or
        // command data.
        if (i % 32 == 31) {
            a->SetActionType(at_String);
            a->SetDataStr("Text " + std::to_string(i) + " ok");
            continue;
        }
        // Since every string index has i % 4 == 3, cases 0, 1 and 2 get 129 actions each and the
        // command case gets 129 - 16 = 113, for 500 in all.
        switch (i % 4) {
        case 0:
            a->SetActionType(at_Keyboard);
            a->SetKBLength(2);
            a->SetKBKeys(0, 0xE0);
            // The second key runs from 0x04 to 0x1D as i % 26 goes from 0 to 25.
            a->SetKBKeys(1, 0x04 + i % 26);
            break;
        case 1:
            a->SetActionType(at_Mouse);
            a->SetMouseX(i);
            break;
        case 2:
            a->SetActionType(at_LED);
            a->SetLedColor(i % 8);
            break;
        default:
            a->SetActionType(at_Command);
            a->SetCmdType(ct_VoiceCommand);
            a->SetCmdVoiceID(i);
        }
    }
}

void Baseline_CopyTable(benchmark::State& state)
{
    // Copying a table-sized block gives the floor for moving that many bytes; ClobberMemory makes
    // the copy count as done on every pass.
    std::vector<uint8_t> src(MaxActionTableSize + 12, 1), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Baseline_CopyTable);

// Creating and freeing as many objects of an action's size as a full table
// holds: the part of decoding that any list of separate objects pays.
void Baseline_Allocate503(benchmark::State& state)
{
    std::vector<TmcDeviceAction*> objects(503);
    for (auto _ : state) {
        for (auto*& o : objects)
            o = new TmcDeviceAction(nullptr, ot_Button);
        benchmark::DoNotOptimize(objects.data());
        for (auto* o : objects)
            delete o;
    }
}
BENCHMARK(Baseline_Allocate503);

void EncodeFullTable(benchmark::State& state)
{
    TmcDeviceActions list;
    BuildFullTable(list);
    // The check runs before the loop, so a table that is not full is reported as an error instead
    // of timing a smaller encode.
    if (list.DeviceActionCount() != MaxActionEntires) state.SkipWithError("table is not full");
    for (auto _ : state) {
        // A new vector is made on each pass, so its allocation is part of the measured encode.
        std::vector<uint8_t> block = list.SaveToBuffer();
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["records"] = list.DeviceActionCount();
}
BENCHMARK(EncodeFullTable);

void DecodeFullTable(benchmark::State& state)
{
    TmcDeviceActions source;
    BuildFullTable(source);
    // The block is encoded once, outside the timed loop, so only decoding is measured.
    const std::vector<uint8_t> block = source.SaveToBuffer();
    TmcDeviceActions list;
    for (auto _ : state) {
        // The same list is loaded again on every pass, so the time includes whatever
        // LoadFromBuffer does with the actions of the pass before.
        list.LoadFromBuffer(block.data(), block.size());
        benchmark::DoNotOptimize(list.Count());
    }
    state.counters["actions"] = list.Count();
}
BENCHMARK(DecodeFullTable);

} // namespace

BENCHMARK_MAIN();
