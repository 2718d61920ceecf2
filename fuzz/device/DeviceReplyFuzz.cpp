// Arbitrary bytes as a device's answers: every get-feature reply the device
// layer reads comes from the input, while it adopts the device and runs the
// commands that read details, parameter pages, the action table and the
// firmware facts. Whatever the device says, the layer must end in a value or
// an exception, never read or write outside its buffers.
//
// Input: byte 0 picks the model, byte 1 the feature report length and how
// replies are framed, then the reply bytes, one report after another.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

#include "actions/umcActions.h"
#include "device/umcDeviceClock.h"
#include "device/umcHIDManager.h"
#include "device/umcProductTable.h"
#include "hid/HidBackend.h"

namespace {

using namespace tvx::hid;

// Sleeps and busy waits cost nothing: time moves only when asked to.
class TInstantClock : public TmcDeviceClock {
public:
    uint32_t TickMs() override { return FNow; }
    void SleepMs(uint32_t ms) override { FNow += ms; }

private:
    uint32_t FNow = 1000;
};

struct TReplies {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    size_t Pos = 0;
    // Copy the request's command byte into the reply, so the fuzzer need not
    // guess it to get past the first exchange.
    bool EchoCommand = false;
    uint8_t LastCommand = 0;
    int Gets = 0;
};

class TReplyChannel : public THidChannel {
public:
    explicit TReplyChannel(TReplies& r) : FReplies(r) {}
    THidStatus SetFeature(const uint8_t* report, size_t length) override
    {
        if (length > 1) FReplies.LastCommand = report[1];
        return {};
    }
    THidStatus GetFeature(uint8_t* report, size_t length) override
    {
        // A device that keeps talking forever still ends with the input.
        if (FReplies.Pos >= FReplies.Size || ++FReplies.Gets > 4096) return THidStatus::FromErrno(ENODEV);
        const size_t n = std::min(length, FReplies.Size - FReplies.Pos);
        std::memset(report, 0, length);
        std::memcpy(report, FReplies.Data + FReplies.Pos, n);
        FReplies.Pos += n;
        if (FReplies.EchoCommand && length > 1) report[1] = FReplies.LastCommand;
        return {};
    }
    ssize_t ReadInput(uint8_t*, size_t, int stopFd) override
    {
        pollfd p{stopFd, POLLIN, 0};
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        return 0;
    }

private:
    TReplies& FReplies;
};

class TReplyBackend : public THidBackend {
public:
    TReplyBackend(TReplies& r, uint16_t pid, uint16_t featureLength) : FReplies(r)
    {
        FAttrs.VendorID = 0x2958;
        FAttrs.ProductID = pid;
        FAttrs.ProductName = "Fuzzed device";
        FAttrs.SerialNumber = "F0001";
        FAttrs.Manufacturer = "Fuzz";
        FAttrs.FeatureReportLength = featureLength;
        FAttrs.InputReportLength = 9;
        FAttrs.InstanceId = "fuzz:1";
    }
    std::string Name() const override { return "fuzz"; }
    std::vector<THidAttributes> Enumerate() override { return {FAttrs}; }
    int MonitorFd() override { return -1; }
    THidMonitorNews DrainMonitor() override { return {}; }
    std::unique_ptr<THidChannel> OpenFeature(const THidAttributes&) override
    {
        return std::make_unique<TReplyChannel>(FReplies);
    }
    std::unique_ptr<THidChannel> OpenInput(const THidAttributes&) override
    {
        return std::make_unique<TReplyChannel>(FReplies);
    }

private:
    TReplies& FReplies;
    THidAttributes FAttrs;
};

template <class F> void Try(F&& f)
{
    try {
        f();
    } catch (const std::exception&) {
        // Refusing what the device said is fine.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    static TInstantClock clock;
    static bool installed = (SetDeviceClock(&clock), true);
    (void)installed;

    const auto table = ProductIDTable();
    const uint16_t pid = table[data[0] % table.size()].ProductID;
    // Real interfaces have 65 or 265 bytes; odd lengths test the guards.
    static constexpr uint16_t lengths[] = {65, 265, 9, 10, 1, 266};
    const uint16_t featureLength = lengths[(data[1] & 0x7F) % std::size(lengths)];

    TReplies replies;
    replies.Data = data + 2;
    replies.Size = size - 2;
    replies.EchoCommand = (data[1] & 0x80) != 0;

    Try([&] {
        TmcHIDManager manager(std::make_unique<TReplyBackend>(replies, pid, featureLength));
        for (int i = 0; i < manager.ProductCount(); ++i) {
            TmcHIDProduct* p = manager.GetProduct(i);
            Try([&] { (void)p->GetSerialNumber(); });
            Try([&] {
                TDevDetailRec d;
                p->GetDevDetails(d);
            });
            Try([&] { (void)p->GetHardwareVersionStr(); });
            Try([&] { (void)p->GetConfigurablePartCount(); });
            Try([&] { (void)p->GetFirmwareVersionStr(); });
            Try([&] { (void)p->GetBootloaderVersionStr(); });
            Try([&] {
                TMCUInfoRec info;
                (void)p->GetMCUInfo(info);
            });
            Try([&] { p->ForceUpdateCapabilities(); });
            Try([&] { p->ForceUpdateDeviceDetails(); });
            Try([&] {
                std::vector<uint8_t> table = p->GetActionsDataFromDevice();
                if (table.size() > size_t(std::max(0, p->MaxActionTableSize()))) __builtin_trap();
                TmcDeviceActions list;
                list.LoadFromBuffer(table.data(), table.size());
            });
            Try([&] {
                uint8_t page[TParamRec::DataSize * 3];
                TmcHIDDevice* dev = p->FeatureDevice();
                if (!dev) return;
                size_t got = dev->GetParamPage(page, cmdReadActionTable, sizeof page);
                if (got > sizeof page) __builtin_trap();
            });
        }
    });
    return 0;
}
