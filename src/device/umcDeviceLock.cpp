/*
 * Names, opens and takes an exclusive flock on a per-device lock file, and names the process that
 * holds it when the wait runs out. A caller first turns the device's attributes into a name with
 * DeviceLockName. It opens the file once with OpenDeviceLock and keeps the descriptor, then calls
 * AcquireDeviceLock before each exchange. DeviceLockHolder reads /proc/locks to name the holder in
 * the Busy error.
 */
#include "device/umcDeviceLock.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "device/umcDeviceClock.h"
#include "device/umcHIDInterface.h"
#include "platform/NamedMutex.h"

// With a serial, the name depends only on the unit: vendor 0x2958, product 0x7203 and serial T1
// give "Tarnvox Device 2958-7203 T1". Without a serial, the interface's InstanceId follows the
// prefix instead.
std::string DeviceLockName(const tvx::hid::THidAttributes& a)
{
    char id[16];
    std::snprintf(id, sizeof id, "%04X-%04X", a.VendorID, a.ProductID);
    return "Tarnvox Device " +
           (a.SerialNumber.empty() ? a.InstanceId : std::string(id) + " " + a.SerialNumber);
}

int OpenDeviceLock(const std::string& Name)
{
    std::string path;
    try {
        path = tvx::NamedMutex::LockPath(Name).string();
    } catch (const std::exception& e) {
        throw EHIDException(TDeviceErrorKind::Lock,
                            std::string("Cannot lock the device against other programs: ") + e.what());
    }
    // open is retried while a signal interrupts it. O_NOFOLLOW refuses a symbolic link in place of
    // the file, and O_CLOEXEC keeps child processes from inheriting the descriptor and, with it,
    // the flock.
    int fd;
    do
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw EHIDException(TDeviceErrorKind::Lock,
                            "Cannot lock the device against other programs: cannot open " + path + ": " +
                            std::strerror(errno));
    return fd;
}

namespace {

// "\"Tabor 7203\" (2958:7203, serial T1)": only made for an error.
std::string DeviceText(const tvx::hid::THidAttributes& a)
{
    char id[16];
    std::snprintf(id, sizeof id, "%04X:%04X", a.VendorID, a.ProductID);
    const std::string serial = a.SerialNumber.empty() ? "" : ", serial " + a.SerialNumber;
    return "\"" + a.ProductName + "\" (" + id + serial + ")";
}

} // namespace

void AcquireDeviceLock(int Fd, const tvx::hid::THidAttributes& Device)
{
    TmcDeviceClock& clock = DeviceClock();
    const uint32_t start = clock.TickMs();
    // Short naps at first: most holders are in the middle of one exchange.
    uint32_t nap = 1;
    // Polls with LOCK_NB rather than blocking, so the wait can be bounded on the device clock.
    // Naps double from 1 ms to a cap of 50 ms (1, 2, 4, 8, 16, 32, 50, 50...) and never run past
    // the end of the wait; the unsigned tick difference stays right when the counter wraps.
    for (;;) {
        if (flock(Fd, LOCK_EX | LOCK_NB) == 0) return;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK)
            throw EHIDException(TDeviceErrorKind::Lock, "Cannot lock device " + DeviceText(Device) +
                                " against other programs: " + std::strerror(errno));
        const uint32_t waited = clock.TickMs() - start;
        if (waited >= DeviceLockWaitMs)
            throw EHIDException(TDeviceErrorKind::Busy,
                                "Device " + DeviceText(Device) + " is in use by " + DeviceLockHolder(Fd) +
                                ", which has not let go of it for " +
                                std::to_string(DeviceLockWaitMs / 1000) + " seconds.");
        clock.SleepMs(std::min(nap, DeviceLockWaitMs - waited));
        nap = std::min<uint32_t>(nap * 2, 50);
    }
}

std::string DeviceLockHolder(int Fd)
{
    struct stat st {};
    if (fstat(Fd, &st) != 0) return "another program";
    // "1: FLOCK  ADVISORY  WRITE 1234 00:19:5678 0 EOF"; waiters' lines carry "->".
    char file[64];
    // Builds the key the way /proc/locks writes it, with major and minor in hex: device 0:25 with
    // inode 5678 gives "00:19:5678".
    std::snprintf(file, sizeof file, "%02x:%02x:%" PRIuMAX, major(st.st_dev), minor(st.st_dev),
                  uintmax_t(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream in(line);
        std::string number, kind, mode, access, where;
        long pid = 0;
        if (!(in >> number >> kind) || kind != "FLOCK") continue;
        // The first FLOCK line on this file with a positive pid is the one reported. Its process
        // name comes from /proc/<pid>/comm and is left out when that cannot be read.
        if (!(in >> mode >> access >> pid >> where) || where != file || pid <= 0) continue;
        std::string name;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::getline(comm, name);
        return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
    }
    return "another program";
}
