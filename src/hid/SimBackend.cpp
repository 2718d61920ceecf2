// sim backend: the device emulator daemon over its Unix socket.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/uio.h>
#include <vector>

#include "hid/HidBackend.h"
#include "hid/SimProtocol.h"

namespace tvx::hid {
namespace {

namespace w = tvx::simwire;

// err is a positive errno; callers negate the -errno results of the wire helpers before passing
// them.
std::string ErrText(const std::string& what, const std::string& path, int err)
{
    return what + " (" + path + "): " + std::strerror(err);
}

// Opens a connection and sends its first message; returns the descriptor.
int OpenConnection(const std::string& path, const std::string& hello, const std::string& what)
{
    int fd = w::Connect(path);
    // w::Connect returns -errno, so -fd is the positive code.
    if (fd < 0) throw EHidError(ErrText("device emulator: cannot connect for " + what, path, -fd), -fd);
    if (!w::Send(fd, hello)) {
        int e = errno;
        close(fd);
        throw EHidError(ErrText("device emulator: cannot send " + what, path, e), e);
    }
    // A SOCK_SEQPACKET receive drops what does not fit, so an overlong 'x' text fails TReader::Str
    // and comes out empty.
    uint8_t buf[512];
    ssize_t n = w::Recv(fd, buf, sizeof buf);
    // Only a reply beginning with 'k' keeps the descriptor; every other path closes it before
    // throwing.
    if (n > 0 && buf[0] == w::mOk) return fd;
    close(fd);
    if (n > 0 && buf[0] == w::mError) {
        w::TReader r(buf + 1, size_t(n - 1));
        int code = int(r.U32());
        std::string text = r.Str();
        // A zero code from the daemon becomes ENODEV, so the thrown error always carries a nonzero
        // code.
        throw EHidError("device emulator: " + what + ": " + text, code ? code : ENODEV);
    }
    // n < 0 is -errno from Recv, 0 means the daemon closed the connection, and a positive n here
    // is an unknown reply type.
    throw EHidError(ErrText("device emulator: no answer to " + what, path, n < 0 ? int(-n) : ECONNRESET),
                    n < 0 ? int(-n) : ENODEV);
}

// One feature connection to one interface, owning its descriptor; each call is one request and one
// reply, so calls must not overlap.
class TSimFeature : public THidChannel {
public:
    explicit TSimFeature(int fd) : FFd(fd) {}
    ~TSimFeature() override { close(FFd); }

    THidStatus SetFeature(const uint8_t* report, size_t length) override
    {
        // The upper bound also guarantees that a prefetched reply of the accepted size fits in
        // FSlot.
        if (length == 0 || length > w::MaxReport) return THidStatus::FromErrno(EINVAL);
        // Any earlier prefetch is stale once a new set goes out, and it stays cleared if the send
        // or the ack fails.
        FPrefetched = false;
        uint8_t type = w::mSet;
        // The type byte and the report go in one sendmsg, so the daemon gets them as the single
        // 'S' message.
        iovec out[2] = {{&type, 1}, {const_cast<uint8_t*>(report), length}};
        msghdr m{};
        m.msg_iov = out;
        m.msg_iovlen = 2;
        if (!SendMsg(m)) return Gone(errno);
        // Header of the ack, then the prefetched reply straight into its slot.
        uint8_t head[10];
        iovec in[2] = {{head, sizeof head}, {FSlot, sizeof FSlot}};
        msghdr r{};
        r.msg_iov = in;
        r.msg_iovlen = 2;
        ssize_t n = RecvMsg(r);
        if (n <= 0) return Gone(n < 0 ? int(-n) : ENODEV);
        // Six bytes cover the type, the error and the flag.
        if (n < 6 || head[0] != w::mSetAck) return THidStatus::FromErrno(EPROTO);
        uint32_t err = GetLE32(head + 1);
        if (err) return THidStatus::FromErrno(int(err));
        // A flag without the four bytes of prefetch error records nothing, and the next get goes
        // to the daemon.
        if (head[5] && n >= 10) {
            FPrefetched = true;
            FPrefetchErr = GetLE32(head + 6);
            FPrefetchLen = size_t(n - 10);
        }
        return {};
    }

