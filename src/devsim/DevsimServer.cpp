/*
 * Runs the emulator daemon. A nonblocking SOCK_SEQPACKET Unix listener and an eventfd stop signal
 * share one epoll set, and each accepted connection is kept in FConns under its descriptor. A
 * connection starts Fresh, and its first message fixes its role: enumeration or control, a monitor
 * that hears added/removed notices, or an open of one device interface for feature get/set or for
 * input reports. Run waits with a timeout taken from the state's next deadline and calls Tick
 * after every wakeup. The state calls back through Announce and Deliver, which push to the
 * matching connections.
 */
#include "devsim/DevsimServer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "hid/SimProtocol.h"

namespace tvx::devsim {

namespace w = tvx::simwire;

namespace {
[[noreturn]] void Fail(const std::string& s)
{
    throw std::runtime_error(s);
}

void Push(int fd, const std::string& msg)
{
    // Pushes never block the daemon: a client that does not read loses
    // reports, as a full input queue would.
    ssize_t r = send(fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)r;
}
} // namespace

// DevId, Index, Generation and Instance are filled in only when an open turns the connection into
// FeatureConn or InputConn. Generation must still equal the model's current value for the
// connection to be served.
struct TDevsimServer::TConn {
    enum TKind { Fresh, Control, Monitor, FeatureConn, InputConn } Kind = Fresh;
    int Fd = -1;
    int DevId = 0;
    int Index = 0;
    uint32_t Generation = 0;
    std::string Instance;
};

// FState gets *this as its listener, and FCommands gets a callback that calls Stop. FBuf is sized
// to the largest wire message so one Recv always takes a whole packet.
TDevsimServer::TDevsimServer(TServerOptions options)
    : FSocketPath(options.SocketPath), FState(options, *this), FCommands(FState, [this] { Stop(); }),
      FBuf(w::MaxMessage)
{
    const std::string& path = FSocketPath;
    if (path.empty()) Fail("device emulator: no socket path");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) Fail("device emulator: socket path too long: " + path);
    std::memcpy(addr.sun_path, path.data(), path.size());
    // If a live server accepts the probe connection, construction fails before its socket file is
    // touched. Only an unanswered path is unlinked.
    int probe = w::Connect(path);
    if (probe >= 0) {
        close(probe);
        Fail("device emulator: another server already answers on " + path);
    }
    // bind fails on an existing file, so a leftover socket file must be removed first.
    unlink(path.c_str()); // a stale socket of a server that died
    FListen = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FListen < 0) Fail(std::string("device emulator: socket: ") + std::strerror(errno));
    if (bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        int e = errno;
        close(FListen);
        Fail("device emulator: cannot bind " + path + ": " + std::strerror(e));
    }
    chmod(path.c_str(), 0600); // the devices are the user's own
    listen(FListen, 64);
    FEpoll = epoll_create1(EPOLL_CLOEXEC);
    // Run never reads this counter. Readiness alone ends the loop, and the nonblocking flag lets
    // Stop's write succeed even after repeated calls.
    FStop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = FListen;
    epoll_ctl(FEpoll, EPOLL_CTL_ADD, FListen, &ev);
    ev.data.fd = FStop;
    epoll_ctl(FEpoll, EPOLL_CTL_ADD, FStop, &ev);
    // Loaded last, after the listener is ready. FConns is still empty here, so re-plugged devices
    // announce to no one.
    FState.Load();
}

TDevsimServer::~TDevsimServer()
{
    // A destructor must not throw, so a failed save is only printed.
    try {
        FState.SaveIfDirty();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devsim: %s\n", e.what());
    }
    for (auto& [fd, c] : FConns)
        close(fd);
    close(FListen);
    close(FEpoll);
    close(FStop);
    unlink(FSocketPath.c_str());
}

void TDevsimServer::Stop()
{
    // A single write to the eventfd wakes epoll_wait in Run; one syscall like this can be made
    // from a signal handler.
    uint64_t one = 1;
    ssize_t r = write(FStop, &one, sizeof one);
    (void)r;
}

int TDevsimServer::TimeoutMs() const
{
    const TTime next = FState.NextDeadline();
    if (next == TTime::max()) return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - TClock::now()).count();
    // duration_cast truncates, so 1 ms is added to avoid waking just before the deadline: 2.7 ms
    // left gives 2, so the wait is 3. A deadline already past gives 0, and no deadline gives -1,
    // which blocks.
    return ms < 0 ? 0 : int(ms + 1);
}

