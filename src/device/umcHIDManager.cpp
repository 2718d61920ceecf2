/*
 * Keeps the list of products built from the HID interfaces that the controller reports as arriving
 * and leaving. Arrival filters an interface by vendor, product-ID range and model table, then by
 * usage and feature report size; it groups it into a product by name, serial number and parent,
 * and announces the product once, when it first becomes valid. Removal frees the interface, and
 * frees the product when it has no interface left. The waits poll in passes of sleeps, queued
 * events and a fresh enumeration. Restarts send their commands through the product's feature
 * interface, then wait for the old object to go and a new one to come.
 */
#include "device/umcHIDManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <strings.h>

#include "device/umcDeviceClock.h"
#include "device/umcDeviceUI.h"
#include "device/umcProductTable.h"

namespace {

// One pass is 20 sleeps of 50 ms, about one second, before the list is refreshed;
// DefaultWaitPasses is used when a wait's Timeout is 0.
constexpr int SleepsPerPass = 20;
constexpr uint32_t SleepMs = 50;
constexpr int DefaultWaitPasses = 500;

// Case-insensitive equality; strings of different lengths are unequal before strcasecmp runs.
bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Only these codes get the udev hint in Refuse and, after an adoption, make an opened interface
// count as unusable.
bool IsPermissionError(int code)
{
    return code == EACCES || code == EPERM;
}

} // namespace

// Both ends are excluded, so 0x7000 and 0x9000 never qualify; the product ID must also have a
// class in the model table.
bool QualifiesForManager(uint16_t VendorID, uint16_t ProductID)
{
    return VendorID == MC_VENDOR_ID && ProductID > 0x7000 && ProductID < 0x9000 &&
           FindProductClass(ProductID) != nullptr;
}

// ---------------------------------------------------------------------------
// Lifetime

TmcHIDManager::TmcHIDManager() : TmcHIDManager(tvx::hid::CreateBackendFromEnvironment()) {}

TmcHIDManager::TmcHIDManager(std::unique_ptr<tvx::hid::THidBackend> backend)
    : FHIDEnum(std::make_unique<tvx::hid::THidController>(std::move(backend)))
{
    // The handlers are set before the first enumeration, so interfaces present at start take the
    // same arrival path as later ones.
    FHIDEnum->OnArrival = [this](const tvx::hid::THidInterfacePtr& i) { HIDEnumDeviceArrival(i); };
    FHIDEnum->OnRemoval = [this](const tvx::hid::THidInterfacePtr& i) { HIDEnumDeviceRemoval(i); };
    RefreshDevices();
}

TmcHIDManager::~TmcHIDManager()
{
    // Products go first, while the controller their interfaces came from still exists; the
    // handlers are cleared before the controller is freed.
    ClearProducts();
    FHIDEnum->OnArrival = nullptr;
    FHIDEnum->OnRemoval = nullptr;
    FHIDEnum.reset();
}

int TmcHIDManager::EventFd() const
{
    return FHIDEnum->EventFd();
}

void TmcHIDManager::ProcessEvents()
{
    FHIDEnum->ProcessEvents();
}

void TmcHIDManager::RefreshDevices()
{
    // Enumerate delivers arrivals and removals through the handlers set in the constructor.
    try {
        FHIDEnum->Enumerate();
    } catch (const std::exception&) {
        // Enumeration trouble leaves the list as it was.
    }
}

// ---------------------------------------------------------------------------
// The product list

TmcHIDProduct* TmcHIDManager::GetProduct(int Index) const
{
    // An index outside 0..ProductCount()-1 gives nullptr instead of throwing.
    return Index >= 0 && Index < ProductCount() ? FProducts[size_t(Index)] : nullptr;
}

TmcHIDProduct* TmcHIDManager::FindProduct(const std::string& AName) const
{
    for (auto* p : FProducts)
        if (SameName(p->Description(), AName)) return p;
    return nullptr;
}

TmcHIDProduct* TmcHIDManager::FindProductByPID(uint16_t APID) const
{
    return FindProductByPID(APID, {});
}

TmcHIDProduct* TmcHIDManager::FindProductByPID(uint16_t APID, const TProductMatch& Match) const
{
    for (auto* p : FProducts) {
        // The details' product ID first, then the USB one: a unit whose
        // details name another product ID is still found by the ID it
        // enumerates with (a restart of it used to wait all its passes).
        const bool matches = (p->FDDRecValid && p->FDDRec.ProductID() == APID) || p->GetProductID() == APID;
        // With an empty Match the first product with the ID wins, so list order decides among
        // several.
        if (matches && (!Match || Match(p))) return p;
    }
    return nullptr;
}

