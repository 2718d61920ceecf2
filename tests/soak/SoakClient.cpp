// soak-client: a development-kit client for the soak run. It reaches the kit
// only through activation by ProgID, as any client does (the COM layer's
// object helper serves its event sink), holds product and action objects for
// a long time, and answers one command per line on standard input with one
// line on standard output:
//
//   write SERIAL HEX   -> ok HEX | absent | error MESSAGE
//                         HEX is the table to store (whole 12-byte records);
//                         the reply carries what was sent, cut to the
//                         device's action count
//   read SERIAL        -> ok HEX | absent | error MESSAGE
//   release            -> released LIVE CANUNLOAD   (objects of the kit left
//                         after the client let go of all of its own, and what
//                         DllCanUnloadNow answered; then starts afresh)
//   stats              -> stats EVENTS DROPPED
//   ping               -> pong
//   quit               -> as release, then ends
//
//   soak-client LIBCVK   (the path the kit is registered with)
#include <dlfcn.h>
#include <poll.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/ComObject.h"
#include "cvk.h"

using tvxcom::Bstr;
using tvxcom::ComPtr;
using tvxcom::Variant;

namespace {

std::string Hex(const std::vector<uint8_t>& b)
{
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (uint8_t v : b) {
        s += d[v >> 4];
        s += d[v & 15];
    }
    return s;
}

bool Unhex(const std::string& s, std::vector<uint8_t>& out)
{
    if (s.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        char* end = nullptr;
        std::string two = s.substr(i, 2);
        unsigned long v = std::strtoul(two.c_str(), &end, 16);
        if (*end) return false;
        out.push_back(uint8_t(v));
    }
    return true;
}

// The records up to the first end mark (object type 0), as the device
// reports its table.
std::vector<uint8_t> Records(const std::vector<uint8_t>& table)
{
    size_t n = 0;
    while ((n + 1) * 12 <= table.size() && table[n * 12] != 0)
        ++n;
    return {table.begin(), table.begin() + std::ptrdiff_t(n * 12)};
}

std::string OneLine(std::string s)
{
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

std::string Why(HRESULT hr)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
    std::string why = tvxcom::TakeErrorDescription();
    return OneLine(std::string(code) + (why.empty() ? "" : " " + why));
}

std::string SerialOf(IcvProduct* p)
{
    Bstr b;
    if (FAILED(p->get_SerialNumber(b.put()))) return {};
    return b.utf8();
}

// Counts the manager's events; they arrive only from DispatchEvents.
class EventCounter final : public tvxcom::ComObject<EventCounter, IDispatch> {
public:
    EventCounter() : ComObject(nullptr) {}
    void* QueryExtra(REFIID riid)
    {
        return riid == IcvManagerEvents::iid ? static_cast<IDispatch*>(this) : nullptr;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* args, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Touch the product as a handler would.
        if (args && args->cArgs > 0) {
            VARIANT& first = args->rgvarg[args->cArgs - 1];
            ComPtr<IcvProduct> product;
            if (first.vt == VT_DISPATCH && first.pdispVal &&
                SUCCEEDED(first.pdispVal->QueryInterface(IcvProduct::iid, product.putVoid())))
                SerialOf(product.get());
        }
        ++events;
        return S_OK;
    }
    long events = 0;
};

// Everything the client holds of the kit.
class Session {
public:
    explicit Session(long& events) : events_(events) {}
    ~Session() { Drop(); }

    void Start()
    {
        if (manager_) return;
        HRESULT hr = tvxcom::CreateInstance(cvkProgID_cvManager, manager_);
        if (FAILED(hr)) throw std::runtime_error("creating cvk.cvManager: " + Why(hr));
        ComPtr<IConnectionPointContainer> container;
        if (SUCCEEDED(manager_->QueryInterface(IID_IConnectionPointContainer, container.putVoid())) &&
            SUCCEEDED(container->FindConnectionPoint(IcvManagerEvents::iid, point_.put()))) {
            sink_ = new EventCounter;
            if (FAILED(point_->Advise(sink_, &cookie_))) cookie_ = 0;
        }
        manager_->QueryInterface(IcvEventQueue::iid, queue_.putVoid());
        if (queue_) queue_->GetEventDescriptor(&fd_);
        hr = tvxcom::CreateInstance(cvkProgID_cvActions, actions_);
        if (FAILED(hr)) throw std::runtime_error("creating cvk.cvActions: " + Why(hr));
    }

    // Raises what waits, so the device list is current.
    void Pump()
    {
        if (!queue_ || fd_ < 0) return;
        for (;;) {
            pollfd p{int(fd_), POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return;
            LONG n = 0;
            if (FAILED(queue_->DispatchEvents(&n)) || n == 0) return;
        }
    }

    // The product with that serial number among the connected ones; the
    // object is kept (also after the device goes) until the next release.
    IcvProduct* Find(const std::string& serial)
    {
        Pump();
        ComPtr<IcvProducts> products;
        HRESULT hr = manager_->get_Products(products.put());
        if (FAILED(hr)) throw std::runtime_error("Products: " + Why(hr));
        LONG count = 0;
        products->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IcvProduct> p;
            if (FAILED(products->get_Item(i, p.put()))) continue;
            if (SerialOf(p.get()) != serial) continue;
            held_[serial].push_back(p);
            if (held_[serial].size() > 8) held_[serial].erase(held_[serial].begin());
            return p.get();
        }
        return nullptr;
    }