void TDevsimServer::Run()
{
    FRunning = true;
    epoll_event evs[32];
    while (FRunning) {
        int n = epoll_wait(FEpoll, evs, 32, TimeoutMs());
        // On EINTR n is negative, so the loop body is skipped and only Tick runs before the next
        // wait.
        if (n < 0 && errno != EINTR)
            Fail(std::string("device emulator: epoll_wait: ") + std::strerror(errno));
        for (int i = 0; i < n; ++i) {
            int fd = evs[i].data.fd;
            if (fd == FStop) {
                // The rest of the batch and a final Tick still run before the loop ends.
                FRunning = false;
            } else if (fd == FListen) {
                Accept();
            } else {
                // The lookup skips descriptors that an earlier event in the same batch already
                // dropped.
                auto it = FConns.find(fd);
                if (it != FConns.end()) Serve(*it->second);
            }
        }
        // Tick runs after every wakeup, not just timeouts; it checks each deadline itself.
        FState.Tick(TClock::now());
    }
    FState.SaveIfDirty();
}

// Accepts until accept4 fails, which on the nonblocking listener means the backlog is drained. Any
// other error also ends the loop.
void TDevsimServer::Accept()
{
    for (;;) {
        int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        auto c = std::make_unique<TConn>();
        c->Fd = fd;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &ev);
        FConns[fd] = std::move(c);
    }
}