TmcHIDProduct* TmcHIDManager::FindProductByUID(uint32_t AUID) const
{
    for (auto* p : FProducts)
        if (p->UID() == AUID) return p;
    return nullptr;
}

TmcHIDProductClassRef TmcHIDManager::ProductClassByPID(uint16_t APID)
{
    return FindProductClass(APID);
}

bool TmcHIDManager::IsProductSupported(uint16_t APID)
{
    return ProductClassByPID(APID) != nullptr;
}

void TmcHIDManager::ClearProducts()
{
    // Each product's destructor takes it out of FProducts, so deleting the front until the list is
    // empty ends.
    while (!FProducts.empty())
        delete FProducts.front(); // leaves the list itself
}

void TmcHIDManager::Unlist(TmcHIDProduct* AProduct)
{
    // Removes every occurrence; does nothing when the product is not listed.
    std::erase(FProducts, AProduct);
}

void TmcHIDManager::DoInput(TmcHIDProduct* AProduct, TmcHIDDevice* ADevice,
                            const TJoystickReports& InputReport, uint16_t Size)
{
    if (OnInput) OnInput(AProduct, ADevice, InputReport, Size);
}

// ---------------------------------------------------------------------------
// Arrival and removal

void TmcHIDManager::HIDEnumDeviceArrival(const tvx::hid::THidInterfacePtr& HidDev)
{
    if (!QualifiesForManager(HidDev->VendorID(), HidDev->ProductID())) return;
    // A unit's own keyboard or mouse shares its IDs and name; its reports are
    // typing and pointing, and read as command reports they would be garbage.
    if (tvx::hid::IsSystemInputUsage(HidDev->Attributes().UsagePage, HidDev->Attributes().Usage)) return;
    // Refused with code 0, so no udev hint is printed.
    if (HidDev->FeatureReportLength() > MaxFeatureReportSize) {
        Refuse(HidDev, 0,
               "its feature report has " + std::to_string(HidDev->FeatureReportLength()) +
                   " bytes; at most " + std::to_string(MaxFeatureReportSize) + " fit the command record");
        return;
    }
    TmcHIDProduct* product = DoIncludeDevice(HidDev);
    // FAdded makes the announcement happen once: later interfaces of an already valid product
    // reach here too but announce nothing.
    if (product && product->IsValid() && !product->FAdded) {
        product->FAdded = true;
        if (OnProductAdded) OnProductAdded(product);
    }
}

TmcHIDProduct* TmcHIDManager::DoIncludeDevice(const tvx::hid::THidInterfacePtr& HidDev)
{
    // When the controller does not hand the interface out, nothing is adopted and nothing is
    // refused.
    if (!FHIDEnum->CheckOut(HidDev)) return nullptr;
    TmcHIDProduct* product = AddProduct(HidDev);
    TmcHIDDevice* dev = nullptr;
    int code = 0;
    std::string why;
    try {
        dev = product->AddDevice(HidDev);
    } catch (const tvx::hid::EHidError& e) {
        code = e.Code();
        why = std::string("it cannot be opened: ") + e.what();
    }
    // AddDevice can return an interface whose feature reads failed for lack of permission; such an
    // interface is treated like one that could not be opened.
    if (dev && IsPermissionError(dev->LastError())) {
        code = dev->LastError();
        why = "it cannot be opened: permission denied";
    }
    // A device that left while its facts were read must not be announced with
    // the fallbacks of its failed reads; its removal follows.
    const bool gone = HidDev->IsGone();
    if (why.empty() && !gone) return product;

    // Undoes the adoption: dev may be null, and freeing it takes it out of the product's list.
    // Facts are forgotten only on a product never announced, and the product is freed only when no
    // other interface holds it.
    delete dev;
    FHIDEnum->CheckIn(HidDev);
    if (!product->FAdded) product->ForgetFacts();
    if (product->DeviceCount() == 0) delete product;
    if (!gone) Refuse(HidDev, code, why);
    return nullptr;
}

bool TmcHIDManager::SameDevice(const TmcHIDProduct* AProduct, const tvx::hid::THidInterfacePtr& HidDev)
{
    // Only the product's first interface is compared; a product without one never matches.
    const TmcHIDDevice* first = AProduct->GetDevice(0);
    if (!first || !first->Intf()) return false;
    const tvx::hid::THidAttributes& a = first->Intf()->Attributes();
    return SameName(a.ProductName, HidDev->ProductName()) && a.SerialNumber == HidDev->SerialNumber() &&
           a.ParentId == HidDev->Attributes().ParentId;
}

