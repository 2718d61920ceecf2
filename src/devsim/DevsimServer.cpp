#include "devsim/DevsimServer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "hid/SimProtocol.h"
#include "platform/AtomicFile.h"

namespace tvx::devsim {

namespace w = tvx::simwire;

namespace {
[[noreturn]] void Fail(const std::string& s)
{
    throw std::runtime_error(s);
}

double ParseProbability(const std::string& s)
{
    try {
        size_t used = 0;
        double p = std::stod(s, &used);
        if (used == s.size() && p >= 0 && p <= 1) return p;
    } catch (...) {
    }
    Fail("random-busy takes a probability from 0 to 1: " + s);
}

int ToInt(const std::string& s, const char* what)
{
    try {
        size_t used = 0;
        long v = std::stol(s, &used, 0);
        if (used == s.size()) return int(v);
    } catch (...) {
    }
    Fail(std::string("not a number for ") + what + ": " + s);
}

// "046D", "0x7104": a 16-bit ID in hexadecimal.
uint16_t HexId(const std::string& s, const char* what)
{
    std::string h = s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0 ? s.substr(2) : s;
    if (h.empty() || h.size() > 4 || h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        Fail(std::string("not a hexadecimal ") + what + ": " + s);
    return uint16_t(std::stoul(h, nullptr, 16));
}

const char* ExtraName(TExtraInterface e)
{
    return e == TExtraInterface::Keyboard ? "keyboard" : "mouse";
}

void Push(int fd, const std::string& msg)
{
    // Pushes never block the daemon: a client that does not read loses
    // reports, as a full input queue would.
    ssize_t r = send(fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)r;
}
} // namespace

struct TDevsimServer::TDev {
    int Id = 0;
    std::unique_ptr<TDevsimDevice> Model;
    bool Announced = false; // its interfaces are listed
};

struct TDevsimServer::TConn {
    enum TKind { Fresh, Control, Monitor, FeatureConn, InputConn } Kind = Fresh;
    int Fd = -1;
    int DevId = 0;
    int Index = 0;
    uint32_t Generation = 0;
    std::string Instance;
};

TDevsimServer::TDevsimServer(TServerOptions options) : FOptions(std::move(options)), FBuf(w::MaxMessage)
{
    // "P[:MAXMS[:SEED]]": random busy replies for every emulator of a run
    // (a whole test suite, say) that does not ask for them itself.
    if (const char* env = std::getenv("TARNVOX_DEVSIM_RANDOM_BUSY");
        env && *env && FOptions.RandomBusy == 0) {
        unsigned long maxMs = FOptions.RandomBusyMaxMs;
        unsigned long long seed = FOptions.Seed;
        double p = 0;
        if (std::sscanf(env, "%lf:%lu:%llu", &p, &maxMs, &seed) < 1 || !(p >= 0 && p <= 1) || maxMs == 0)
            Fail(std::string("device emulator: TARNVOX_DEVSIM_RANDOM_BUSY is not P[:MAXMS[:SEED]]: ") + env);
        FOptions.RandomBusy = p;
        FOptions.RandomBusyMaxMs = uint32_t(maxMs);
        FOptions.Seed = seed;
    }
    const std::string& path = FOptions.SocketPath;
    if (path.empty()) Fail("device emulator: no socket path");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) Fail("device emulator: socket path too long: " + path);
    std::memcpy(addr.sun_path, path.data(), path.size());
    int probe = w::Connect(path);
    if (probe >= 0) {
        close(probe);
        Fail("device emulator: another server already answers on " + path);
    }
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
    FStop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = FListen;
    epoll_ctl(FEpoll, EPOLL_CTL_ADD, FListen, &ev);
    ev.data.fd = FStop;
    epoll_ctl(FEpoll, EPOLL_CTL_ADD, FStop, &ev);
    LoadState();
}

TDevsimServer::~TDevsimServer()
{
    try {
        if (FDirty) SaveState();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devsim: %s\n", e.what());
    }
    for (auto& [fd, c] : FConns)
        close(fd);
    close(FListen);
    close(FEpoll);
    close(FStop);
    unlink(FOptions.SocketPath.c_str());
}

void TDevsimServer::Stop()
{
    uint64_t one = 1;
    ssize_t r = write(FStop, &one, sizeof one);
    (void)r;
}

int TDevsimServer::TimeoutMs() const
{
    TTime next = TTime::max();
    for (auto& [id, d] : FDevs)
        next = std::min(next, d->Model->NextDeadline());
    if (FDirty) next = std::min(next, FSaveAt);
    if (next == TTime::max()) return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - TClock::now()).count();
    return ms < 0 ? 0 : int(ms + 1);
}