    THidStatus GetFeature(uint8_t* report, size_t length) override
    {
        if (length == 0 || length > w::MaxReport) return THidStatus::FromErrno(EINVAL);
        // The prefetch is used only for exactly its length; any other length discards it and asks
        // the daemon.
        if (FPrefetched && FPrefetchLen == length) {
            FPrefetched = false;
            if (FPrefetchErr) return THidStatus::FromErrno(int(FPrefetchErr));
            std::memcpy(report, FSlot, length);
            return {};
        }
        FPrefetched = false;
        uint8_t req[3] = {w::mGet, 0, 0};
        PutLE16(req + 1, uint16_t(length));
        if (!w::Send(FFd, req, sizeof req)) return Gone(errno);
        uint8_t head[5];
        // The reply's report is scattered straight into the caller's buffer, avoiding a copy.
        iovec in[2] = {{head, sizeof head}, {report, length}};
        msghdr r{};
        r.msg_iov = in;
        r.msg_iovlen = 2;
        ssize_t n = RecvMsg(r);
        if (n <= 0) return Gone(n < 0 ? int(-n) : ENODEV);
        if (n < 5 || head[0] != w::mGetReply) return THidStatus::FromErrno(EPROTO);
        uint32_t err = GetLE32(head + 1);
        if (err) return THidStatus::FromErrno(int(err));
        return {};
    }

    // Input reports come only over a separate connection from OpenInput.
    ssize_t ReadInput(uint8_t*, size_t, int) override { return -EINVAL; }

private:
    bool SendMsg(msghdr& m)
    {
        for (;;) {
            // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal.
            if (sendmsg(FFd, &m, MSG_NOSIGNAL) >= 0) return true;
            if (errno != EINTR) return false;
        }
    }
    // Returns the length, 0 at end of stream, or -errno, retrying on EINTR.
    ssize_t RecvMsg(msghdr& m)
    {
        for (;;) {
            ssize_t n = recvmsg(FFd, &m, 0);
            if (n >= 0) return n;
            if (errno != EINTR) return -errno;
        }
    }
    // The daemon closes the connection when the device goes.
    static THidStatus Gone(int err)
    {
        // Every way of losing the socket reads to callers as a vanished device.
        if (err == EPIPE || err == ECONNRESET || err == ENOTCONN) err = ENODEV;
        return THidStatus::FromErrno(err);
    }

    int FFd;
    // Valid only while FPrefetched is set, for FPrefetchLen bytes.
    uint8_t FSlot[w::MaxReport];
    bool FPrefetched = false;
    uint32_t FPrefetchErr = 0;
    size_t FPrefetchLen = 0;
};

// Connection on which the daemon pushes 'D' messages; only ReadInput works on it.
class TSimInput : public THidChannel {
public:
    explicit TSimInput(int fd) : FFd(fd) {}
    ~TSimInput() override { close(FFd); }
    THidStatus SetFeature(const uint8_t*, size_t) override { return THidStatus::FromErrno(EINVAL); }
    THidStatus GetFeature(uint8_t*, size_t) override { return THidStatus::FromErrno(EINVAL); }

    ssize_t ReadInput(uint8_t* buf, size_t length, int stopFd) override
    {
        for (;;) {
            int w = WaitForInput(FFd, stopFd);
            // A result of zero or below from WaitForInput is returned unchanged.
            if (w <= 0) return w;
            uint8_t type;
            // The type byte goes apart, so the report starts at buf[0] with its report ID.
            iovec in[2] = {{&type, 1}, {buf, length}};
            msghdr m{};
            m.msg_iov = in;
            m.msg_iovlen = 2;
            ssize_t n = recvmsg(FFd, &m, MSG_DONTWAIT);
            // The wait said readable, but EAGAIN or EINTR still loops back to waiting.
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return -ENODEV; // end of stream: the device went
            // Other types and empty reports are skipped. n counts the type byte: 'D' plus 65 bytes
            // gives 66 and returns 65.
            if (type != w::mInput || n < 2) continue;
            return n - 1;
        }
    }

private:
    int FFd;
};

// Keeps two connections to the daemon, FCtl for lists and FMon for hotplug pushes; channels open
// their own.
class TSimBackend : public THidBackend {
public:
    explicit TSimBackend(std::string path) : FPath(std::move(path)) {}
    ~TSimBackend() override
    {
        if (FCtl >= 0) close(FCtl);
        if (FMon >= 0) close(FMon);
    }

    std::string Name() const override { return "sim"; }

