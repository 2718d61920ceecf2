// tarnvox-cfwhost: loads one firmware container and answers its three calls
// for the reader (umcFirmwareHost), which starts it. A container is a shared
// object whose code runs as soon as it is loaded, so it is loaded here, in a
// process of its own that can do next to nothing:
//  - limits: no core file, no file growth, a few descriptors, bounded CPU
//    time and (outside sanitizer builds) bounded memory;
//  - while loading, a system-call filter lets through only what the loader
//    needs: read-only opens, reading, mapping, and writing to the channel;
//  - once loaded, a second filter leaves reading the channel, writing the
//    channel, memory and exit.
// Any other call fails with EPERM. The protocol is in FirmwareHostProtocol.h.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <seccomp.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "firmware/FirmwareHostProtocol.h"
#include "fwcontainer/cfwInterface.h"

using namespace cfwhost;

namespace {

constexpr int In = 0;
constexpr int Out = 1;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true; // the sanitizers reserve terabytes of address space up front
#else
constexpr bool Sanitized = false;
#endif

bool WriteAll(const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(Out, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// False at the end of the channel.
bool ReadAll(void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = read(In, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

void Reply(uint32_t op, int32_t result, const void* bytes, uint32_t length)
{
    ReplyHead head;
    head.Op = op;
    head.Result = result;
    head.Length = length;
    if (!WriteAll(&head, sizeof head) || (length && !WriteAll(bytes, length))) _exit(3);
}

[[noreturn]] void Refuse(const std::string& reason)
{
    std::string text = reason.substr(0, MaxReasonLength);
    Reply(opReady, 0, text.data(), uint32_t(text.size()));
    _exit(2);
}

void Limit(int resource, rlim_t value)
{
    rlimit r{value, value};
    if (setrlimit(resource, &r) != 0)
        Refuse("cannot limit the container's process: " + std::string(strerror(errno)));
}

void SetLimits()
{
    Limit(RLIMIT_CORE, 0);
    Limit(RLIMIT_FSIZE, 0);
    Limit(RLIMIT_NOFILE, 16);
    Limit(RLIMIT_MEMLOCK, 0);
    Limit(RLIMIT_MSGQUEUE, 0);
    // CPU seconds: a container answers in milliseconds. Hard limit one
    // second later, so SIGXCPU comes first and SIGKILL after.
    rlimit cpu{10, 11};
    if (setrlimit(RLIMIT_CPU, &cpu) != 0) Refuse("cannot limit the container's CPU time");
    if (!Sanitized) Limit(RLIMIT_AS, rlim_t(64) << 20);
}

class Filter {
public:
    Filter() : ctx_(seccomp_init(SCMP_ACT_ERRNO(EPERM)))
    {
        if (!ctx_) Refuse("cannot build the system-call filter");
    }
    ~Filter() { seccomp_release(ctx_); }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    Filter& Allow(int nr)
    {
        Check(seccomp_rule_add(ctx_, SCMP_ACT_ALLOW, nr, 0));
        return *this;
    }
    Filter& AllowIf(int nr, scmp_arg_cmp cmp)
    {
        Check(seccomp_rule_add(ctx_, SCMP_ACT_ALLOW, nr, 1, cmp));
        return *this;
    }
    void Load()
    {
        int rc = seccomp_load(ctx_);
        if (rc != 0) Refuse("cannot confine the container: " + std::string(strerror(-rc)));
    }

private:
    void Check(int rc)
    {
        if (rc != 0) Refuse("cannot build the system-call filter: " + std::string(strerror(-rc)));
    }
    scmp_filter_ctx ctx_;
};

// What both stages allow: memory, signals returning, time, exit. (The
// sanitizers ask for the signal stack before every call that never returns.)
void AllowBasics(Filter& f)
{
    for (int nr : {SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise), SCMP_SYS(futex),
                   SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask), SCMP_SYS(sigaltstack),
                   SCMP_SYS(clock_gettime), SCMP_SYS(gettimeofday), SCMP_SYS(getpid), SCMP_SYS(gettid),
                   SCMP_SYS(sched_yield), SCMP_SYS(exit), SCMP_SYS(exit_group)})
        f.Allow(nr);
    f.AllowIf(SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, Out));
}

// While the loader maps the container and its constructors run: files may be
// opened for reading only, and nothing may be created, changed, run or
// connected to.
void ConfineLoading()
{
    Filter f;
    AllowBasics(f);
    for (int nr : {SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(readv), SCMP_SYS(lseek), SCMP_SYS(close),
                   SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(stat), SCMP_SYS(lstat),
                   SCMP_SYS(access), SCMP_SYS(faccessat), SCMP_SYS(faccessat2), SCMP_SYS(readlink),
                   SCMP_SYS(readlinkat), SCMP_SYS(mmap), SCMP_SYS(mprotect), SCMP_SYS(getrandom),
                   // the second filter is stacked on this one
                   SCMP_SYS(seccomp)})
        f.Allow(nr);
    f.AllowIf(SCMP_SYS(openat), SCMP_A2(SCMP_CMP_MASKED_EQ, O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND, 0));
    f.AllowIf(SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, PR_SET_NO_NEW_PRIVS));
    f.AllowIf(SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP));
    f.Load();
}