void TDevsimServer::Run()
{
    FRunning = true;
    epoll_event evs[32];
    while (FRunning) {
        int n = epoll_wait(FEpoll, evs, 32, TimeoutMs());
        if (n < 0 && errno != EINTR)
            Fail(std::string("device emulator: epoll_wait: ") + std::strerror(errno));
        for (int i = 0; i < n; ++i) {
            int fd = evs[i].data.fd;
            if (fd == FStop) {
                FRunning = false;
            } else if (fd == FListen) {
                Accept();
            } else {
                auto it = FConns.find(fd);
                if (it != FConns.end()) Serve(*it->second);
            }
        }
        Timers();
    }
    if (FDirty) SaveState();
}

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

void TDevsimServer::Drop(int fd)
{
    epoll_ctl(FEpoll, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    FConns.erase(fd);
}

std::string TDevsimServer::InstanceId(const TDev& d, size_t index) const
{
    return "devsim:" + std::to_string(d.Id) + ":" + std::to_string(index) + ":" +
           std::to_string(d.Model->Generation());
}

TDevsimServer::TDev* TDevsimServer::FindByInstance(const std::string& instanceId, int& index)
{
    for (auto& [id, d] : FDevs) {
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
    if (n == -EAGAIN) return;
    if (n <= 0) {
        Drop(fd);
        return;
    }
    const uint8_t* msg = FBuf.data();
    auto refuse = [&](int err, const std::string& text) {
        w::TWriter m(w::mError);
        m.U32(uint32_t(err)).Str(text);
        Push(fd, m.Data());
        Drop(fd);
    };
    uint8_t type = msg[0];
    if (c.Kind == TConn::FeatureConn) {
        Feature(c, msg, size_t(n));
        return;
    }
    if (c.Kind == TConn::Monitor || c.Kind == TConn::InputConn) return; // they only listen
    switch (type) {
    case w::mEnum: {
        c.Kind = TConn::Control;
        w::TWriter m(w::mList);
        std::vector<std::pair<TDev*, size_t>> all;
        for (auto& [id, d] : FDevs)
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
        if (c.Kind != TConn::Fresh) return refuse(EPROTO, "connection already in use");
        w::TReader r(msg + 1, size_t(n - 1));
        std::string inst = r.Str();
        int index = 0;
        TDev* d = FindByInstance(inst, index);
        if (!d) return refuse(ENODEV, "no interface " + inst);
        TInterfaceDesc desc = d->Model->Interfaces()[size_t(index)];
        bool input = type == w::mOpenInput;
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
    auto it = FDevs.find(c.DevId);
    if (it == FDevs.end() || it->second->Model->Generation() != c.Generation || !it->second->Announced) {
        Drop(c.Fd); // the device went: the client sees end of stream
        return;
    }
    TDev& d = *it->second;
    TDevsimDevice& dev = *d.Model;
    bool hasFeature = dev.Interfaces()[size_t(c.Index)].FeatureLength != 0;
    TTime now = TClock::now();
    uint8_t out[16 + w::MaxReport];
    size_t outLen = 0;
    if (msg[0] == w::mSet) {
        int err = hasFeature ? dev.SetFeature(msg + 1, n - 1, now) : EPIPE;
        out[0] = w::mSetAck;
        PutLE32(out + 1, uint32_t(err));
        out[5] = 0;
        outLen = 6;
        size_t len = n - 1;
        if (err == 0 && dev.CanPrefetch() && len <= w::MaxReport) {
            // The reply a get would see now goes along: one round trip per command.
            int gerr = dev.GetFeature(out + 10, len, now);
            out[5] = 1;
            PutLE32(out + 6, uint32_t(gerr));
            outLen = 10 + (gerr ? 0 : len);
        }
        MarkDirty();
    } else if (msg[0] == w::mGet && n >= 3) {
        size_t len = std::min<size_t>(GetLE16(msg + 1), w::MaxReport);
        int err = hasFeature ? dev.GetFeature(out + 5, len, now) : EPIPE;
        out[0] = w::mGetReply;
        PutLE32(out + 1, uint32_t(err));
        outLen = 5 + (err ? 0 : len);
    } else {
        return;
    }
    ssize_t r = send(c.Fd, out, outLen, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)r;
    AfterDeviceWork(d);
}

// Input reports out, unplugs carried out.
void TDevsimServer::AfterDeviceWork(TDev& d)
{
    auto reports = d.Model->TakeInputReports();
    auto extra = d.Model->TakeExtraReports();
    if ((!reports.empty() || !extra.empty()) && d.Announced) {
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
    if (d.Model->Link() == TDevsimDevice::TLink::Unplugged) Remove(d.Id);
}

void TDevsimServer::Announce(TDev& d, bool added)
{
    if (d.Announced == added) return;
    size_t count = d.Model->Interfaces().size();
    std::vector<std::string> ids;
    for (size_t i = 0; i < count; ++i)
        ids.push_back(InstanceId(d, i));
    if (!added) {
        d.Announced = false;
        // Its open handles end: readers and feature users see the device go.
        std::vector<int> doomed;
        for (auto& [fd, c] : FConns)
            if ((c->Kind == TConn::FeatureConn || c->Kind == TConn::InputConn) && c->DevId == d.Id)
                doomed.push_back(fd);
        for (int fd : doomed)
            Drop(fd);
    } else {
        d.Announced = true;
    }
    for (auto& id : ids) {
        w::TWriter m(added ? w::mAdded : w::mRemoved);
        m.Str(id);
        for (auto& [fd, c] : FConns)
            if (c->Kind == TConn::Monitor) Push(fd, m.Data());
    }
}

void TDevsimServer::Remove(int id)
{
    auto it = FDevs.find(id);
    if (it == FDevs.end()) return;
    Announce(*it->second, false);
    const TDevsimDevice& m = *it->second->Model;
    FGoneFeatureReports += m.FeatureReportCount();
    FGoneBusy += m.RandomBusyCount();
    if (!m.IsForeign()) FStored[m.Serial()] = m.SaveMemory();
    FDevs.erase(it);
    MarkDirty();
}

void TDevsimServer::Timers()
{
    TTime now = TClock::now();
    std::vector<int> ids;
    for (auto& [id, d] : FDevs)
        ids.push_back(id);
    for (int id : ids) {
        auto it = FDevs.find(id);
        if (it == FDevs.end()) continue;
        TDev& d = *it->second;
        if (d.Model->NextDeadline() > now) continue;
        switch (d.Model->Tick(now)) {
        case TDevsimDevice::TStep::Left:
            Announce(d, false);
            break;
        case TDevsimDevice::TStep::Arrived:
            Announce(d, true);
            AfterDeviceWork(d);
            MarkDirty();
            break;
        default:
            break;
        }
    }
    if (FDirty && now >= FSaveAt) SaveState();
}

// ---------------------------------------------------------------------------
// Control commands

TDevsimServer::TDev& TDevsimServer::Find(const std::string& key)
{
    for (auto& [id, d] : FDevs)
        if (std::to_string(id) == key || d->Model->Serial() == key) return *d;
    Fail("no device " + key + " (see devsim list)");
}

std::string TDevsimServer::Plug(const std::vector<std::string>& args)
{
    if (args.size() < 2) Fail("usage: plug MODEL|PID|VID:PID [options]");
    std::string key = args[1];
    if (size_t colon = key.find(':'); colon != std::string::npos) {
        uint16_t vid = HexId(key.substr(0, colon), "vendor ID");
        uint16_t pid = HexId(key.substr(colon + 1), "product ID");
        const TDevsimModel* m = vid == MC_VENDOR_ID ? FindDevsimModel(pid) : nullptr;
        if (!m) return PlugForeign(args);
        key = key.substr(colon + 1);
    }
    const TDevsimModel* model = FindDevsimModel(key);
    if (!model) {
        std::string hint;
        if (key.size() <= 6 && key.find_first_not_of("0123456789abcdefABCDEFx") == std::string::npos)
            hint = " (a device no model has: plug 2958:" + key + ")";
        Fail("unknown model or product ID: " + args[1] + hint);
    }
    TPlugOptions o;
    // Plugging a bootloader's product ID gives a unit that sits in its bootloader.
    std::string hex = key.rfind("0x", 0) == 0 ? key.substr(2) : key;
    if (hex.size() == 4 && std::strtoul(hex.c_str(), nullptr, 16) == model->BootloaderID) o.Bootloader = true;
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) Fail("option " + a + " needs a value");
            return args[++i];
        };
        if (a == "--serial")
            o.Serial = value();
        else if (a == "--interfaces") {
            const std::string& v = value();
            if (v != "one" && v != "two") Fail("--interfaces takes one or two");
            o.TwoInterfaces = v == "two";
        } else if (a == "--input-first")
            o.InputFirst = true;
        else if (a == "--report")
            o.FeatureReportLength = uint16_t(ToInt(value(), "--report"));
        else if (a == "--no-usb-serial")
            o.UsbSerial = false;
        else if (a == "--bootloader")
            o.Bootloader = true;
        else if (a == "--blank")
            o.BlankFlash = true;
        else if (a == "--scrambled")
            o.Scrambled = true;
        else if (a == "--capversion")
            o.CapVersion = uint8_t(ToInt(value(), "--capversion"));
        else if (a == "--blbuild")
            o.BLBuildNo = uint16_t(ToInt(value(), "--blbuild"));
        else if (a == "--extra") {
            const std::string& v = value();
            if (v == "keyboard")
                o.Extra.push_back(TExtraInterface::Keyboard);
            else if (v == "mouse")
                o.Extra.push_back(TExtraInterface::Mouse);
            else
                Fail("--extra takes keyboard or mouse");
        } else
            Fail("unknown plug option " + a);
    }
    if (o.FeatureReportLength != 65 && o.FeatureReportLength != 265) Fail("--report takes 65 or 265");
    int id = FNextId++;
    if (o.Serial.empty()) {
        char b[16];
        std::snprintf(b, sizeof b, "D%04X%05d", model->ProductID, id % 100000);
        o.Serial = b;
    }
    for (auto& [k, d] : FDevs)
        if (d->Model->Serial() == o.Serial) Fail("a device with serial " + o.Serial + " is already plugged");
    auto d = std::make_unique<TDev>();
    d->Id = id;
    d->Model = std::make_unique<TDevsimDevice>(*model, o);
    d->Model->SetDelays(FOptions.LeaveDelayMs, FOptions.ReenumDelayMs);
    auto stored = FStored.find(o.Serial);
    if (stored != FStored.end()) {
        d->Model->LoadMemory(stored->second); // the same unit plugged in again
        FStored.erase(stored);
    }
    TDev& ref = *d;
    FDevs[id] = std::move(d);
    ApplyRandomBusy(ref);
    Announce(ref, true);
    AfterDeviceWork(ref);
    MarkDirty();
    return std::to_string(id);
}

std::string TDevsimServer::PlugForeign(const std::vector<std::string>& args)
{
    const std::string& key = args[1];
    size_t colon = key.find(':');
    TForeignDevice f;
    f.VendorID = HexId(key.substr(0, colon), "vendor ID");
    f.ProductID = HexId(key.substr(colon + 1), "product ID");
    char name[48];
    std::snprintf(name, sizeof name, "HID Device %04X:%04X", f.VendorID, f.ProductID);
    f.Name = name;
    std::string serial;
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) Fail("option " + a + " needs a value");
            return args[++i];
        };
        if (a == "--serial")
            serial = value();
        else if (a == "--name")
            f.Name = value();
        else if (a == "--report") {
            int n = ToInt(value(), "--report");
            if (n != 0 && (n < 2 || n > 4096)) Fail("--report takes 0 (none) or 2..4096 for such a device");
            f.FeatureReportLength = uint16_t(n);
        } else
            Fail("unknown option " + a +
                 " for a device that is not of the family (--serial, --name, --report)");
    }
    int id = FNextId++;
    if (serial.empty()) {
        char b[24];
        std::snprintf(b, sizeof b, "F%04X%04X%05d", f.VendorID, f.ProductID, id % 100000);
        serial = b;
    }
    for (auto& [k, d] : FDevs)
        if (d->Model->Serial() == serial) Fail("a device with serial " + serial + " is already plugged");
    auto d = std::make_unique<TDev>();
    d->Id = id;
    d->Model = std::make_unique<TDevsimDevice>(f, serial);
    TDev& ref = *d;
    FDevs[id] = std::move(d);
    Announce(ref, true);
    MarkDirty();
    return std::to_string(id);
}

