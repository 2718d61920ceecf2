// hidraw backend: libudev enumeration and monitor, hidraw ioctls and reads.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <set>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "hid/HidBackend.h"
#include "hid/ReportDescriptor.h"

namespace tvx::hid {
namespace {

// libudev getters return null for missing values; this turns those into empty strings so they can
// be compared and stored.
std::string Str(const char* s)
{
    return s ? s : "";
}

// One open hidraw node. It owns the descriptor, closes it on destruction, and remembers whether
// the interface's reports carry an ID byte.
class THidrawChannel : public THidChannel {
public:
    THidrawChannel(int fd, bool numbered) : FFd(fd), FNumbered(numbered) {}
    ~THidrawChannel() override { close(FFd); }

    THidStatus SetFeature(const uint8_t* report, size_t length) override
    {
        // Rejects zero and over-4096 lengths with EINVAL before the ioctl, whose request code
        // encodes the length. An interrupted ioctl is retried; any other errno becomes the status.
        if (length == 0 || length > 4096) return THidStatus::FromErrno(EINVAL);
        for (;;) {
            int r = ioctl(FFd, HIDIOCSFEATURE(length), report);
            if (r >= 0) return {};
            if (errno != EINTR) return THidStatus::FromErrno(errno);
        }
    }

    THidStatus GetFeature(uint8_t* report, size_t length) override
    {
        if (length == 0 || length > 4096) return THidStatus::FromErrno(EINVAL);
        for (;;) {
            int r = ioctl(FFd, HIDIOCGFEATURE(length), report);
            if (r >= 0) return {};
            if (errno != EINTR) return THidStatus::FromErrno(errno);
        }
    }

    // Returns the report length with the ID byte first, or a non-positive value from WaitForInput
    // or a negative errno. Example: an unnumbered 8-byte report read into a 9-byte buffer lands at
    // buf+1 with room 8, read returns 8, buf[0] becomes 0, and 9 is returned. The minimum length
    // of 2 leaves the ID slot plus one data byte.
    ssize_t ReadInput(uint8_t* buf, size_t length, int stopFd) override
    {
        if (length < 2) return -EINVAL;
        for (;;) {
            int w = WaitForInput(FFd, stopFd);
            if (w <= 0) return w;
            // Unnumbered reports arrive without their ID byte: put the 0 back.
            uint8_t* dest = FNumbered ? buf : buf + 1;
            size_t room = FNumbered ? length : length - 1;
            ssize_t n = read(FFd, dest, room);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return -errno;
            }
            // A zero-length read is not treated as the end; the loop waits for input again.
            if (n == 0) continue;
            if (FNumbered) return n;
            buf[0] = 0;
            return n + 1;
        }
    }

private:
    int FFd;
    bool FNumbered;
};

// Owns a udev context and an optional hidraw monitor. If the netlink monitor cannot be created or
// enabled, FMon stays null: MonitorFd gives -1, DrainMonitor gives empty news, and enumeration
// still works.
class THidrawBackend : public THidBackend {
public:
    THidrawBackend()
    {
        FUdev = udev_new();
        if (!FUdev) throw EHidError("hidraw: udev_new failed");
        FMon = udev_monitor_new_from_netlink(FUdev, "udev");
        if (FMon) {
            udev_monitor_filter_add_match_subsystem_devtype(FMon, "hidraw", nullptr);
            if (udev_monitor_enable_receiving(FMon) < 0) {
                udev_monitor_unref(FMon);
                FMon = nullptr;
            }
        }
    }
    ~THidrawBackend() override
    {
        if (FMon) udev_monitor_unref(FMon);
        udev_unref(FUdev);
    }

    std::string Name() const override { return "hidraw"; }

    // Scans the hidraw subsystem and describes each node. Nodes that vanish between the scan and
    // the lookup, or that Describe rejects, are left out of the list. Scan failures throw only
    // after the enumeration object is released.
    std::vector<THidAttributes> Enumerate() override
    {
        udev_enumerate* en = udev_enumerate_new(FUdev);
        if (!en) throw EHidError("hidraw: udev_enumerate_new failed");
        udev_enumerate_add_match_subsystem(en, "hidraw");
        if (udev_enumerate_scan_devices(en) < 0) {
            udev_enumerate_unref(en);
            throw EHidError("hidraw: scanning the hidraw devices failed");
        }
        std::vector<THidAttributes> out;
        udev_list_entry* e;
        udev_list_entry_foreach(e, udev_enumerate_get_list_entry(en))
        {
            udev_device* dev = udev_device_new_from_syspath(FUdev, udev_list_entry_get_name(e));
            if (!dev) continue;
            THidAttributes a;
            if (Describe(dev, a)) out.push_back(std::move(a));
            udev_device_unref(dev);
        }
        udev_enumerate_unref(en);
        return out;
    }

    int MonitorFd() override { return FMon ? udev_monitor_get_fd(FMon) : -1; }

    // Takes devices from the monitor until it returns null. Removals and additions are reported by
    // syspath, the same string Describe uses as InstanceId, so they can be matched to enumerated
    // interfaces. Any other action, such as a change, only asks for a rescan.
    THidMonitorNews DrainMonitor() override
    {
        THidMonitorNews news;
        if (!FMon) return news;
        while (udev_device* dev = udev_monitor_receive_device(FMon)) {
            std::string action = Str(udev_device_get_action(dev));
            std::string path = Str(udev_device_get_syspath(dev));
            if (action == "remove")
                news.Removed.push_back(path);
            else if (action == "add")
                news.Added.push_back(path);
            else
                news.Rescan = true;
            udev_device_unref(dev);
        }
        return news;
    }

