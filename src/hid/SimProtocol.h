#pragma once
// Wire protocol between the sim backend (and the devsim client) and the
// device emulator daemon. SOCK_SEQPACKET Unix socket: every send is one
// message, every receive gets one whole message, so no framing is needed.
// Byte 0 of a message is its type; integers are little-endian; a string is a
// 16-bit length and its bytes.
//
// A connection starts with one of:
//   'E'            -> 'L' list: u16 n, n x (str id, u16 vid, u16 pid, str product,
//                     str serial, str manufacturer, u16 inLen, u16 featLen,
//                     u16 usagePage, u16 usage)
//                     (the connection may send 'E' again)
//   'M'            -> 'k'; then pushed 'A' str id (arrival), 'R' str id (removal)
//   'F' str id     -> 'k' or 'x' u32 errno str text; then feature exchanges:
//      'S' report     -> 'a' u32 err, u8 prefetched [u32 err, report]
//      'G' u16 len    -> 'g' u32 err, report
//   'I' str id     -> 'k' or 'x' ...; then pushed 'D' report (byte 0 = report ID)
//   'C' args (NUL-separated) -> 'c' u8 ok, text   (the connection may send 'C' again)
// The daemon closes feature and input connections of an interface that goes.
//
// A set is answered together with the reply a get would see right after it
// ("prefetched"), so a command and its reply cost one round trip.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/ByteOrder.h"

namespace tvx::simwire {

enum TMsgType : uint8_t {
    mEnum = 'E',
    mList = 'L',
    mMonitor = 'M',
    mOk = 'k',
    mError = 'x',
    mAdded = 'A',
    mRemoved = 'R',
    mOpenFeature = 'F',
    mOpenInput = 'I',
    mSet = 'S',
    mSetAck = 'a',
    mGet = 'G',
    mGetReply = 'g',
    mInput = 'D',
    mControl = 'C',
    mControlReply = 'c',
};

constexpr size_t MaxMessage = 1 << 20;
constexpr size_t MaxReport = 4096;

class TWriter {
public:
    explicit TWriter(uint8_t type) { FBuf.push_back(char(type)); }
    TWriter& U8(uint8_t v)
    {
        FBuf.push_back(char(v));
        return *this;
    }
    TWriter& U16(uint16_t v)
    {
        uint8_t b[2];
        PutLE16(b, v);
        FBuf.append(reinterpret_cast<char*>(b), 2);
        return *this;
    }
    TWriter& U32(uint32_t v)
    {
        uint8_t b[4];
        PutLE32(b, v);
        FBuf.append(reinterpret_cast<char*>(b), 4);
        return *this;
    }
    TWriter& Str(std::string_view s)
    {
        U16(uint16_t(s.size() > 0xFFFF ? 0xFFFF : s.size()));
        FBuf.append(s.substr(0, 0xFFFF));
        return *this;
    }
    TWriter& Bytes(const void* p, size_t n)
    {
        FBuf.append(static_cast<const char*>(p), n);
        return *this;
    }
    const std::string& Data() const { return FBuf; }

private:
    std::string FBuf;
};

// Bounds-checked reader: a short message leaves Ok() false, never reads past.
class TReader {
public:
    TReader(const uint8_t* p, size_t n) : FP(p), FN(n) {}
    bool Ok() const { return FOk; }
    size_t Left() const { return FN - FPos; }
    const uint8_t* Here() const { return FP + FPos; }
    uint8_t U8() { return Need(1) ? FP[FPos++] : 0; }
    uint16_t U16()
    {
        if (!Need(2)) return 0;
        uint16_t v = GetLE16(FP + FPos);
        FPos += 2;
        return v;
    }
    uint32_t U32()
    {
        if (!Need(4)) return 0;
        uint32_t v = GetLE32(FP + FPos);
        FPos += 4;
        return v;
    }
    std::string Str()
    {
        uint16_t n = U16();
        if (!Need(n)) return {};
        std::string s(reinterpret_cast<const char*>(FP + FPos), n);
        FPos += n;
        return s;
    }

private:
    bool Need(size_t n)
    {
        if (!FOk || FN - FPos < n) {
            FOk = false;
            return false;
        }
        return true;
    }
    const uint8_t* FP;
    size_t FN;
    size_t FPos = 0;
    bool FOk = true;
};

// Connect to the daemon; returns the descriptor or -errno.
inline int Connect(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -ENAMETOOLONG;
    std::memcpy(addr.sun_path, path.data(), path.size());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        int e = errno;
        close(fd);
        return -e;
    }
    return fd;
}

// One whole message; false with errno set on failure.
inline bool Send(int fd, const void* p, size_t n)
{
    for (;;) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r == ssize_t(n)) return true;
        if (r < 0 && errno == EINTR) continue;
        if (r >= 0) errno = EMSGSIZE;
        return false;
    }
}
inline bool Send(int fd, const std::string& s)
{
    return Send(fd, s.data(), s.size());
}

// One whole message; returns its length, 0 at end of stream, -errno on error.
inline ssize_t Recv(int fd, void* p, size_t n, int flags = 0)
{
    for (;;) {
        ssize_t r = recv(fd, p, n, flags);
        if (r >= 0) return r;
        if (errno == EINTR) continue;
        return -errno;
    }
}

} // namespace tvx::simwire