void TDevsimServer::ApplyRandomBusy(TDev& d)
{
    // Each device its own sequence, the same in every run with this seed.
    d.Model->SetRandomBusy(FOptions.RandomBusy, FOptions.RandomBusyMaxMs,
                           FOptions.Seed * 1000003u + uint64_t(d.Id));
}

std::string TDevsimServer::Stats() const
{
    uint64_t reports = FGoneFeatureReports, busy = FGoneBusy;
    for (auto& [id, d] : FDevs) {
        reports += d->Model->FeatureReportCount();
        busy += d->Model->RandomBusyCount();
    }
    std::ostringstream s;
    s << "devices: " << FDevs.size() << "\nfeature reports: " << reports << "\nrandom busy replies: " << busy
      << " (probability " << FOptions.RandomBusy << ", up to " << FOptions.RandomBusyMaxMs << " ms, seed "
      << FOptions.Seed << ")\n";
    return s.str();
}

std::string TDevsimServer::List() const
{
    std::ostringstream s;
    for (auto& [id, d] : FDevs) {
        char pid[16];
        if (d->Model->IsForeign())
            std::snprintf(pid, sizeof pid, "%04X:%04X", d->Model->VendorID(), d->Model->ProductID());
        else
            std::snprintf(pid, sizeof pid, "%04X", d->Model->ProductID());
        s << id << "\t" << pid << "\t" << d->Model->Serial() << "\t" << d->Model->ProductName() << "\t"
          << (d->Model->IsForeign()      ? "foreign"
              : d->Model->InBootloader() ? "bootloader"
                                         : "application")
          << "\t" << (d->Announced ? "connected" : "away") << "\n";
    }
    return s.str();
}

