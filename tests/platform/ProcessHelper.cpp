// Started by the process tests: writes "pid sid ppid" and its open
// descriptors to $TVX_HELPER_OUT, then waits to be terminated.
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

int main()
{
    alarm(120); // never outlive a crashed test for long
    if (const char* out = std::getenv("TVX_HELPER_OUT")) {
        std::string s =
            std::to_string(getpid()) + " " + std::to_string(getsid(0)) + " " + std::to_string(getppid());
        DIR* d = opendir("/proc/self/fd");
        int own = d ? dirfd(d) : -1;
        while (dirent* e = d ? readdir(d) : nullptr) {
            if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
            s += " ";
            s += e->d_name;
        }
        if (d) closedir(d);
        // Written aside and renamed, so the test never reads half of it.
        std::string tmp = std::string(out) + "." + std::to_string(getpid());
        if (FILE* f = std::fopen(tmp.c_str(), "w")) {
            std::fputs(s.c_str(), f);
            std::fclose(f);
            std::rename(tmp.c_str(), (std::string(out) + "." + std::to_string(getpid()) + ".done").c_str());
        }
    }
    for (;;)
        pause();
}