// Once loaded: the channel, memory that cannot hold new code, and exit.
void ConfineServing()
{
    Filter f;
    AllowBasics(f);
    f.AllowIf(SCMP_SYS(read), SCMP_A0(SCMP_CMP_EQ, In));
    f.AllowIf(SCMP_SYS(mmap), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    f.AllowIf(SCMP_SYS(mprotect), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    f.Load();
}

// Room beyond what was asked for, so that a container that writes a little
// past the buffer hurts only itself. Only what is sent back is cleared.
alignas(16) uint8_t gBuffer[MaxDataCount + 4096];

void Serve(TcfwGetData getData, TcfwGetVersInfo getVersInfo, TcfwGetVersString getVersString)
{
    for (;;) {
        Request rq;
        if (!ReadAll(&rq, sizeof rq)) _exit(0); // the reader closed the channel
        if (rq.Magic != RequestMagic) _exit(4);
        switch (rq.Op) {
        case opGetData: {
            const int32_t count = rq.B < 0 ? 0 : rq.B > MaxDataCount ? MaxDataCount : rq.B;
            std::memset(gBuffer, 0, size_t(count));
            const int32_t n = getData(rq.Code, rq.A, count, gBuffer);
            const uint32_t length = n <= 0 ? 0 : uint32_t(n > count ? count : n);
            Reply(rq.Op, n, gBuffer, length);
            break;
        }
        case opGetVersInfo: {
            std::memset(gBuffer, 0, TFWVersionRec::Size);
            const int32_t r = getVersInfo(rq.Code, gBuffer);
            Reply(rq.Op, r, gBuffer, TFWVersionRec::Size);
            break;
        }
        case opGetVersString: {
            std::memset(gBuffer, 0, TFWHistoryRec::Size);
            const int32_t r = getVersString(rq.Code, uint16_t(rq.A), gBuffer);
            Reply(rq.Op, r, gBuffer, TFWHistoryRec::Size);
            break;
        }
        default:
            _exit(4);
        }
    }
}

} // namespace

int main()
{
    // Nothing but the channel, the container and /dev/null on 2 stays open.
    close_range(cfwhost::ContainerFd + 1, ~0U, 0);
    // The host ends with the reader, and nobody else may look inside.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_DUMPABLE, 0);
    SetLimits();
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) Refuse("cannot confine the container");

    ConfineLoading();
    // The very file the reader checked, by its descriptor.
    const std::string self = "/proc/self/fd/" + std::to_string(ContainerFd);
    void* handle = dlopen(self.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* err = dlerror();
        std::string why = err ? err : "the library does not load";
        // The loader names the descriptor's path; the reader names the file.
        if (size_t pos = why.find(self + ": "); pos != std::string::npos) why.erase(pos, self.size() + 2);
        Refuse(why);
    }
    auto getData = reinterpret_cast<TcfwGetData>(dlsym(handle, "GetData"));
    auto getVersInfo = reinterpret_cast<TcfwGetVersInfo>(dlsym(handle, "GetVersInfo"));
    auto getVersString = reinterpret_cast<TcfwGetVersString>(dlsym(handle, "GetVersString"));
    if (!getData || !getVersInfo || !getVersString)
        Refuse("the library lacks GetData, GetVersInfo or GetVersString");
    close(ContainerFd);

    ConfineServing();
    Reply(opReady, 1, nullptr, 0);
    Serve(getData, getVersInfo, getVersString);
    return 0;
}
