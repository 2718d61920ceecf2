// Devsweep: the driver-cleaning service. Without arguments it runs the
// service in the foreground, as systemd starts it; "INSTALL" and
// "UNINSTALL" add or remove its unit.
#include <cstring>
#include <iostream>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "DevsweepInstall.h"
#include "DevsweepService.h"
#include "firmware/umcDevsweep.h"

namespace {

// "INSTALL", "/INSTALL" or "-INSTALL", in any case.
bool IsSwitch(const char* arg, const char* name)
{
    while (*arg == '/' || *arg == '-')
        ++arg;
    return strcasecmp(arg, name) == 0;
}

std::string OwnExecutable()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string("/usr/sbin/Devsweep");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && IsSwitch(argv[1], "INSTALL")) return DevsweepInstall(OwnExecutable(), std::cerr);
    if (argc == 2 && IsSwitch(argv[1], "UNINSTALL")) return DevsweepUninstall(std::cerr);
    if (argc != 1) {
        std::cerr << "usage: Devsweep [INSTALL | UNINSTALL]\n";
        return 2;
    }
    TDevsweepService service(DevsweepSocketPath());
    if (!service.ServiceStart()) return 1;
    service.ServiceExecute();
    service.ServiceStop();
    return 0;
}