std::string TDevsimServer::Fault(TDev& d, const std::vector<std::string>& a)
{
    // a: fault ID KIND [values]
    if (a.size() < 3)
        Fail("usage: fault ID busy MS [COUNT] | status 2|3 [COUNT] | setfail N [ERRNO] | "
             "getfail N [ERRNO] | badlength [COUNT] | endless on|off | unplug-after N | "
             "reenum MS|none | clear");
    TFaults& f = d.Model->Faults();
    const std::string& kind = a[2];
    auto num = [&](size_t i, int dflt) { return a.size() > i ? ToInt(a[i], kind.c_str()) : dflt; };
    if (kind == "busy") {
        f.BusyMs = uint32_t(num(3, 0));
        f.BusyCount = num(4, -1);
    } else if (kind == "status") {
        int s = num(3, 3);
        if (s != 2 && s != 3) Fail("status takes 2 or 3");
        f.Status = uint8_t(s);
        f.StatusCount = num(4, 1);
    } else if (kind == "setfail") {
        f.SetFail = num(3, 1);
        f.FailErrno = num(4, EIO);
    } else if (kind == "getfail") {
        f.GetFail = num(3, 1);
        f.FailErrno = num(4, EIO);
    } else if (kind == "badlength") {
        f.BadLength = num(3, 1);
    } else if (kind == "endless") {
        f.Endless = a.size() < 4 || a[3] != "off";
    } else if (kind == "unplug-after") {
        f.UnplugAfter = num(3, 0);
    } else if (kind == "reenum") {
        if (a.size() > 3 && a[3] == "none") {
            f.NoReenum = true;
        } else {
            f.NoReenum = false;
            f.ReenumMs = num(3, -1);
        }
    } else if (kind == "clear") {
        f = TFaults();
    } else {
        Fail("unknown fault " + kind);
    }
    return "ok";
}