TmcHIDProduct* TmcHIDManager::FindProductFor(const tvx::hid::THidInterfacePtr& HidDev) const
{
    for (auto* p : FProducts)
        if (SameDevice(p, HidDev)) return p;
    return nullptr;
}

TmcHIDProduct* TmcHIDManager::AddProduct(const tvx::hid::THidInterfacePtr& HidDev)
{
    if (TmcHIDProduct* p = FindProductFor(HidDev)) return p;
    // Arrival has already checked that a class exists for this product ID, so cls is not null on
    // that path.
    TmcHIDProductClassRef cls = ProductClassByPID(HidDev->ProductID());
    std::unique_ptr<TmcHIDProduct> p = cls->Create(this);
    p->FDescription = HidDev->ProductName();
    p->FSerialNumber = HidDev->SerialNumber();
    p->FManufacturer = HidDev->Manufacturer();
    p->FProductID = HidDev->ProductID();
    p->FVendorID = HidDev->VendorID();
    // The list holds the owning pointer from here; products are freed with delete.
    FProducts.push_back(p.get());
    return p.release();
}

void TmcHIDManager::HIDEnumDeviceRemoval(const tvx::hid::THidInterfacePtr& HidDev)
{
    // Refused entries go with their interface, matched by instance ID.
    std::erase_if(FRefused, [&](const TmcRefusedInterface& r) {
        return r.Attributes.InstanceId == HidDev->InstanceId();
    });
    TmcHIDProduct* product = nullptr;
    TmcHIDDevice* device = nullptr;
    for (auto* p : FProducts)
        if ((device = p->FindDevice(HidDev))) {
            product = p;
            break;
        }
    if (!product) return;
    // Freeing the interface takes it out of its product's list, so the count below drops.
    delete device;
    if (product->DeviceCount() > 0) return;
    Unlist(product);
    // The product goes even when a handler fails. Only announced products
    // are announced gone: nobody was told of the others.
    std::unique_ptr<TmcHIDProduct> owned(product);
    if (OnProductRemoved && product->FAdded) OnProductRemoved(product);
}

void TmcHIDManager::Refuse(const tvx::hid::THidInterfacePtr& HidDev, int Code, const std::string& Reason)
{
    const auto& a = HidDev->Attributes();
    FRefused.push_back({a, Code, Reason});
    // Said once per interface: an interface arrives once while it stays.
    std::fprintf(stderr, "tarnvox: HID interface %s (%04X:%04X \"%s\") not used: %s%s\n",
                 a.InstanceId.c_str(), a.VendorID, a.ProductID, a.ProductName.c_str(), Reason.c_str(),
                 IsPermissionError(Code) ? " (see the udev rule 70-tarnvox.rules)" : "");
}

// ---------------------------------------------------------------------------
// Waits, restart and factory restore

bool TmcHIDManager::WaitForProduct(uint16_t APID, const std::string& AMsg, bool Bootloader, int Timeout,
                                   bool Removal, TmcHIDProduct** Found, const TProductMatch& Match,
                                   const TWaitCancel& Cancel)
{
    TmcDeviceClock& clock = DeviceClock();
    // One pass more than asked: Timeout 0 gives 501 passes, Timeout 10 gives 11.
    const int passes = (Timeout == 0 ? DefaultWaitPasses : Timeout) + 1;
    // A device that restarts within one pass is back, as a new product
    // object, before the removal check runs: the objects there at the start
    // being gone is what counts.
    std::vector<uint32_t> present;
    for (auto* p : FProducts)
        present.push_back(p->UID());
    auto wasPresent = [&](const TmcHIDProduct* p) {
        return std::find(present.begin(), present.end(), p->UID()) != present.end();
    };
    bool ok = false, cancelled = false;
    {
        std::unique_ptr<TfrmProgMsg> win = DeviceUI().OpenProgress("Waiting", AMsg);
        for (int pass = 0; pass < passes && !ok; ++pass) {
            for (int i = 0; i < SleepsPerPass && !cancelled; ++i) {
                clock.SleepMs(SleepMs);
                win->Idle();
                // Cancel is asked after every sleep; a cancelled wait returns false without the
                // failure message.
                cancelled = Cancel && Cancel();
            }
            if (cancelled) break;
            // Queued removals and reports first, then a fresh enumeration.
            try {
                FHIDEnum->ProcessEvents();
                FHIDEnum->Enumerate();
            } catch (const std::exception&) {
            }
            win->Step();
            TmcHIDProduct* p = FindProductByPID(APID, Match);
            if (Removal) {
                // Removal is done when no product matches, or the one found is an object created
                // after the wait began.
                ok = p == nullptr || !wasPresent(p);
            } else if (p && p->GetIsBootloader() == Bootloader) {
                ok = true;
                if (Found) *Found = p;
            }
        }
    }
    if (!ok && !cancelled) DeviceUI().ShowMessage("Could not restart device.");
    return ok;
}

