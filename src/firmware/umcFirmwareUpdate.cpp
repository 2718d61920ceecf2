/*
 * Runs one firmware update of a device end to end and reports it as a TFirmwareUpdateOutcome.
 * DownloadFirmware refuses re-entry, opens the container and routes the reader's page progress to
 * OnProgress. Run then checks the image size, asks for driver cleaning and switches the device to
 * its bootloader. It waits for the bootloader, erases, writes and compares the pages, restarts the
 * device and waits for the application under the same product ID. A guard object in
 * DownloadFirmware restores the reader's event, closes the container and clears the stage, abort
 * and running state however Run ends.
 */
#include "umcFirmwareUpdate.h"

#include <cerrno>
#include <cstdio>

#include "device/umcHIDManager.h"
#include "firmware/ProductWatch.h"
#include "firmware/umcDevsweep.h"

namespace {

// The product ID whose stale driver entries the service removes before the
// device re-enumerates in its bootloader.
constexpr unsigned DriverCleanPID = 0x2222;

// Turns a null product into a Gone error and a product without a feature interface into
// InvalidArgument, both prefixed with what, so callers can use the returned device directly.
TmcHIDDevice& FeatureOf(TmcHIDProduct* product, const char* what)
{
    if (!product) throw EHIDException(TDeviceErrorKind::Gone, std::string(what) + ": the device went away.");
    TmcHIDDevice* dev = product->FeatureDevice();
    if (!dev)
        throw EHIDException(TDeviceErrorKind::InvalidArgument,
                            std::string(what) + ": the device has no feature interface.");
    return *dev;
}

// Sends a command after which the device restarts. A device may drop off
// the bus before it answers; having left, it has done what it was asked.
void SendRestartingCommand(TmcHIDProduct* product, TParamRec& rec, bool reply, const char* what)
{
    TmcHIDDevice& dev = FeatureOf(product, what);
    try {
        dev.DeviceSendFeature(rec, reply);
    } catch (const EHIDException& e) {
        // Only a Gone error counts as success here; any other error is rethrown with the step's
        // name in front, keeping its kind.
        if (e.Kind() == TDeviceErrorKind::Gone) return;
        throw EHIDException(e.Kind(), std::string(what) + " failed: " + e.what());
    }
}

const char* const ContinueHint = " The device waits in its bootloader; run the update again to finish it.";

} // namespace

const char* FirmwareUpdateStageText(TFirmwareUpdateStage Stage)
{
    switch (Stage) {
    case fusPreparing:
        return "Preparing to update...";
    case fusWriting:
        return "Writing firmware to device...";
    case fusValidating:
        return "Validating firmware download...";
    case fusRestarting:
        return "Restarting 7D Eveviv...";
    default:
        return "";
    }
}

TmcFirmwareUpdate::TmcFirmwareUpdate(TmcHIDManager& AManager, TmcFirmware& AFirmware)
    : FManager(AManager), FFirmware(AFirmware)
{
}

uint16_t TmcFirmwareUpdate::ApplicationProductID(TmcHIDProduct& AProduct)
{
    TDevDetailRec details;
    AProduct.GetDevDetails(details);
    const uint16_t id = details.ProductID();
    // Example: valid details with ProductID 0x7123 give 0x7123; a ProductID of 0x8000, or invalid
    // details, fall back to GetProductID.
    if (AProduct.DevDetailsValid() && id > 0x7000 && id < 0x8000) return id;
    return AProduct.GetProductID();
}

std::string TmcFirmwareUpdate::DriverCleanMask()
{
    char mask[16];
    // %.4x pads the ID to four lowercase hex digits; 16 bytes hold the prefix, digits, asterisk
    // and terminator.
    std::snprintf(mask, sizeof mask, "PID_%.4x*", DriverCleanPID);
    return mask;
}