    // Feature exchanges and input reading each open their own read-write descriptor on the same
    // node.
    std::unique_ptr<THidChannel> OpenFeature(const THidAttributes& a) override { return Open(a); }
    std::unique_ptr<THidChannel> OpenInput(const THidAttributes& a) override { return Open(a); }

private:
    std::unique_ptr<THidChannel> Open(const THidAttributes& a)
    {
        int fd = open(a.Path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // errno is saved first because strerror and the string building may change it; the
            // code travels in the EHidError.
            int e = errno;
            throw EHidError("hidraw: cannot open " + a.Path + ": " + std::strerror(e), e);
        }
        return std::make_unique<THidrawChannel>(fd, a.NumberedReports);
    }

    // Prefers the sysfs copy of the descriptor and asks the node by ioctl only when that is empty.
    // Every failure yields an empty vector, which Parse rejects, so Describe then drops the
    // interface with a warning.
    static std::vector<uint8_t> ReadDescriptor(udev_device* hid, const std::string& node)
    {
        std::vector<uint8_t> d;
        std::string file = Str(udev_device_get_syspath(hid)) + "/report_descriptor";
        std::ifstream in(file, std::ios::binary);
        if (in) d.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!d.empty() || node.empty()) return d;
        // No sysfs copy: ask the device node.
        int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return d;
        int size = 0;
        hidraw_report_descriptor rd{};
        // The size is checked against HID_MAX_DESCRIPTOR_SIZE, the capacity of rd.value, before
        // the second ioctl copies that many bytes.
        if (ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE) {
            rd.size = uint32_t(size);
            if (ioctl(fd, HIDIOCGRDESC, &rd) == 0) d.assign(rd.value, rd.value + size);
        }
        close(fd);
        return d;
    }

    // Fills the attributes and returns false when the node has no HID parent or no device node,
    // when HID_ID does not parse as three hex fields, or when the descriptor cannot be parsed.
    bool Describe(udev_device* dev, THidAttributes& a)
    {
        a.InstanceId = Str(udev_device_get_syspath(dev));
        a.Path = Str(udev_device_get_devnode(dev));
        udev_device* hid = udev_device_get_parent_with_subsystem_devtype(dev, "hid", nullptr);
        if (!hid || a.Path.empty()) return false;
        unsigned bus = 0, vid = 0, pid = 0;
        // HID_ID is bus:vendor:product in hex; "0003:00001234:00005678" gives vendor 0x1234 and
        // product 0x5678, cut to 16 bits.
        if (std::sscanf(Str(udev_device_get_property_value(hid, "HID_ID")).c_str(), "%x:%x:%x", &bus, &vid,
                        &pid) != 3)
            return false;
        a.VendorID = uint16_t(vid);
        a.ProductID = uint16_t(pid);
        a.SerialNumber = Str(udev_device_get_property_value(hid, "HID_UNIQ"));
        std::string name = Str(udev_device_get_property_value(hid, "HID_NAME"));
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hid, "usb", "usb_device");
        // Only a USB parent supplies ParentId and the manufacturer and product strings; other
        // buses leave them empty.
        if (usb) {
            a.ParentId = Str(udev_device_get_syspath(usb));
            a.Manufacturer = Str(udev_device_get_sysattr_value(usb, "manufacturer"));
            a.ProductName = Str(udev_device_get_sysattr_value(usb, "product"));
        }
        if (a.ProductName.empty()) {
            // The kernel names USB HID devices "<manufacturer> <product>".
            a.ProductName = name;
            // rfind at position 0 is a starts-with test: manufacturer "Acme" with HID_NAME "Acme
            // Pad" leaves "Pad". Without a matching prefix, the full HID_NAME is kept.
            if (!a.Manufacturer.empty() && name.rfind(a.Manufacturer + " ", 0) == 0)
                a.ProductName = name.substr(a.Manufacturer.size() + 1);
        }
        std::vector<uint8_t> desc = ReadDescriptor(hid, a.Path);
        try {
            TReportDescriptor rd = TReportDescriptor::Parse(desc.data(), desc.size());
            TReportLengths l = rd.LengthsOfReportId0();
            a.InputReportLength = l.Input;
            a.FeatureReportLength = l.Feature;
            a.NumberedReports = rd.Numbered();
            a.UsagePage = rd.UsagePage();
            a.Usage = rd.Usage();
        } catch (const EHidError& e) {
            // FWarned holds each syspath already reported, so an interface that keeps failing is
            // warned about once per backend, not at every enumeration.
            if (FWarned.insert(a.InstanceId).second)
                std::fprintf(stderr, "tarnvox: ignoring %s (%04X:%04X): %s\n", a.Path.c_str(), vid, pid,
                             e.what());
            return false;
        }
        return true;
    }

    udev* FUdev = nullptr;
    udev_monitor* FMon = nullptr;
    std::set<std::string> FWarned;
};

} // namespace

std::unique_ptr<THidBackend> CreateHidrawBackend()
{
    return std::make_unique<THidrawBackend>();
}

} // namespace tvx::hid
