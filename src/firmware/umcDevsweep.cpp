/*
 * Sends one request to a local service over a Unix stream socket, then closes without waiting for
 * an answer. The request is the vendor ID as lowercase hex, an ampersand and the mask, re-encoded
 * from UTF-8 into UTF-16 little-endian. The socket path comes from TARNVOX_DEVSWEEP_SOCKET when
 * that is set and not empty.
 */
#include "umcDevsweep.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Bad UTF-8 becomes U+FFFD.
std::u32string DecodeUtf8(const std::string& s)
{
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = uint8_t(s[i]);
        // The lead byte gives the length; a stray continuation byte or 0xF8..0xFF gives 0, which
        // is always replaced.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool ok = len > 0 && i + size_t(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            unsigned char cc = uint8_t(s[i + size_t(k)]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        // The per-length minimum refuses overlong forms: C0 80 decodes to 0, below 0x80, so one
        // U+FFFD is emitted and only one byte is skipped; the lone 80 then yields a second one.
        if (!ok || cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += cp;
        i += size_t(len);
    }
    return out;
}

} // namespace

std::string DevsweepSocketPath()
{
    const char* v = std::getenv("TARNVOX_DEVSWEEP_SOCKET");
    return v && *v ? v : DevsweepSystemSocket;
}

std::string DevsweepRequestText(uint16_t VendorID, const std::string& AMask)
{
    char vid[8];
    // %.4x pads to at least four digits, so 0x4D8 gives "04d8".
    std::snprintf(vid, sizeof vid, "%.4x", VendorID);
    return std::string(vid) + "&" + AMask;
}

std::vector<uint8_t> EncodeDevsweepRequest(uint16_t VendorID, const std::string& AMask)
{
    std::vector<uint8_t> out;
    auto put = [&out](char32_t unit) {
        out.push_back(uint8_t(unit));
        out.push_back(uint8_t(unit >> 8));
    };
    for (char32_t cp : DecodeUtf8(DevsweepRequestText(VendorID, AMask))) {
        if (cp < 0x10000) {
            put(cp);
        } else {
            // For example, U+1F600 minus 0x10000 is 0xF600, giving the pair D83D DE00; each unit
            // goes out low byte first.
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

TDevsweep::TDevsweep() : FSocketPath(DevsweepSocketPath()) {}

TDevsweep::TDevsweep(std::string SocketPath) : FSocketPath(std::move(SocketPath)) {}

bool TDevsweep::Call(uint16_t VendorID, const std::string& AMask)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (FSocketPath.empty() || FSocketPath.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, FSocketPath.data(), FSocketPath.size());

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The send timeout also bounds the wait in connect() when the service's
    // queue is full.
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (ok) {
        std::vector<uint8_t> msg = EncodeDevsweepRequest(VendorID, AMask);
        size_t sent = 0;
        while (ok && sent < msg.size()) {
            // With MSG_NOSIGNAL, a service that closed early gives an EPIPE failure instead of
            // SIGPIPE; a zero-byte send also counts as failure.
            ssize_t n = send(fd, msg.data() + sent, msg.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += size_t(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                ok = false;
        }
        // End of stream tells the service the message is complete; data
        // already sent stays queued for it after close().
        if (ok) ok = shutdown(fd, SHUT_WR) == 0;
    }
    // True only when connect, every send and the shutdown succeeded, meaning the request was
    // handed over, not that the service acted on it.
    close(fd);
    return ok;
}
