/*
 * Emulates hidraw character devices in a umockdev testbed and answers their feature ioctls and
 * reads from the emulator's device model. Each Add builds sysfs hid and hidraw nodes, creates the
 * /dev file, and attaches an ioctl handler whose signals arrive in OnIoctl and OnRead. Those
 * callbacks run on a private GLib main loop thread, started in the constructor, where a 2 ms tick
 * retries waiting reads through Serve. FNodes and each node's state and model are shared by that
 * thread and the test thread under FLock, which With also takes for the test.
 */
#pragma once
// A umockdev testbed with emulated hidraw devices whose feature reports and
// input reads are answered by the emulator's firmware model. Needs the
// process to run under LD_PRELOAD=libumockdev-preload.so.0.
#include <umockdev.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "devsim/DevsimDevice.h"

namespace tvxtest {

class TUmockdevBed {
public:
    // Dev is the /dev path and the key in FNodes. Pending holds reads still waiting, each with the
    // time it arrived. Backlog holds input reports taken from the model but not yet delivered.
    // Gone makes every later ioctl and read fail with ENODEV.
    struct TNode {
        std::string HidPath, RawPath, Dev;
        std::unique_ptr<tvx::devsim::TDevsimDevice> Model;
        UMockdevIoctlBase* Handler = nullptr;
        // Each pending client holds a reference taken in OnRead. Serve drops it on completion, or
        // the destructor drops it.
        std::vector<std::pair<UMockdevIoctlClient*, std::chrono::steady_clock::time_point>> Pending;
        std::vector<TJoystickReports> Backlog;
        bool Gone = false;
    };

    TUmockdevBed()
    {
        // The testbed only works with the preload library loaded, so a missing one is reported at
        // once, not as odd failures later.
        const char* pre = std::getenv("LD_PRELOAD");
        if (!pre || !std::strstr(pre, "umockdev-preload"))
            throw std::runtime_error("run under LD_PRELOAD=libumockdev-preload.so.0");
        FBed = umockdev_testbed_new();
        FCtx = g_main_context_new();
        FLoop = g_main_loop_new(FCtx, FALSE);
        GSource* tick = g_timeout_source_new(2);
        g_source_set_callback(tick, &TUmockdevBed::OnTick, this, nullptr);
        g_source_attach(tick, FCtx);
        g_source_unref(tick);
        // From here on, the callbacks run on FThread.
        StartLoop();
    }

    ~TUmockdevBed()
    {
        // Stopping the loop first means no callback can run while the handler and pending-read
        // references are released.
        StopLoop();
        for (auto& [n, node] : FNodes) {
            for (auto& p : node->Pending)
                g_object_unref(p.first);
            if (node->Handler) g_object_unref(node->Handler);
        }
        g_main_loop_unref(FLoop);
        g_main_context_unref(FCtx);
        g_object_unref(FBed);
    }

    // A USB device to hang HID devices from; returns its sysfs path.
    std::string AddUsbDevice(const std::string& name, const std::string& product)
    {
        // The returned sysfs path is what Add takes as usbParent.
        gchar* usb =
            umockdev_testbed_add_device(FBed, "usb", name.c_str(), nullptr, "product", product.c_str(),
                                        "manufacturer", "Orvane", nullptr, "DEVTYPE", "usb_device", nullptr);
        std::string path = usb;
        g_free(usb);
        return path;
    }

