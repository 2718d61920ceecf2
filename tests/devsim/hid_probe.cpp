// A client process of the HID layer for the daemon tests: it finds devices
// through the backend the environment selects (TARNVOX_DEVSIM).
//   hid_probe version     prints "version M.m.b" of the first feature interface
//   hid_probe listen N    prints "ready", then "report <hex>" for N input reports
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/umcConsts.h"
#include "hid/HidController.h"
#include "hid/HidTrace.h"

using namespace tvx::hid;

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    std::string what = argv[1];
    try {
        THidController hid;
        hid.Enumerate();
        if (what == "version") {
            for (auto& i : hid.Interfaces()) {
                if (!i->FeatureReportLength()) continue;
                std::vector<uint8_t> rep(i->FeatureReportLength(), 0);
                rep[1] = cmdGetFirmwareVersion;
                if (!i->SetFeature(rep.data(), rep.size()).Ok()) return 1;
                if (!i->GetFeature(rep.data(), rep.size()).Ok()) return 1;
                std::printf("version %d.%d.%d\n", rep[9], rep[10], rep[11] << 8 | rep[12]);
                return 0;
            }
            return 1;
        }
        if (what == "listen" && argc > 2) {
            int want = std::atoi(argv[2]), got = 0;
            for (auto& i : hid.Interfaces())
                if (i->InputReportLength())
                    i->SetDataHandler([&](THidInterface&, uint8_t id, const uint8_t* d, size_t n) {
                        std::vector<uint8_t> all{id};
                        all.insert(all.end(), d, d + n);
                        std::printf("report %s\n", THidTrace::Hex(all.data(), all.size()).c_str());
                        std::fflush(stdout);
                        ++got;
                    });
            std::printf("ready\n");
            std::fflush(stdout);
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (got < want && std::chrono::steady_clock::now() < until)
                hid.WaitAndProcess(100);
            return got >= want ? 0 : 3;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hid_probe: %s\n", e.what());
        return 1;
    }
    return 2;
}
