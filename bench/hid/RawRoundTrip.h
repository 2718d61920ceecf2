#pragma once
// The baseline of the HID and device-link figures: a raw request/reply of a
// 65-byte message over a Unix socket to an echo process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tvxbench {

// An echo process on the other end of a socket pair.
struct TEcho {
    int Fd = -1;
    pid_t Pid = -1;
    explicit TEcho(int type)
    {
        int sv[2];
        socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, sv);
        Pid = fork();
        if (Pid == 0) {
            close(sv[0]);
            char b[65];
            for (;;) {
                ssize_t n = read(sv[1], b, sizeof b);
                if (n <= 0) _exit(0);
                if (write(sv[1], b, size_t(n)) != n) _exit(1);
            }
        }
        close(sv[1]);
        Fd = sv[0];
    }
    ~TEcho()
    {
        close(Fd);
        waitpid(Pid, nullptr, 0);
    }
};

// 65 bytes out to the echo process, 65 bytes back. False on a failure.
inline bool RoundTripOnce(int fd)
{
    char b[65] = {};
    if (write(fd, b, sizeof b) != 65) return false;
    size_t got = 0;
    while (got < sizeof b) {
        ssize_t n = read(fd, b + got, sizeof b - got);
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

// One iteration: one round trip. type: SOCK_STREAM or SOCK_SEQPACKET.
inline void RawRoundTrip(benchmark::State& state, int type)
{
    TEcho echo(type);
    for (auto _ : state)
        if (!RoundTripOnce(echo.Fd)) {
            state.SkipWithError("echo round trip failed");
            return;
        }
}

// Medians of per-sample times, in microseconds: on a shared machine they
// leave out the samples that waited for a processor.
inline double MedianUs(std::vector<double> us)
{
    if (us.empty()) return 0;
    std::nth_element(us.begin(), us.begin() + std::ptrdiff_t(us.size() / 2), us.end());
    return us[us.size() / 2];
}

} // namespace tvxbench