    std::string Write(const std::string& serial, const std::string& hex)
    {
        std::vector<uint8_t> table;
        if (!Unhex(hex, table) || table.size() % 12) return "error bad table text";
        IcvProduct* p = Find(serial);
        if (!p) return "absent";
        LONG max = 0;
        HRESULT hr = p->get_MaxActionCount(&max);
        if (FAILED(hr)) return "error MaxActionCount " + Why(hr);
        if (table.size() > size_t(max) * 12) table.resize(size_t(max) * 12);
        // Through the action list object, as a client builds a table.
        Variant in = Variant::Bytes(table);
        hr = actions_->SetRawData(in);
        if (FAILED(hr)) return "error SetRawData " + Why(hr);
        LONG n = 0;
        actions_->get_Count(&n);
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IcvAction> a;
            hr = actions_->get_Item(i, a.put());
            if (FAILED(hr)) return "error Item " + Why(hr);
            Bstr text;
            a->get_AsString(text.put());
            if (i == 0) firstAction_ = a; // held across the next changes of the list
        }
        Variant raw;
        hr = actions_->GetRawData(&raw);
        if (FAILED(hr)) return "error GetRawData " + Why(hr);
        std::vector<uint8_t> sent;
        tvxcom::BytesFromVariant(raw, sent);
        hr = p->SetDeviceActionsData(raw);
        if (FAILED(hr)) return "error SetDeviceActionsData " + Why(hr);
        return "ok " + Hex(Records(sent));
    }

    std::string Read(const std::string& serial)
    {
        IcvProduct* p = Find(serial);
        if (!p) return "absent";
        Variant data;
        HRESULT hr = p->GetDeviceActionsData(&data);
        if (FAILED(hr)) return "error GetDeviceActionsData " + Why(hr);
        std::vector<uint8_t> bytes;
        if (!tvxcom::BytesFromVariant(data, bytes)) return "error GetDeviceActionsData gave no byte array";
        return "ok " + Hex(Records(bytes));
    }

    void Drop()
    {
        firstAction_.reset();
        held_.clear();
        actions_.reset();
        if (point_ && cookie_) point_->Unadvise(cookie_);
        cookie_ = 0;
        point_.reset();
        if (sink_) {
            events_ += sink_->events;
            sink_->Release();
            sink_ = nullptr;
        }
        if (queue_) queue_->GetDroppedEventCount(&dropped_);
        queue_.reset();
        fd_ = -1;
        manager_.reset();
    }

    long Events() const { return events_ + (sink_ ? sink_->events : 0); }
    LONG Dropped()
    {
        if (queue_) queue_->GetDroppedEventCount(&dropped_);
        return dropped_;
    }

private:
    long& events_;
    ComPtr<IcvManager> manager_;
    ComPtr<IConnectionPoint> point_;
    ComPtr<IcvEventQueue> queue_;
    ComPtr<IcvActions> actions_;
    ComPtr<IcvAction> firstAction_;
    std::map<std::string, std::vector<ComPtr<IcvProduct>>> held_;
    EventCounter* sink_ = nullptr;
    DWORD cookie_ = 0;
    LONG fd_ = -1;
    LONG dropped_ = 0;
};

// What the kit still holds once the client let go of everything.
std::string Released(const std::string& library)
{
    void* h = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return "released 0 unloaded";
    auto live = reinterpret_cast<LONG (*)()>(dlsym(h, "cvkLiveObjectCount"));
    auto can = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllCanUnloadNow"));
    std::string r = "released " + std::to_string(live ? live() : -1) + " " +
                    (can ? (can() == S_OK ? "S_OK" : "S_FALSE") : "missing");
    dlclose(h);
    CoFreeUnusedLibraries();
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: soak-client LIBCVK\n");
        return 2;
    }
    const std::string library = argv[1];
    long events = 0;
    auto session = std::make_unique<Session>(events);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<std::string> w;
        size_t at = 0;
        while (at < line.size()) {
            size_t end = line.find(' ', at);
            if (end == std::string::npos) end = line.size();
            if (end > at) w.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        std::string reply;
        try {
            if (w.empty()) {
                reply = "error empty command";
            } else if (w[0] == "ping") {
                reply = "pong";
            } else if (w[0] == "write" && (w.size() == 2 || w.size() == 3)) {
                session->Start();
                reply = session->Write(w[1], w.size() == 3 ? w[2] : ""); // no records: an empty table
            } else if (w[0] == "read" && w.size() == 2) {
                session->Start();
                reply = session->Read(w[1]);
            } else if (w[0] == "stats") {
                reply =
                    "stats " + std::to_string(session->Events()) + " " + std::to_string(session->Dropped());
            } else if (w[0] == "release" || w[0] == "quit") {
                session.reset();
                reply = Released(library);
                session = std::make_unique<Session>(events);
            } else {
                reply = "error unknown command " + w[0];
            }
        } catch (const std::exception& e) {
            reply = "error " + OneLine(e.what());
        }
        std::cout << reply << std::endl;
        if (!w.empty() && w[0] == "quit") break;
    }
    return 0;
}