TmcHIDProduct* TmcHIDManager::WaitProductArrival(uint16_t APID, const std::string& AMsg, int Timeout)
{
    TmcHIDProduct* p = nullptr;
    WaitForProduct(APID, AMsg, false, Timeout, false, &p);
    return p;
}

bool TmcHIDManager::WaitProductRemoval(uint16_t APID, const std::string& AMsg, int Timeout)
{
    return WaitForProduct(APID, AMsg, false, Timeout, true, nullptr);
}

TmcHIDProduct* TmcHIDManager::WaitBootloaderArrival(uint16_t APID, const std::string& AMsg, int Timeout,
                                                    const TWaitCancel& Cancel)
{
    TmcHIDProduct* p = nullptr;
    WaitForProduct(APID, AMsg, true, Timeout, false, &p, {}, Cancel);
    return p;
}

bool TmcHIDManager::WaitBootloaderRemoval(uint16_t APID, const std::string& AMsg, int Timeout)
{
    return WaitForProduct(APID, AMsg, true, Timeout, true, nullptr);
}

TmcHIDProduct* TmcHIDManager::RestartSameDevice(TmcHIDProduct* AProduct, uint8_t Command,
                                                const std::string& Msg)
{
    // The ID and UID are taken first because the waits below can free AProduct.
    const uint16_t pid = AProduct->GetProductID();
    const uint32_t uid = AProduct->UID();
    // The restarted device comes back as a new product object. Products of
    // the same model that stay (other devices) are told apart from it by
    // their objects and, when the device has one, by its serial number.
    std::vector<uint32_t> others;
    for (auto* p : FProducts)
        if (p != AProduct) others.push_back(p->UID());
    // A serial number that is empty or all blanks counts as none; then any new object with the ID,
    // not among the others, matches.
    const std::string serial = AProduct->FSerialNumber.find_first_not_of(' ') == std::string::npos
                                   ? std::string()
                                   : AProduct->FSerialNumber;
    const TProductMatch same = [uid](const TmcHIDProduct* p) { return p->UID() == uid; };
    const TProductMatch back = [others, serial](const TmcHIDProduct* p) {
        if (std::find(others.begin(), others.end(), p->UID()) != others.end()) return false;
        return serial.empty() || p->FSerialNumber == serial;
    };

    // A plain restart shows the hourglass from the start; a factory restore
    // only once its commands went through.
    std::optional<TmcBusyCursor> cursor;
    if (Command == cmdRestart) cursor.emplace();
    TmcHIDDevice& dev = AProduct->CommandDevice();
    TParamRec rec;
    // The extra command waits for its reply and the record is cleared; the restart itself is sent
    // without waiting, as the device leaves.
    if (Command != cmdRestart) {
        rec.SetCommand(Command);
        dev.DeviceSendFeature(rec, true);
        ClearParamRec(rec);
    }
    rec.SetCommand(cmdRestart);
    dev.DeviceSendFeature(rec, false);
    if (!cursor) cursor.emplace();
    // Both wait results are ignored; the final lookup returns nullptr when the device did not come
    // back.
    WaitForProduct(pid, Msg, false, 0, true, nullptr, same);
    WaitForProduct(pid, Msg, false, 0, false, nullptr, back);
    return FindProductByPID(pid, back);
}

bool TmcHIDManager::Restart(TmcHIDProduct* AProduct, const std::string& Msg)
{
    // Any exception, such as a product without a feature interface, becomes false.
    try {
        RestartSameDevice(AProduct, cmdRestart, Msg);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TmcHIDProduct* TmcHIDManager::RestoreFactoryActions(TmcHIDProduct* AProduct)
{
    // Unlike Restart, exceptions from the commands reach the caller.
    return RestartSameDevice(AProduct, cmdRestoreFactoryActions, "Restoring Factory Defaults.");
}
