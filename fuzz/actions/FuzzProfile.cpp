// Profile files, read through the real file path (an in-memory file).
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "actions/umcActions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("profile", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);

    TmcDeviceActions list;
    list.Add(ot_Button);
    try {
        list.LoadFromFileChecked(path);
    } catch (const EProfileFormatError&) {
        if (list.Count() != 1) __builtin_trap(); // the list is kept on failure
    }
    list.LoadFromFile(path);
    return 0;
}