    // Adds hidraw<n> for a model; descriptor bytes as the device reports them.
    // usbParent: the sysfs path of its USB device, if it has one.
    TNode& Add(int n, const char* model, const std::vector<uint8_t>& descriptor,
               const std::string& serial = "U1", const std::string& usbParent = "")
    {
        auto node = std::make_unique<TNode>();
        // The sysfs name ends in 1000 + n, so n = 3 gives "0003:2958:7203.1003". HID_ID takes the
        // model's product ID as eight hex digits, so 0x7203 gives "0003:00002958:00007203".
        std::string name = "0003:2958:7203." + std::to_string(1000 + n);
        tvx::devsim::TPlugOptions o;
        o.Serial = serial;
        node->Model = std::make_unique<tvx::devsim::TDevsimDevice>(*tvx::devsim::FindDevsimModel(model), o);
        char hidId[64];
        std::snprintf(hidId, sizeof hidId, "0003:00002958:%08X", node->Model->ProductID());
        std::string hidName = node->Model->ProductName();
        // With an empty usbParent the hid device gets no parent. HID_UNIQ takes the serial.
        gchar* hid = umockdev_testbed_add_device(
            FBed, "hid", name.c_str(), usbParent.empty() ? nullptr : usbParent.c_str(), nullptr, "HID_ID",
            hidId, "HID_NAME", hidName.c_str(), "HID_UNIQ", serial.c_str(), nullptr);
        std::vector<uint8_t> d = descriptor;
        umockdev_testbed_set_attribute_binary(FBed, hid, "report_descriptor", d.data(), gint(d.size()));
        node->Dev = "/dev/hidraw" + std::to_string(n);
        // The dev attribute is a major:minor pair with n as the minor number.
        std::string devnum = "245:" + std::to_string(n);
        gchar* raw =
            umockdev_testbed_add_device(FBed, "hidraw", ("hidraw" + std::to_string(n)).c_str(), hid, "dev",
                                        devnum.c_str(), nullptr, "DEVNAME", node->Dev.c_str(), nullptr);
        node->HidPath = hid;
        node->RawPath = raw;
        g_free(hid);
        g_free(raw);
        gchar* root = umockdev_testbed_get_root_dir(FBed);
        std::string devDir = std::string(root) + "/dev";
        g_free(root);
        mkdir(devDir.c_str(), 0755);
        // substr(4) drops the leading "/dev", so "/dev/hidraw3" becomes "<root>/dev/hidraw3". open
        // followed by close just creates the empty file.
        close(open((devDir + node->Dev.substr(4)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));

        // The handler lives in our loop's context, which this thread can
        // only make its default while the loop is not running.
        StopLoop();
        g_main_context_push_thread_default(FCtx);
        node->Handler = umockdev_ioctl_base_new();
        g_signal_connect(node->Handler, "handle-ioctl", G_CALLBACK(&TUmockdevBed::OnIoctl), this);
        g_signal_connect(node->Handler, "handle-read", G_CALLBACK(&TUmockdevBed::OnRead), this);
        GError* err = nullptr;
        gboolean ok = umockdev_testbed_attach_ioctl(FBed, node->Dev.c_str(), node->Handler, &err);
        g_main_context_pop_thread_default(FCtx);
        StartLoop();
        // The loop is already running again when this throws, so the bed stays usable by its
        // destructor.
        if (!ok) throw std::runtime_error(std::string("attach_ioctl: ") + (err ? err->message : "?"));
        // The loop thread reads FNodes in every callback. The returned reference stays valid
        // because the map owns each node through a unique_ptr.
        std::lock_guard<std::mutex> g(FLock);
        TNode& ref = *node;
        FNodes[node->Dev] = std::move(node);
        return ref;
    }

    void Uevent(const TNode& n, const char* action)
    {
        umockdev_testbed_uevent(FBed, n.RawPath.c_str(), action);
    }

    // The device is pulled out: pending reads fail, the kernel says remove.
    void Remove(TNode& n)
    {
        {
            std::lock_guard<std::mutex> g(FLock);
            n.Gone = true;
        }
        // Gone is set under the lock before the uevent, so any read Serve completes afterwards
        // ends with ENODEV.
        Uevent(n, "remove");
        umockdev_testbed_remove_device(FBed, n.HidPath.c_str());
    }

    // Work on a model under the lock the handlers take.
    template <class F> void With(TNode& n, F&& f)
    {
        // Changes made here cannot interleave with a callback working on the same model.
        std::lock_guard<std::mutex> g(FLock);
        f(*n.Model);
    }

private:
    void StartLoop()
    {
        FThread = std::thread([this] { g_main_loop_run(FLoop); });
        // Waiting until the loop runs means a later StopLoop's quit cannot come before run starts
        // and be lost.
        while (!g_main_loop_is_running(FLoop))
            std::this_thread::yield();
    }
    void StopLoop()
    {
        g_main_loop_quit(FLoop);
        // Must follow a StartLoop, since join needs a running thread.
        FThread.join();
    }

    // The caller holds FLock. Returns null for a devnode this bed did not add.
    TNode* Node(UMockdevIoctlClient* c)
    {
        auto it = FNodes.find(umockdev_ioctl_client_get_devnode(c));
        return it == FNodes.end() ? nullptr : it->second.get();
    }

    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto* t = static_cast<TUmockdevBed*>(self);
        gulong req = umockdev_ioctl_client_get_request(client);
        unsigned nr = _IOC_NR(req);
        // In linux/hidraw.h, numbers 0x06 and 0x07 of type 'H' are HIDIOCSFEATURE and
        // HIDIOCGFEATURE. Returning FALSE leaves every other request to umockdev's default
        // handling.
        if (_IOC_TYPE(req) != 'H' || (nr != 0x06 && nr != 0x07)) return FALSE;
        // The buffer length is encoded in the request, so HIDIOCGFEATURE(65) gives 65.
        size_t len = _IOC_SIZE(req);
        GError* err = nullptr;
        UMockdevIoctlData* data =
            umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, len, &err);
        if (!data) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        std::vector<uint8_t> buf(len);
        guint8* bytes = nullptr;
        gint n = 0;
        umockdev_ioctl_data_retrieve(data, &bytes, &n);
        // At most len bytes are copied, even if the resolved data says otherwise.
        std::memcpy(buf.data(), bytes, std::min<size_t>(len, size_t(n)));
        int e;
        {
            std::lock_guard<std::mutex> g(t->FLock);
            TNode* node = t->Node(client);
            auto now = std::chrono::steady_clock::now();
            // The model returns an errno-style code, 0 on success, and is called with the lock
            // held.
            if (!node || node->Gone)
                e = ENODEV;
            else if (nr == 0x06)
                e = node->Model->SetFeature(buf.data(), len, now);
            else
                e = node->Model->GetFeature(buf.data(), len, now);
        }
        // Only a successful get writes the buffer back to the caller's memory. On success the
        // ioctl returns len, and on error it returns -1 with e as errno.
        if (!e && nr == 0x07) umockdev_ioctl_data_update(data, 0, buf.data(), gint(len));
        umockdev_ioctl_client_complete(client, e ? -1 : glong(len), e);
        return TRUE;
    }