void TmcFirmwareUpdate::SetStage(TFirmwareUpdateStage Stage)
{
    FStage = Stage;
    // The stage is stored before the handler runs, so Stage() already reports it inside OnStage.
    if (OnStage) OnStage(Stage, FirmwareUpdateStageText(Stage));
}

void TmcFirmwareUpdate::Progress(int Value)
{
    if (OnProgress) OnProgress(Value);
}

TFirmwareUpdateOutcome TmcFirmwareUpdate::DownloadFirmware(TmcHIDProduct* AProduct,
                                                           const std::string& FileName)
{
    TFirmwareUpdateOutcome out;
    // A second call while an update runs, for instance from a handler that processes events,
    // returns furNotStarted without touching the reader or the running update's state.
    if (FRunning) {
        out.Message = "A firmware update is already running.";
        return out;
    }
    FRunning = true;
    // Every way out closes the container, hands the progress event back and
    // forgets the abort request.
    struct TEnd {
        TmcFirmwareUpdate& U;
        TWriteFirmwareStatusProc Previous;
        ~TEnd()
        {
            U.FFirmware.SetOnWriteFirmwareStatus(std::move(Previous));
            U.FFirmware.CloseFirmwareFile();
            U.FStage = fusIdle;
            U.FAbort.store(false);
            U.FRunning = false;
        }
    } end{*this, FFirmware.OnWriteFirmwareStatus()};

    if (!AProduct) {
        out.Message = "There is no device to update.";
        return out;
    }
    // Returns furNotStarted with the reader's LastError and the product that was passed in.
    if (!FFirmware.OpenFirmwareFile(FileName)) {
        out.Message = FFirmware.LastError();
        out.Product = AProduct;
        return out;
    }
    FFirmware.SetOnWriteFirmwareStatus([this](TmcFirmware*, int progress) { Progress(progress); });
    return Run(AProduct);
}

