#pragma once
// The firmware update procedure without its window: switch a device into its
// bootloader, program a container's image page by page, restart it and wait
// for the application to come back. The firmware dialogs and tarnvoxctl
// drive it and show its stages and progress.
//
//   TmcFirmware fw;
//   TmcFirmwareUpdate update(manager, fw);
//   update.OnStage = [&](TFirmwareUpdateStage, const std::string& text) { status(text); };
//   update.OnProgress = [&](int percent) { bar(percent); };
//   TFirmwareUpdateOutcome r = update.DownloadFirmware(product, "/path/CorvelFWF.cfw");
//   // r.Product is the device's product object now (the one passed in is
//   // freed once the device has restarted).
//
// Everything runs on the thread that owns the manager; the restart waits
// show the device layer's progress window. Handlers may process the
// program's events (a dialog keeps painting and takes its Abort click).
//
// Abort (RequestAbort), stage by stage:
//   Preparing, before command 17: stops with nothing sent; the device keeps
//     running its firmware.
//   Waiting for the bootloader: the wait ends within 50 ms, or, when the
//     bootloader is there already, the update stops before the erase
//     (command 12). Either way the old firmware is intact; a device that
//     reached its bootloader waits there for a later run.
//   Writing: stops after the page being written. The device waits in its
//     bootloader with part of the new image; a later run completes the
//     update (it skips command 17 for a device already in its bootloader).
//   Validating and Restarting: every page is written, so the update is
//     finished as usual; the request is ignored.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "device/umcDeviceError.h"
#include "firmware/umcFirmware.h"

class TmcHIDManager;
class TmcHIDProduct;

enum TFirmwareUpdateStage {
    fusIdle,       // no update runs
    fusPreparing,  // "Preparing to update...": driver cleaning, bootloader switch and wait, image
    fusWriting,    // "Writing firmware to device...": erase and pages
    fusValidating, // "Validating firmware download..."
    fusRestarting, // "Restarting 7D Eveviv...": command 1 and the wait for the application
};

// The status text of a stage; empty for fusIdle.
const char* FirmwareUpdateStageText(TFirmwareUpdateStage Stage);

enum TFirmwareUpdateResult {
    furNotStarted,   // no device, a container that does not open, or an update already running
    furOK,           // updated; Product is the restarted device
    furCancel,       // the bootloader did not appear ("Could not restart device." was shown)
    furNotRestarted, // programmed, but the device did not come back ("Could not restart device." was shown)
    furAborted,      // stopped on request; see Product and Message
    furError,        // a failure stopped the update where it stood; Message says what
};

struct TFirmwareUpdateOutcome {
    TFirmwareUpdateResult Result = furNotStarted;
    // The device's product object at the end: the restarted device (furOK),
    // the bootloader the update stopped in (furAborted, furError once the
    // bootloader was there), the untouched device (stopped before command 17),
    // or null when none is known.
    TmcHIDProduct* Product = nullptr;
    // For the user; for furOK "Firmware updated succesfully.".
    std::string Message;
    // What went wrong with the device, when a device failure ended the update
    // (a device that did not come back is gone).
    std::optional<TDeviceErrorKind> DeviceError;
    TFirmwareWriteStats Pages; // pages visited and sent
};

class TmcFirmwareUpdate {
public:
    using TStageEvent = std::function<void(TFirmwareUpdateStage Stage, const std::string& Text)>;
    using TProgressEvent = std::function<void(int Progress)>;
    // Asks the driver-cleaning service to clean a vendor's drivers by mask.
    using TDriverCleaner = std::function<void(uint16_t VendorID, const std::string& Mask)>;

    // Both must outlive the object. The container reader is opened and
    // closed by each run.
    TmcFirmwareUpdate(TmcHIDManager& AManager, TmcFirmware& AFirmware);
    TmcFirmwareUpdate(const TmcFirmwareUpdate&) = delete;
    TmcFirmwareUpdate& operator=(const TmcFirmwareUpdate&) = delete;

    // Updates AProduct (a product of the manager, in application or
    // bootloader mode) with the container FileName. Never throws: failures
    // are the outcome's. The container is closed again in every case.
    TFirmwareUpdateOutcome DownloadFirmware(TmcHIDProduct* AProduct, const std::string& FileName);

    // Asks a running update to stop at its next safe point (see above). Safe
    // from any thread and from a signal handler. A request made while no
    // update runs applies to the next one; every run clears it when it ends.
    void RequestAbort() noexcept { FAbort.store(true); }
    bool AbortRequested() const noexcept { return FAbort.load(); }

    bool Running() const { return FRunning; }
    TFirmwareUpdateStage Stage() const { return FStage; }

    // The application product ID of a device: its details' ProductID when
    // they are valid and lie strictly between 0x7000 and 0x8000, else
    // GetProductID. Firmware containers are matched against it.
    static uint16_t ApplicationProductID(TmcHIDProduct& AProduct);
    // The mask of the driver-cleaning request: "PID_2222*".
    static std::string DriverCleanMask();

    TStageEvent OnStage;
    TProgressEvent OnProgress;
    // Default: one request to the Devsweep service; its failures are ignored.
    TDriverCleaner DriverCleaner;

private:
    void SetStage(TFirmwareUpdateStage Stage);
    void Progress(int Value);
    TFirmwareUpdateOutcome Run(TmcHIDProduct* AProduct);

    TmcHIDManager& FManager;
    TmcFirmware& FFirmware;
    std::atomic<bool> FAbort{false};
    bool FRunning = false;
    TFirmwareUpdateStage FStage = fusIdle;
    static_assert(std::atomic<bool>::is_always_lock_free);
};