    static gboolean OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto* t = static_cast<TUmockdevBed*>(self);
        std::lock_guard<std::mutex> g(t->FLock);
        TNode* node = t->Node(client);
        if (!node) return FALSE;
        // The read is queued with its arrival time and a reference, then Serve tries to answer it
        // at once.
        node->Pending.push_back(
            {static_cast<UMockdevIoctlClient*>(g_object_ref(client)), std::chrono::steady_clock::now()});
        t->Serve(*node);
        return TRUE;
    }

    // Completes pending reads: with a report when the model has one, with
    // EAGAIN after a short wait (so readers get to look at their stop
    // signal), with ENODEV once the device is gone.
    void Serve(TNode& node)
    {
        // The caller holds FLock. Reports from the model go into Backlog first, so those not
        // handed out now stay for later reads in their order.
        auto now = std::chrono::steady_clock::now();
        auto& reports = node.Backlog;
        for (auto& r : node.Model->TakeInputReports())
            reports.push_back(r);
        while (!node.Pending.empty()) {
            auto [client, since] = node.Pending.front();
            if (node.Gone) {
                umockdev_ioctl_client_complete(client, -1, ENODEV);
            } else if (!reports.empty()) {
                UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
                // Each read gets exactly 8 bytes of the oldest report.
                umockdev_ioctl_data_update(arg, 0, reports.front().Bytes, 8);
                reports.erase(reports.begin());
                umockdev_ioctl_client_complete(client, 8, 0);
            } else if (now - since > std::chrono::milliseconds(20)) {
                umockdev_ioctl_client_complete(client, -1, EAGAIN);
            } else {
                // A younger read never overtakes an older one that is still waiting, so the rest
                // stay queued in order.
                break;
            }
            g_object_unref(client);
            node.Pending.erase(node.Pending.begin());
        }
    }

    static gboolean OnTick(gpointer self)
    {
        auto* t = static_cast<TUmockdevBed*>(self);
        std::lock_guard<std::mutex> g(t->FLock);
        for (auto& [dev, node] : t->FNodes)
            t->Serve(*node);
        // Returning G_SOURCE_CONTINUE keeps the 2 ms tick firing until the context is freed.
        return G_SOURCE_CONTINUE;
    }

    UMockdevTestbed* FBed = nullptr;
    GMainContext* FCtx = nullptr;
    GMainLoop* FLoop = nullptr;
    std::thread FThread;
    // Guards FNodes and every node's Pending, Backlog, Gone and model.
    std::mutex FLock;
    std::map<std::string, std::unique_ptr<TNode>> FNodes;
};

} // namespace tvxtest
