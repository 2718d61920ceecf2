/*
 * Opens the HID manager, or whatever a factory set by SetCtlManagerFactory returns, and lists the
 * valid products for the device commands. SelectProduct picks one product: by serial number first,
 * then by list index, then by hexadecimal product ID, refusing ambiguous matches. When nothing is
 * usable, RefusedNote explains which interfaces were refused and why, with a udev hint for
 * permission errors. SelectProduct also refuses a device running its bootloader when the command
 * needs the application. WithDevice runs a device operation and rethrows its HID errors with the
 * device's label.
 */
#include "ctl/CtlDevices.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace tvx::ctl {

namespace {

// A function-local static, created on first use and shared by the setter and OpenCtlManager.
TCtlManagerFactory& Factory()
{
    static TCtlManagerFactory f;
    return f;
}

bool IsPermission(int code)
{
    return code == EACCES || code == EPERM;
}

bool AllDigits(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

std::optional<uint16_t> ParseProductID(const std::string& s)
{
    std::string hex = s;
    if (hex.size() > 2 && (hex.rfind("0x", 0) == 0 || hex.rfind("0X", 0) == 0)) hex = hex.substr(2);
    if (hex.empty() || hex.size() > 4 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    // After stripping an optional 0x and allowing at most four hex digits, the value fits 16 bits,
    // so "0x1A2B" gives 0x1A2B. "0x" alone is not stripped, and its 'x' makes it fail.
    return uint16_t(std::stoul(hex, nullptr, 16));
}

} // namespace

// Installing an empty factory brings back the real TmcHIDManager.
void SetCtlManagerFactory(TCtlManagerFactory factory)
{
    Factory() = std::move(factory);
}

std::unique_ptr<TmcHIDManager> OpenCtlManager()
{
    // An installed factory takes precedence. HID errors from the real manager are rethrown with
    // context added.
    if (Factory()) return Factory()();
    try {
        return std::make_unique<TmcHIDManager>();
    } catch (const tvx::hid::EHidError& e) {
        throw std::runtime_error(std::string("cannot reach the HID devices: ") + e.what());
    }
}

std::vector<TmcHIDProduct*> CtlProducts(const TmcHIDManager& manager)
{
    std::vector<TmcHIDProduct*> out;
    // Invalid products are skipped, so the indices of this list, which selectors use, can differ
    // from the manager's own indices.
    for (int i = 0; i < manager.ProductCount(); ++i)
        if (manager.GetProduct(i)->IsValid()) out.push_back(manager.GetProduct(i));
    return out;
}

std::string ProductLabel(TmcHIDProduct& product)
{
    return product.GetSerialNumber() + " (" + product.Description() + ")";
}

std::string RefusedNote(const TmcHIDManager& manager)
{
    std::string note;
    bool permission = false;
    for (const auto& r : manager.RefusedInterfaces()) {
        const auto& a = r.Attributes;
        // The path is used when there is one; otherwise the instance ID.
        const std::string where = a.Path.empty() ? a.InstanceId : a.Path;
        if (IsPermission(r.Code)) {
            permission = true;
            note += where + " (" + a.ProductName + ") exists but cannot be opened: permission denied.\n";
        } else {
            note += where + " (" + a.ProductName + ") is not used: " + r.Reason + ".\n";
        }
    }
    // The udev hint is added once, however many interfaces were denied.
    if (permission)
        note +=
            "Give your user access with a udev rule, e.g. in /etc/udev/rules.d/70-tarnvox.rules:\n  " +
            std::string(UdevRuleLine) +
            "\nthen run \"udevadm control --reload\" and \"udevadm trigger\" as root, and plug the device "
            "in again.\n";
    return note;
}

TmcHIDProduct& SelectProduct(TmcHIDManager& manager, const std::optional<std::string>& selector,
                             TCtlNeed need)
{
    std::vector<TmcHIDProduct*> products = CtlProducts(manager);
    if (products.empty()) {
        std::string note = RefusedNote(manager);
        if (note.empty()) throw std::runtime_error("no device connected");
        // Drops the final newline so that the exception message does not end with a blank line.
        note.pop_back();
        throw std::runtime_error("no device can be used:\n" + note);
    }

    TmcHIDProduct* chosen = nullptr;
    if (!selector) {
        // Without a selector, a device is chosen only when exactly one is connected.
        if (products.size() > 1)
            throw std::runtime_error(std::to_string(products.size()) +
                                     " devices are connected: name one by serial number, product ID or index "
                                     "(see \"tarnvoxctl list\")");
        chosen = products[0];
    } else {
        const std::string& s = *selector;
        // Units of one model may share a serial number (or report none):
        // then only the index tells them apart.
        std::vector<TmcHIDProduct*> bySerial;
        for (auto* p : products)
            if (p->GetSerialNumber() == s) bySerial.push_back(p);
        if (bySerial.size() > 1)
            throw std::runtime_error("several devices have serial number " + s +
                                     ": name one by index (see \"tarnvoxctl list\")");
        if (!bySerial.empty()) chosen = bySerial[0];
        // Tried only after no serial number matched: up to three digits, within range, so "1"
        // picks the second device. A longer digit string such as "1234" falls through to the
        // product-ID check as 0x1234.
        if (!chosen && AllDigits(s) && s.size() < 4 && std::stoul(s) < products.size())
            chosen = products[std::stoul(s)];
        if (!chosen) {
            if (auto pid = ParseProductID(s)) {
                char id[8];
                // The four uppercase hex digits, compared with each product's string form of its
                // ID.
                std::snprintf(id, sizeof id, "%04X", *pid);
                // A bootloader answers to its application's ID and to its own.
                std::vector<TmcHIDProduct*> found;
                for (auto* p : products)
                    if (p->GetProductID() == *pid || p->GetProductIDStr() == id) found.push_back(p);
                if (found.size() > 1)
                    throw std::runtime_error(
                        "several devices have product ID " + s +
                        ": name one by serial number or index (see \"tarnvoxctl list\")");
                if (!found.empty()) chosen = found[0];
            }
        }
        if (!chosen)
            throw std::runtime_error(
                "no device matches \"" + s +
                "\" (a serial number, a product ID or an index from \"tarnvoxctl list\")");
    }

    // Bootloaders are refused only when the command needs the application.
    if (need == TCtlNeed::Application && chosen->GetIsBootloader())
        throw EHIDException(
            TDeviceErrorKind::InvalidArgument,
            "device " + ProductLabel(*chosen) +
            " is running its bootloader (firmware update mode): it has no action table and "
            "takes no commands until its application firmware runs again");
    return *chosen;
}

void WithDevice(TmcHIDProduct& product, const std::function<void()>& op)
{
    const std::string label = ProductLabel(product);
    try {
        op();
    } catch (const EHIDException& e) {
        // Keeps the error kind and puts the label in front, for example "device SN (description)
        // is gone: ". Exceptions of other types pass through unchanged.
        const char* what = e.Kind() == TDeviceErrorKind::Gone      ? " is gone: "
                           : e.Kind() == TDeviceErrorKind::Timeout ? " stopped answering: "
                                                                   : ": ";
        throw EHIDException(e.Kind(), "device " + label + what + e.what());
    }
}

} // namespace tvx::ctl
