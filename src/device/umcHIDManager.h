#pragma once
// The device manager: the list of connected products. It watches the HID
// layer's arrivals and removals, adopts the interfaces of supported devices,
// groups them into products by physical device (below), announces a product once
// it is usable and again when it goes, routes every input report to OnInput,
// and restarts devices and waits for them to come back.
//
// Threads: a manager belongs to the thread that creates it. EventFd() becomes
// readable when the HID layer has work pending, and ProcessEvents() runs it
// on that thread: arrivals, removals, the events and the input reports. The
// same happens inside RefreshDevices() and the waits. Qt programs put a
// QSocketNotifier on EventFd(); other programs poll it.
//
// A test builds a manager on the emulator by handing it a backend:
//   TmcHIDManager m(tvx::hid::CreateSimBackend(socketPath));
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/umcHIDInterface.h"
#include "hid/HidController.h"

using TmcHIDProductEvent = std::function<void(TmcHIDProduct* AProduct)>;

// An interface of the family that the manager did not adopt, and why.
struct TmcRefusedInterface {
    tvx::hid::THidAttributes Attributes;
    int Code = 0; // errno when it could not be opened (EACCES: no permission), else 0
    std::string Reason;
};

class TmcHIDManager {
public:
    // On the HID backend the environment names (TARNVOX_DEVSIM: the emulator,
    // else hidraw). Throws tvx::hid::EHidError when no backend can be set up.
    // The devices present now are adopted before it returns, without events.
    TmcHIDManager();
    explicit TmcHIDManager(std::unique_ptr<tvx::hid::THidBackend> backend);
    // Frees the products (no events), then the HID controller.
    virtual ~TmcHIDManager();
    TmcHIDManager(const TmcHIDManager&) = delete;
    TmcHIDManager& operator=(const TmcHIDManager&) = delete;

    int EventFd() const;
    // Runs the pending work. An exception of an event handler reaches the
    // caller after every pending event was delivered.
    void ProcessEvents();
    // Enumerates again; errors are ignored.
    void RefreshDevices();

    int ProductCount() const { return int(FProducts.size()); }
    TmcHIDProduct* GetProduct(int Index) const;
    // The first product with this HID product name, case ignored.
    TmcHIDProduct* FindProduct(const std::string& AName) const;
    // By the product ID of the device details when they are valid, or by GetProductID.
    TmcHIDProduct* FindProductByPID(uint16_t APID) const;
    static TmcHIDProductClassRef ProductClassByPID(uint16_t APID);
    static bool IsProductSupported(uint16_t APID);
    // Frees every product without events.
    void ClearProducts();
    // A product by its UID, or null.
    TmcHIDProduct* FindProductByUID(uint32_t AUID) const;

    // Called by every product after its own OnInput; raises OnInput.
    virtual void DoInput(TmcHIDProduct* AProduct, TmcHIDDevice* ADevice, const TJoystickReports& InputReport,
                         uint16_t Size);

    // Restarts the device (command 1) and waits for it to leave and come
    // back; false when a command failed. The product is freed on the way.
    bool Restart(TmcHIDProduct* AProduct, const std::string& Msg);
    // Restores the device's factory actions, restarts it and returns the new
    // product object (null when it did not come back). Command failures raise.
    TmcHIDProduct* RestoreFactoryActions(TmcHIDProduct* AProduct);
    // Timeout: passes of about one second; 0 means 500.
    TmcHIDProduct* WaitProductArrival(uint16_t APID, const std::string& AMsg, int Timeout);
    bool WaitProductRemoval(uint16_t APID, const std::string& AMsg, int Timeout);
    TmcHIDProduct* WaitBootloaderArrival(uint16_t APID, const std::string& AMsg, int Timeout);
    bool WaitBootloaderRemoval(uint16_t APID, const std::string& AMsg, int Timeout);

    // Interfaces of the family that were seen but not adopted, while present.
    const std::vector<TmcRefusedInterface>& RefusedInterfaces() const { return FRefused; }
    tvx::hid::THidController& Controller() { return *FHIDEnum; }

    TmcHIDProductEvent OnProductAdded;
    // An announced product is going; raised before it is freed.
    TmcHIDProductEvent OnProductRemoved;
    TmcHIDInputEvent OnInput;

protected:
    void HIDEnumDeviceArrival(const tvx::hid::THidInterfacePtr& HidDev);
    void HIDEnumDeviceRemoval(const tvx::hid::THidInterfacePtr& HidDev);
    // Adopts a qualifying interface; null when it was not adopted.
    TmcHIDProduct* DoIncludeDevice(const tvx::hid::THidInterfacePtr& HidDev);
    TmcHIDProduct* AddProduct(const tvx::hid::THidInterfacePtr& HidDev);
    // Interfaces of one physical device share their product name (case
    // ignored), their serial number and their parent device (the USB device
    // on hidraw). So two units of one model are two products, told apart by
    // their serial numbers or, when they report none, by where they sit.
    static bool SameDevice(const TmcHIDProduct* AProduct, const tvx::hid::THidInterfacePtr& HidDev);
    TmcHIDProduct* FindProductFor(const tvx::hid::THidInterfacePtr& HidDev) const;

private:
    friend class TmcHIDProduct;
    void Unlist(TmcHIDProduct* AProduct);
    void Refuse(const tvx::hid::THidInterfacePtr& HidDev, int Code, const std::string& Reason);
    using TProductMatch = std::function<bool(const TmcHIDProduct*)>;
    // The common part of the four waits; found receives the product on arrival.
    // Match, when set, narrows the products of that product ID the wait counts.
    bool WaitForProduct(uint16_t APID, const std::string& AMsg, bool Bootloader, int Timeout, bool Removal,
                        TmcHIDProduct** Found, const TProductMatch& Match = {});
    TmcHIDProduct* FindProductByPID(uint16_t APID, const TProductMatch& Match) const;
    // Restarts AProduct's device after Command (sent with reply when not
    // cmdRestart) and waits for that device to leave and return. Another
    // device of the same model is neither waited for nor taken for it.
    TmcHIDProduct* RestartSameDevice(TmcHIDProduct* AProduct, uint8_t Command, const std::string& Msg);

    std::vector<TmcHIDProduct*> FProducts; // owned
    std::unique_ptr<tvx::hid::THidController> FHIDEnum;
    std::vector<TmcRefusedInterface> FRefused;
};

// Does this interface belong to a supported device (vendor 0x2958, product
// ID in the table and strictly between 0x7000 and 0x9000)?
bool QualifiesForManager(uint16_t VendorID, uint16_t ProductID);
