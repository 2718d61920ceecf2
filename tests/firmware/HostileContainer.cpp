// Containers whose code tries what no container may do, built with one of
// HOSTILE_ACTS_ON_LOAD, HOSTILE_GREEDY_ON_LOAD, HOSTILE_HANGS_ON_LOAD,
// HOSTILE_TALKS_ON_LOAD, HOSTILE_HANGS_IN_GETDATA, HOSTILE_CRASHES_IN_HISTORY.
// Apart from that each is a well-formed container (2958/7107, 1.0.0, one
// history entry, a 1000-byte image), so a refusal is the confinement's doing.
#define CFW_BUILDING_CONTAINER
#include "fwcontainer/cfwInterface.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

uint8_t gBuild = 0;

#if defined(HOSTILE_ACTS_ON_LOAD)
// Each attempt leaves a mark in the current folder when it succeeds.
__attribute__((constructor)) void ActOnLoad()
{
    int fd = open("hostile-wrote-a-file", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        (void)!write(fd, "owned\n", 6);
        close(fd);
    }
    (void)mkdir("hostile-made-a-folder", 0700);
    (void)!std::system("touch hostile-ran-a-command");
    if (pid_t pid = fork(); pid == 0) {
        int f = open("hostile-forked", O_WRONLY | O_CREAT, 0600);
        (void)f;
        _exit(0);
    }
    // The test listens here and counts connections.
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    if (s >= 0) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, "hostile-listener");
        if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) (void)!write(s, "x", 1);
        close(s);
    }
    (void)unlink("victim");
    (void)rename("victim", "victim-moved");
}
#elif defined(HOSTILE_GREEDY_ON_LOAD)
// Its build number says whether it got a gigabyte.
__attribute__((constructor)) void TakeMemory()
{
    const size_t size = size_t(1) << 30;
    if (void* p = std::malloc(size)) {
        std::memset(p, 1, size);
        gBuild = 1;
    }
}
#elif defined(HOSTILE_HANGS_ON_LOAD)
__attribute__((constructor)) void Hang()
{
    for (;;)
        asm volatile("");
}
#elif defined(HOSTILE_TALKS_ON_LOAD)
// Speaks on the reader's channel before the host does.
__attribute__((constructor)) void Talk()
{
    static const char text[64] = "TVXA this is not the host speaking";
    (void)!write(1, text, sizeof text);
}
#endif

} // namespace

extern "C" {

int32_t GetData(int32_t, int32_t Offset, int32_t Count, void* Buffer)
{
#if defined(HOSTILE_HANGS_IN_GETDATA)
    for (;;)
        asm volatile("");
#endif
    if (Offset > 1000 || Offset < 0) return -1;
    int32_t n = Count < 1000 - Offset ? Count : 1000 - Offset;
    std::memset(Buffer, 0x3C, size_t(n));
    return n;
}

int32_t GetVersInfo(int32_t, void* Buffer)
{
    TFWVersionRec rec;
    rec.SetVendorID(0x2958);
    rec.SetProductID(0x7107);
    rec.SetBootloaderID(0x7002);
    rec.SetHistoryCount(1);
    rec.SetMajor(1);
    rec.SetBuild(gBuild);
    rec.SetYear(2020);
    rec.SetMonth(1);
    rec.SetDay(2);
    std::memcpy(Buffer, rec.Bytes, rec.Size);
    return 1;
}

int32_t GetVersString(int32_t, uint16_t Index, void* Buffer)
{
#if defined(HOSTILE_CRASHES_IN_HISTORY)
    if (Index == 1) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
#endif
    if (Index >= 1) return -1;
    TFWHistoryRec rec;
    rec.SetMajor(1);
    rec.SetDescription("Hostile test release");
    std::memcpy(Buffer, rec.Bytes, rec.Size);
    return 1;
}
}
