#pragma once
// A firmware container loaded in a process of its own (tarnvox-cfwhost),
// confined so that its code can do nothing but answer GetData, GetVersInfo
// and GetVersString. The three calls here pass the container's answers on
// unchanged; a host that dies, talks out of turn or does not answer in time
// is ended and the call throws EFirmwareException.
//
// The host ends with the thread that started it (its parent-death signal),
// so start and use it on a thread that outlives it, such as the main thread.
#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "firmware/FirmwareHostProtocol.h"

class TmcFirmwareHost {
public:
    // Starts the host on the container open at FileFd (the descriptor is
    // passed on, not taken over). Throws EFirmwareException with the
    // reason when the container does not load, lacks one of the three
    // functions, or the host does not report back within LoadTimeout.
    explicit TmcFirmwareHost(int FileFd);
    // Ends the host process.
    ~TmcFirmwareHost();
    TmcFirmwareHost(const TmcFirmwareHost&) = delete;
    TmcFirmwareHost& operator=(const TmcFirmwareHost&) = delete;

    int32_t GetData(int32_t Code, int32_t Offset, int32_t Count, void* Buffer);
    int32_t GetVersInfo(int32_t Code, void* Buffer);
    int32_t GetVersString(int32_t Code, uint16_t Index, void* Buffer);

    // The host's process ID while it runs, else 0.
    pid_t Pid() const { return FPid; }

    // The host executable: beside the library that holds this reader.
    static std::string HostExecutable();

    // Load and per-call deadlines (5 s and 2 s); tests shorten them.
    static void SetTimeouts(std::chrono::milliseconds Load, std::chrono::milliseconds Call);

private:
    int32_t Call(uint32_t Op, int32_t Code, int32_t A, int32_t B, void* Buffer, uint32_t MaxLength,
                 std::chrono::milliseconds Timeout);
    [[noreturn]] void Fail(const std::string& Why);
    void Stop();

    pid_t FPid = 0;
    int FChannel = -1;
};