// Erasing destroys the TConn, so a caller holding a reference to it must return without touching
// it.
void TDevsimServer::Drop(int fd)
{
    epoll_ctl(FEpoll, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    FConns.erase(fd);
}

std::string TDevsimServer::InstanceId(const TDevsimUnit& d, size_t index) const
{
    // For example, unit 3, interface 1, generation 2 gives "devsim:3:1:2". Once the generation
    // changes, old IDs no longer resolve.
    return "devsim:" + std::to_string(d.Id) + ":" + std::to_string(index) + ":" +
           std::to_string(d.Model->Generation());
}

// A linear scan that rebuilds each announced unit's IDs, interface by interface, and compares the
// strings.
TDevsimUnit* TDevsimServer::FindByInstance(const std::string& instanceId, int& index)
{
    for (auto& [id, d] : FState.Units()) {
        if (!d->Announced) continue;
        auto intfs = d->Model->Interfaces();
        for (size_t i = 0; i < intfs.size(); ++i)
            if (InstanceId(*d, i) == instanceId) {
                index = int(i);
                return d.get();
            }
    }
    return nullptr;
}

void TDevsimServer::Serve(TConn& c)
{
    int fd = c.Fd;
    ssize_t n = w::Recv(fd, FBuf.data(), FBuf.size(), MSG_DONTWAIT);
    // w::Recv reports errors as negative errno, so -EAGAIN means nothing is waiting. Zero (peer
    // closed) and any other error drop the connection.
    if (n == -EAGAIN) return;
    if (n <= 0) {
        Drop(fd);
        return;
    }
    const uint8_t* msg = FBuf.data();
    // Sends an mError carrying an errno code and text, then drops the connection. Every caller
    // returns straight after, because c is gone.
    auto refuse = [&](int err, const std::string& text) {
        w::TWriter m(w::mError);
        m.U32(uint32_t(err)).Str(text);
        Push(fd, m.Data());
        Drop(fd);
    };
    uint8_t type = msg[0];
    // Once a connection is a feature connection, every message goes to Feature, whatever its type
    // byte.
    if (c.Kind == TConn::FeatureConn) {
        Feature(c, msg, size_t(n));
        return;
    }
    // Anything a listen-only connection sends is read and discarded.
    if (c.Kind == TConn::Monitor || c.Kind == TConn::InputConn) return; // they only listen
    switch (type) {
    case w::mEnum: {
        c.Kind = TConn::Control;
        w::TWriter m(w::mList);
        // The interfaces are collected first so their count can be written before the entries.
        std::vector<std::pair<TDevsimUnit*, size_t>> all;
        for (auto& [id, d] : FState.Units())
            if (d->Announced)
                for (size_t i = 0; i < d->Model->Interfaces().size(); ++i)
                    all.push_back({d.get(), i});
        m.U16(uint16_t(all.size()));
        for (auto& [d, i] : all) {
            TInterfaceDesc desc = d->Model->Interfaces()[i];
            const uint16_t vid = d->Model->VendorID();
            m.Str(InstanceId(*d, i)).U16(vid).U16(d->Model->ProductID());
            m.Str(d->Model->ProductName())
                .Str(d->Model->Options().UsbSerial ? d->Model->Serial() : std::string());
            m.Str(vid == MC_VENDOR_ID ? DevsimManufacturer : "Other Vendor");
            m.U16(desc.InputLength).U16(desc.FeatureLength).U16(desc.UsagePage).U16(desc.Usage);
        }
        Push(fd, m.Data());
        break;
    }
    case w::mMonitor:
        c.Kind = TConn::Monitor;
        Push(fd, std::string(1, char(w::mOk)));
        break;
    case w::mOpenFeature:
    case w::mOpenInput: {
        // A connection serves at most one interface, so only a Fresh connection may open one.
        if (c.Kind != TConn::Fresh) return refuse(EPROTO, "connection already in use");
        w::TReader r(msg + 1, size_t(n - 1));
        std::string inst = r.Str();
        int index = 0;
        TDevsimUnit* d = FindByInstance(inst, index);
        if (!d) return refuse(ENODEV, "no interface " + inst);
        TInterfaceDesc desc = d->Model->Interfaces()[size_t(index)];
        bool input = type == w::mOpenInput;
        // Input opens need input reports. Feature opens succeed even with no feature report;
        // Feature then answers EPIPE.
        if (input && desc.InputLength == 0) return refuse(EINVAL, inst + " has no input reports");
        c.Kind = input ? TConn::InputConn : TConn::FeatureConn;
        c.DevId = d->Id;
        c.Index = index;
        c.Generation = d->Model->Generation();
        c.Instance = inst;
        Push(fd, std::string(1, char(w::mOk)));
        break;
    }
    case w::mControl: {
        c.Kind = TConn::Control;
        std::vector<std::string> args;
        std::string cur;
        // Arguments are NUL-separated and a final one without a NUL is kept: "plug\0tabor\0" gives
        // {"plug", "tabor"}. Consecutive NULs give empty arguments.
        for (ssize_t i = 1; i < n; ++i) {
            if (msg[i] == 0) {
                args.push_back(cur);
                cur.clear();
            } else {
                cur += char(msg[i]);
            }
        }
        if (!cur.empty()) args.push_back(cur);
        w::TWriter m(w::mControlReply);
        try {
            std::string text = Command(args);
            // The reply is mControlReply, then 1 for success or 0 for failure, then the raw text,
            // which has no length prefix.
            m.U8(1).Bytes(text.data(), text.size());
        } catch (const std::exception& e) {
            std::string text = e.what();
            m.U8(0).Bytes(text.data(), text.size());
        }
        // Replies may be long (state with a full table): wait for room.
        ssize_t r = send(fd, m.Data().data(), m.Data().size(), MSG_NOSIGNAL);
        (void)r;
        break;
    }
    default:
        refuse(EPROTO, "unknown request");
        break;
    }
}

void TDevsimServer::Feature(TConn& c, const uint8_t* msg, size_t n)
{
    // The device must still exist, be announced, and have the generation seen at open; otherwise
    // the connection closes.
    auto it = FState.Units().find(c.DevId);
    if (it == FState.Units().end() || it->second->Model->Generation() != c.Generation ||
        !it->second->Announced) {
        Drop(c.Fd); // the device went: the client sees end of stream
        return;
    }
    TDevsimUnit& d = *it->second;
    TDevsimDevice& dev = *d.Model;
    bool hasFeature = dev.Interfaces()[size_t(c.Index)].FeatureLength != 0;
    TTime now = TClock::now();
    // The 16 bytes cover the largest header, the 10 bytes of a prefetching set ack.
    uint8_t out[16 + w::MaxReport];
    size_t outLen = 0;
    // Set ack layout: type, error as LE32, a prefetch flag. When the flag is 1, a LE32 get error
    // follows, then the report at offset 10. A successful 65-byte set with prefetch replies with
    // 75 bytes.
    if (msg[0] == w::mSet) {
        int err = hasFeature ? dev.SetFeature(msg + 1, n - 1, now) : EPIPE;
        out[0] = w::mSetAck;
        PutLE32(out + 1, uint32_t(err));
        out[5] = 0;
        outLen = 6;
        size_t len = n - 1;
        // The prefetched report has the same length as the set payload. Requiring it to be at most
        // MaxReport keeps offset 10 plus len within out.
        if (err == 0 && dev.CanPrefetch() && len <= w::MaxReport) {
            // The reply a get would see now goes along: one round trip per command.
            int gerr = dev.GetFeature(out + 10, len, now);
            out[5] = 1;
            PutLE32(out + 6, uint32_t(gerr));
            outLen = 10 + (gerr ? 0 : len);
        }
        // Marked dirty after every set, failed or not.
        FState.MarkDirty();
    } else if (msg[0] == w::mGet && n >= 3) {
        size_t len = std::min<size_t>(GetLE16(msg + 1), w::MaxReport);
        int err = hasFeature ? dev.GetFeature(out + 5, len, now) : EPIPE;
        out[0] = w::mGetReply;
        PutLE32(out + 1, uint32_t(err));
        outLen = 5 + (err ? 0 : len);
    } else {
        // Other messages get no reply.
        return;
    }
    ssize_t r = send(c.Fd, out, outLen, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)r;
    // This may remove the unit, and Announce then drops this connection too, so c must not be used
    // afterwards.
    FState.AfterDeviceWork(d);
}

void TDevsimServer::Deliver(TDevsimUnit& d, const std::vector<TJoystickReports>& reports,
                            const std::vector<TExtraReport>& extra)
{
    // Joystick reports go only to the input connection on the speech-input interface. Extra
    // reports go to the connection whose index matches their interface. Both are framed as mInput,
    // a zero byte, then the report bytes.
    const int speech = int(d.Model->SpeechInputInterface());
    for (auto& [fd, c] : FConns) {
        if (c->Kind != TConn::InputConn || c->DevId != d.Id || c->Generation != d.Model->Generation())
            continue;
        if (c->Index == speech)
            for (auto& r : reports) {
                uint8_t m[2 + TJoystickReports::Size] = {w::mInput, 0};
                std::memcpy(m + 2, r.Bytes, TJoystickReports::Size);
                Push(fd, std::string(reinterpret_cast<char*>(m), sizeof m));
            }
        for (auto& r : extra)
            if (int(r.Interface) == c->Index) {
                std::string m(2, '\0');
                m[0] = char(w::mInput);
                m.append(r.Bytes.begin(), r.Bytes.end());
                Push(fd, m);
            }
    }
}

void TDevsimServer::Announce(TDevsimUnit& d, bool added)
{
    if (!added) {
        // Its open handles end: readers and feature users see the device go.
        std::vector<int> doomed;
        for (auto& [fd, c] : FConns)
            if ((c->Kind == TConn::FeatureConn || c->Kind == TConn::InputConn) && c->DevId == d.Id)
                doomed.push_back(fd);
        for (int fd : doomed)
            Drop(fd);
    }
    // Monitors get one added or removed notice per interface.
    for (size_t i = 0; i < d.Model->Interfaces().size(); ++i) {
        w::TWriter m(added ? w::mAdded : w::mRemoved);
        m.Str(InstanceId(d, i));
        for (auto& [fd, c] : FConns)
            if (c->Kind == TConn::Monitor) Push(fd, m.Data());
    }
}

std::string TDevsimServer::Command(const std::vector<std::string>& args)
{
    return FCommands.Run(args);
}

// ---------------------------------------------------------------------------

TDevsimServerThread::TDevsimServerThread(TServerOptions options)
    : FServer(std::make_unique<TDevsimServer>(std::move(options)))
{
    // Exceptions from Run are caught and printed, so a failing server ends only its thread instead
    // of terminating the process.
    FThread = std::thread([this] {
        try {
            FServer->Run();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "devsim: %s\n", e.what());
        }
    });
}

TDevsimServerThread::~TDevsimServerThread()
{
    // If Run already ended on an error, Stop only writes to the eventfd and join returns at once.
    FServer->Stop();
    FThread.join();
}

} // namespace tvx::devsim