std::string TDevsimServer::Command(const std::vector<std::string>& a)
{
    if (a.empty()) Fail("no command");
    const std::string& cmd = a[0];
    auto need = [&](size_t n, const char* usage) {
        if (a.size() < n) Fail(std::string("usage: ") + usage);
    };
    if (cmd == "ping") return "pong";
    if (cmd == "list") return List();
    if (cmd == "plug") return Plug(a);
    if (cmd == "shutdown") {
        Stop();
        return "ok";
    }
    if (cmd == "stats") return Stats();
    if (cmd == "config") {
        need(3, "config leave-delay|reenum-delay MS | random-busy P [MAXMS] | seed N");
        if (a[1] == "leave-delay")
            FOptions.LeaveDelayMs = uint32_t(ToInt(a[2], "leave-delay"));
        else if (a[1] == "reenum-delay")
            FOptions.ReenumDelayMs = uint32_t(ToInt(a[2], "reenum-delay"));
        else if (a[1] == "random-busy") {
            FOptions.RandomBusy = ParseProbability(a[2]);
            if (a.size() > 3) FOptions.RandomBusyMaxMs = uint32_t(std::max(1, ToInt(a[3], "random-busy")));
        } else if (a[1] == "seed")
            FOptions.Seed = uint64_t(ToInt(a[2], "seed"));
        else
            Fail("unknown setting " + a[1]);
        for (auto& [id, d] : FDevs) {
            d->Model->SetDelays(FOptions.LeaveDelayMs, FOptions.ReenumDelayMs);
            ApplyRandomBusy(*d);
        }
        return "ok";
    }
    need(2, (cmd + " ID ...").c_str());
    TDev& d = Find(a[1]);
    static const std::map<std::string, TEventType> buttonEvents = {
        {"press", et_Press},       {"release", et_Release}, {"click", et_Click},
        {"dblclick", et_DblClick}, {"hold", et_Hold},       {"holdend", et_Hold_End}};
    if (auto be = buttonEvents.find(cmd); be != buttonEvents.end()) {
        need(3, (cmd + " ID BUTTON").c_str());
        int button = ToInt(a[2], "button");
        if (button < 0 || button > 255) Fail("no button " + a[2]);
        d.Model->ButtonEvent(uint8_t(button), be->second);
        AfterDeviceWork(d);
        return "ok";
    }
    if (cmd == "mic") {
        need(3, "mic ID plug|unplug|mute|unmute");
        static const std::map<std::string, TEventType> micEvents = {
            {"plug", et_Plug}, {"unplug", et_Unplug}, {"mute", et_Mute}, {"unmute", et_UnMute}};
        auto me = micEvents.find(a[2]);
        if (me == micEvents.end()) Fail("mic takes plug, unplug, mute or unmute");
        d.Model->MicEvent(me->second);
        AfterDeviceWork(d);
        return "ok";
    }
    if (cmd == "unplug") {
        Remove(d.Id);
        return "ok";
    }
    if (cmd == "restart") {
        d.Model->Restart(TClock::now());
        return "ok";
    }
    if (cmd == "execute") {
        need(3, "execute ID HEX (24 hexadecimal digits: one action record)");
        if (d.Model->IsForeign()) Fail("device " + a[1] + " is not of the family: it runs no actions");
        const std::string& h = a[2];
        if (h.size() != 24 || h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            Fail("execute takes one 12-byte action record as 24 hexadecimal digits");
        uint8_t b[12];
        for (int i = 0; i < 12; ++i)
            b[i] = uint8_t(std::stoul(h.substr(size_t(2 * i), 2), nullptr, 16));
        d.Model->RunAction(TmcDeviceActionRec::FromBytes(b));
        AfterDeviceWork(d);
        return "ok";
    }
    if (cmd == "fault") return Fault(d, a);
    if (cmd == "state") return "id: " + std::to_string(d.Id) + "\n" + d.Model->Describe();
    Fail("unknown command " + cmd);
}

// ---------------------------------------------------------------------------
// State file

void TDevsimServer::MarkDirty()
{
    if (FOptions.StateFile.empty() || FDirty) return;
    FDirty = true;
    FSaveAt = TClock::now() + std::chrono::milliseconds(200); // one write per burst of changes
}

static std::string OptionsLine(const TPlugOptions& o)
{
    std::ostringstream s;
    s << "options " << o.Serial << " " << o.TwoInterfaces << " " << o.InputFirst << " "
      << o.FeatureReportLength << " " << o.Scrambled << " " << int(o.CapVersion) << " " << o.BLBuildNo << " "
      << o.UsbSerial;
    for (TExtraInterface e : o.Extra)
        s << " " << ExtraName(e);
    s << "\n";
    return s.str();
}

void TDevsimServer::SaveState()
{
    FDirty = false;
    if (FOptions.StateFile.empty()) return;
    std::ostringstream s;
    s << "devsim-state 1\n";
    for (auto& [id, d] : FDevs) {
        if (d->Model->IsForeign()) {
            // Name last: it may hold blanks.
            char ids[16];
            std::snprintf(ids, sizeof ids, "%04X:%04X", d->Model->VendorID(), d->Model->ProductID());
            s << "foreign " << ids << " plugged\noptions " << d->Model->Serial() << " "
              << d->Model->FeatureReportLength() << " " << d->Model->ProductName() << "\nend\n";
            continue;
        }
        char pid[8];
        std::snprintf(pid, sizeof pid, "%04X", d->Model->Model().ProductID);
        s << "device " << pid << " plugged\n"
          << OptionsLine(d->Model->Options()) << d->Model->SaveMemory() << "end\n";
    }
    for (auto& [serial, mem] : FStored)
        s << "stored " << serial << "\n" << mem << "end\n";
    WriteFileAtomically(FOptions.StateFile, s.str());
}

void TDevsimServer::LoadState()
{
    if (FOptions.StateFile.empty()) return;
    std::ifstream in(FOptions.StateFile);
    if (!in) return; // first start
    std::string line;
    if (!std::getline(in, line) || line != "devsim-state 1")
        Fail("device emulator: " + FOptions.StateFile + " is not a devsim state file");
    while (std::getline(in, line)) {
        std::istringstream head(line);
        std::string kind, key;
        head >> kind >> key;
        std::string mem, options;
        while (std::getline(in, line) && line != "end") {
            if (line.rfind("options ", 0) == 0)
                options = line;
            else
                mem += line + "\n";
        }
        if (kind == "stored") {
            FStored[key] = mem;
        } else if (kind == "foreign") {
            std::istringstream os(options.substr(std::min<size_t>(8, options.size())));
            std::string serial, report, name;
            os >> serial >> report;
            std::getline(os >> std::ws, name);
            if (serial.empty() || report.empty())
                Fail("device emulator: bad options line in " + FOptions.StateFile);
            PlugForeign({"plug", key, "--serial", serial, "--report", report, "--name", name});
        } else if (kind == "device") {
            const TDevsimModel* model = FindDevsimModel(key);
            if (!model) Fail("device emulator: unknown product ID " + key + " in " + FOptions.StateFile);
            TPlugOptions o;
            std::istringstream os(options.substr(std::min<size_t>(8, options.size())));
            int cap = 1;
            os >> o.Serial >> o.TwoInterfaces >> o.InputFirst >> o.FeatureReportLength >> o.Scrambled >>
                cap >> o.BLBuildNo;
            if (!os) Fail("device emulator: bad options line in " + FOptions.StateFile);
            int usbSerial = 1; // absent from older state files
            if (os >> usbSerial) o.UsbSerial = usbSerial != 0;
            o.CapVersion = uint8_t(cap);
            FStored[o.Serial] = mem;
            std::vector<std::string> args = {"plug",         key,
                                             "--serial",     o.Serial,
                                             "--report",     std::to_string(o.FeatureReportLength),
                                             "--interfaces", o.TwoInterfaces ? "two" : "one",
                                             "--capversion", std::to_string(cap),
                                             "--blbuild",    std::to_string(o.BLBuildNo)};
            if (o.InputFirst) args.push_back("--input-first");
            if (o.Scrambled) args.push_back("--scrambled");
            if (!o.UsbSerial) args.push_back("--no-usb-serial");
            for (std::string extra; os >> extra;)
                args.insert(args.end(), {"--extra", extra});
            Plug(args);
        }
    }
    FDirty = false;
}

// ---------------------------------------------------------------------------

TDevsimServerThread::TDevsimServerThread(TServerOptions options)
    : FServer(std::make_unique<TDevsimServer>(std::move(options)))
{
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
    FServer->Stop();
    FThread.join();
}

} // namespace tvx::devsim
