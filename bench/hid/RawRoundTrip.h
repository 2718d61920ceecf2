#pragma once
// The baseline of the HID and device-link figures: a raw request/reply of a
// 65-byte message over a Unix socket to an echo process.
#include <benchmark/benchmark.h>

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

// One iteration: 65 bytes out, 65 bytes back. type: SOCK_STREAM or SOCK_SEQPACKET.
inline void RawRoundTrip(benchmark::State& state, int type)
{
    TEcho echo(type);
    char b[65] = {};
    for (auto _ : state) {
        if (write(echo.Fd, b, sizeof b) != 65) state.SkipWithError("write");
        size_t got = 0;
        while (got < sizeof b) {
            ssize_t n = read(echo.Fd, b + got, sizeof b - got);
            if (n <= 0) {
                state.SkipWithError("read");
                return;
            }
            got += size_t(n);
        }
    }
}

} // namespace tvxbench
