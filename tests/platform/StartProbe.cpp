// Started by the process-start tests: writes what it was given to its
// descriptor 1 and ends. One line each:
//   ids PID PPID PGID SID
//   signals BLOCKED IGNORED          (hexadecimal masks from /proc/self/status)
//   pdeathsig N
//   cwd PATH
//   fd N TARGET                      (for every open descriptor, in order)
//   env ENTRY                        (for every entry)
#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

int main()
{
    std::string out = "ids " + std::to_string(getpid()) + " " + std::to_string(getppid()) + " " +
                      std::to_string(getpgid(0)) + " " + std::to_string(getsid(0)) + "\n";
    std::string blocked, ignored;
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) == 0) blocked = line.substr(8);
            if (line.rfind("SigIgn:", 0) == 0) ignored = line.substr(8);
        }
    }
    out += "signals " + blocked + " " + ignored + "\n";
    int death = 0;
    prctl(PR_GET_PDEATHSIG, &death);
    out += "pdeathsig " + std::to_string(death) + "\n";
    char cwd[4096] = "";
    out += std::string("cwd ") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
    std::vector<int> fds;
    DIR* d = opendir("/proc/self/fd");
    const int own = d ? dirfd(d) : -1;
    while (dirent* e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) fds.push_back(std::atoi(e->d_name));
    if (d) closedir(d);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds) {
        char target[4096];
        const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
        out += "fd " + std::to_string(fd) + " " + std::string(target, n > 0 ? size_t(n) : 0) + "\n";
    }
    for (char** e = environ; *e; ++e)
        out += std::string("env ") + *e + "\n";
    for (size_t at = 0; at < out.size();) {
        const ssize_t n = write(1, out.data() + at, out.size() - at);
        if (n <= 0) return 1;
        at += size_t(n);
    }
    return 0;
}