TFirmwareUpdateOutcome TmcFirmwareUpdate::Run(TmcHIDProduct* AProduct)
{
    TFirmwareUpdateOutcome out;
    // The handlers and the waits may let the manager free either product.
    TmcProductWatch device(AProduct);
    TmcProductWatch boot;
    // finish copies its arguments into out and returns it; a DeviceError set just before a call
    // survives into the result.
    auto finish = [&](TFirmwareUpdateResult result, TmcHIDProduct* product, std::string message) {
        out.Result = result;
        out.Product = product;
        out.Message = std::move(message);
        return out;
    };
    try {
        SetStage(fusPreparing);
        Progress(0);

        // Refuse an image the device cannot take before anything is sent.
        std::vector<uint8_t> image;
        FFirmware.GetFirmwareStream(image);
        if (image.empty()) throw EFirmwareException("The firmware container holds no image.");
        if (!device.Get())
            throw EHIDException(TDeviceErrorKind::Gone, "The device went away before the update started.");
        TFirmwareBounds bounds;
        device.Get()->GetFirmwareBounds(bounds);
        // Checking against the application's bounds lets an oversized image fail before the device
        // leaves its firmware. The bootloader's bounds are checked again later because those
        // govern the write.
        TmcFirmware::CheckFirmwareSize(bounds, image.size());

        try {
            if (DriverCleaner)
                DriverCleaner(FFirmware.Information().FVID, DriverCleanMask());
            else
                TDevsweep().Call(FFirmware.Information().FVID, DriverCleanMask());
        } catch (...) {
            // Cleaning is a courtesy to the system; the update goes on without it.
        }

        // Checked again because the cleaner's handlers may let the manager free the device.
        if (!device.Get())
            throw EHIDException(TDeviceErrorKind::Gone, "The device went away before the update started.");
        // This ID is used to find both the bootloader and, after the restart, the application, so
        // it is read while the original product is still known.
        const uint16_t pid = ApplicationProductID(*device.Get());
        // A device already in its bootloader skips the switch, which is how a later run finishes
        // an interrupted write.
        if (!device.Get()->GetIsBootloader()) {
            if (FAbort.load())
                return finish(furAborted, device.Get(),
                              "Firmware update aborted; the device was not changed.");
            TParamRec rec;
            rec.SetCommand(cmdEnterBootloader);
            SendRestartingCommand(device.Get(), rec, false, "Switching the device to its bootloader");
        }

        // Nothing is erased yet: an abort ends the wait at once.
        TmcHIDProduct* bl = FManager.WaitBootloaderArrival(pid, "Waiting for bootloader", 0,
                                                           [this] { return FAbort.load(); });
        // A null result with the abort flag set means the wait was cut short; without the flag,
        // the bootloader never arrived.
        if (!bl && FAbort.load())
            return finish(furAborted, device.Get(),
                          "Firmware update aborted while waiting for the bootloader; nothing was erased. If "
                          "the device has started its bootloader, run the update again to finish it.");
        if (!bl) {
            out.DeviceError = TDeviceErrorKind::Gone;
            return finish(furCancel, device.Get(), "The device did not start its bootloader.");
        }
        // From here on, failures and aborts report the bootloader product rather than the original
        // one.
        boot.Watch(bl);
        if (FAbort.load())
            return finish(furAborted, bl,
                          std::string("Firmware update aborted before the firmware was erased.") +
                              ContinueHint);

        TFirmwareBounds blBounds;
        bl->GetFirmwareBounds(blBounds);
        TmcFirmware::CheckFirmwareSize(blBounds, image.size());
        // PrepareFirmware reshapes the image in place for the bootloader's bounds; the moved-from
        // image is not used again.
        std::vector<uint8_t> stream = std::move(image);
        TmcFirmware::PrepareFirmware(blBounds, stream);

        SetStage(fusWriting);
        {
            TParamRec rec;
            rec.SetCommand(cmdBeginFirmwareWrite);
            TmcHIDDevice& dev = FeatureOf(boot.Get(), "Erasing the device's firmware");
            try {
                dev.DeviceSendFeature(rec, true);
            } catch (const EHIDException& e) {
                throw EHIDException(e.Kind(), std::string("Erasing the device's firmware failed: ") + e.what());
            }
        }
        // The abort predicate is polled between pages; false means the write stopped early, and
        // out.Pages holds the count sent.
        const bool whole = FFirmware.WriteFirmwareToDev(
            boot.Get(), blBounds, stream, [this] { return FAbort.load(); }, &out.Pages);
        if (!whole)
            return finish(furAborted, boot.Get(),
                          "Firmware update aborted after " + std::to_string(out.Pages.PagesSent) +
                              " pages were written." + ContinueHint);

        SetStage(fusValidating);
        // The device is read back against the prepared stream, not the raw image, since that is
        // what was written.
        if (!FFirmware.CompareFirmware(boot.Get(), blBounds, stream))
            throw EFirmwareException("The firmware on the device does not match the image.");

        Progress(100);
        SetStage(fusRestarting);
        {
            TParamRec rec;
            ClearParamRec(rec);
            rec.SetCommand(cmdRestart);
            SendRestartingCommand(boot.Get(), rec, true, "Restarting the device");
        }
        // The product the update started with may be gone after the restart, so the application
        // found by pid becomes the outcome's product.
        TmcHIDProduct* back = FManager.WaitProductArrival(pid, "Waiting for restart", 0);
        if (!back) {
            out.DeviceError = TDeviceErrorKind::Gone;
            return finish(furNotRestarted, boot.Get(), "The device did not come back after the update.");
        }
        return finish(furOK, back, "Firmware updated succesfully.");
    } catch (const EHIDException& e) {
        out.DeviceError = e.Kind();
        // The bootloader product is preferred once one was seen; otherwise the original device is
        // reported.
        return finish(furError, boot.Get() ? boot.Get() : device.Get(), e.what());
    } catch (const std::exception& e) {
        return finish(furError, boot.Get() ? boot.Get() : device.Get(), e.what());
    }
}
