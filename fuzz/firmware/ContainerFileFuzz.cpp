// A firmware container is checked before the loader sees it: any bytes in a
// "*.cfw" file must end in "loadable" or in a reason, never in a fault. The
// version record a container hands out is read too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "firmware/umcFirmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One in-memory file, rewritten for every input.
    static int fd = memfd_create("fuzz-container", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (ftruncate(fd, 0) != 0) std::abort();
    for (size_t done = 0; done < size;) {
        ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0) std::abort();
        done += size_t(n);
    }
    (void)CheckWholeSharedObject(path);

    if (size >= TFWVersionRec::Size) {
        TFWVersionRec rec;
        for (size_t i = 0; i < TFWVersionRec::Size; ++i)
            rec.Bytes[i] = data[i];
        TmcFirmwareInformation info;
        try {
            info.Update(rec);
        } catch (const std::exception&) {
            // A date that does not exist refuses the container.
        }
    }
    return 0;
}