    std::vector<THidAttributes> Enumerate() override
    {
        // The monitor first, so nothing that happens after the list is missed.
        if (FMon < 0) FMon = OpenConnection(FPath, std::string(1, char(w::mMonitor)), "hotplug monitor");
        std::vector<uint8_t> buf(w::MaxMessage);
        ssize_t n = -1;
        // A FCtl left from an earlier daemon fails on its first exchange and is reopened once; a
        // failed connect throws at once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (FCtl < 0) {
                FCtl = w::Connect(FPath);
                if (FCtl < 0) {
                    int e = -FCtl;
                    FCtl = -1;
                    throw EHidError(ErrText("device emulator: cannot connect", FPath, e), e);
                }
            }
            uint8_t req = w::mEnum;
            if (w::Send(FCtl, &req, 1)) n = w::Recv(FCtl, buf.data(), buf.size());
            if (n > 0) break;
            close(FCtl); // daemon restarted: reconnect once
            FCtl = -1;
        }
        // The code is always EPROTO; the text names the socket error when there was one.
        if (n <= 0 || buf[0] != w::mList)
            throw EHidError(ErrText("device emulator: enumeration failed", FPath, n < 0 ? int(-n) : EPROTO),
                            EPROTO);
        w::TReader r(buf.data() + 1, size_t(n - 1));
        // Sized from the count before reading; entries missing from a short list stay default and
        // fail the r.Ok() check below.
        std::vector<THidAttributes> list(r.U16());
        for (auto& a : list) {
            a.InstanceId = r.Str();
            a.VendorID = r.U16();
            a.ProductID = r.U16();
            a.ProductName = r.Str();
            a.SerialNumber = r.Str();
            a.Manufacturer = r.Str();
            a.InputReportLength = r.U16();
            a.FeatureReportLength = r.U16();
            a.UsagePage = r.U16();
            a.Usage = r.U16();
            // "devsim:D:I:G": the interfaces of emulated device D share "devsim:D".
            const size_t device = a.InstanceId.find(':', a.InstanceId.find(':') + 1);
            a.ParentId = a.InstanceId.substr(0, device);
        }
        if (!r.Ok()) throw EHidError("device emulator: malformed interface list from " + FPath, EPROTO);
        return list;
    }

    // -1 before the first Enumerate and after the daemon was lost.
    int MonitorFd() override { return FMon; }

    THidMonitorNews DrainMonitor() override
    {
        THidMonitorNews news;
        uint8_t buf[1024];
        while (FMon >= 0) {
            // Non-blocking, so draining stops when no pushed message is left.
            ssize_t n = w::Recv(FMon, buf, sizeof buf, MSG_DONTWAIT);
            if (n == -EAGAIN) break;
            // End of stream or a socket error.
            if (n <= 0) {
                // The daemon went away: whatever it served is gone too.
                close(FMon);
                FMon = -1;
                if (FCtl >= 0) close(FCtl);
                FCtl = -1;
                news.Rescan = true;
                break;
            }
            w::TReader r(buf + 1, size_t(n - 1));
            std::string id = r.Str();
            // Messages with a malformed id, and types other than 'A' and 'R', are ignored.
            if (!r.Ok()) continue;
            if (buf[0] == w::mRemoved) news.Removed.push_back(id);
            if (buf[0] == w::mAdded) news.Added.push_back(id);
        }
        return news;
    }

    std::unique_ptr<THidChannel> OpenFeature(const THidAttributes& a) override
    {
        w::TWriter m(w::mOpenFeature);
        m.Str(a.InstanceId);
        // OpenConnection throws unless the daemon answered 'k', so a channel exists only for an
        // opened interface.
        return std::make_unique<TSimFeature>(OpenConnection(FPath, m.Data(), "interface " + a.InstanceId));
    }

    std::unique_ptr<THidChannel> OpenInput(const THidAttributes& a) override
    {
        w::TWriter m(w::mOpenInput);
        m.Str(a.InstanceId);
        return std::make_unique<TSimInput>(OpenConnection(FPath, m.Data(), "input of " + a.InstanceId));
    }

private:
    std::string FPath;
    int FCtl = -1;
    int FMon = -1;
};

} // namespace

std::unique_ptr<THidBackend> CreateSimBackend(const std::string& socketPath)
{
    return std::make_unique<TSimBackend>(socketPath);
}

} // namespace tvx::hid
