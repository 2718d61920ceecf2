// The firmware update procedure against the emulated device: complete
// updates from application and bootloader mode, the pages sent and skipped,
// images refused before the device is touched, command failures and the
// run that completes the update afterwards, devices that do not come back,
// and aborts in every stage. The fake clock makes the restart waits instant.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "FirmwareTestUtil.h"
#include "device/DeviceTestKit.h"
#include "device/umcHIDManager.h"
#include "firmware/umcDevsweep.h"
#include "firmware/umcFirmwareUpdate.h"
#include "fwcontainer/PlaceholderImage.h"

using ::testing::Contains;

namespace {

// B is the bounds object that Prepared, FlashHolds and the direct write test all share, and the
// page addresses expected below assume it: the first page is 0x4000 and the last page below the
// top is 0x1FD00.
const TFirmwareBounds& B = StandardFirmwareBounds;
// The full sequence of stage texts for an update that reaches the restart. Tests compare Stages
// either to all of it or to its first entry only.
const std::vector<std::string> AllStages = {"Preparing to update...", "Writing firmware to device...",
                                            "Validating firmware download...", "Restarting 7D Eveviv..."};

// One update command as the device received it. Address is the little-endian 32-bit value at
// report offset 5, which for page writes is the page address.
struct TSent {
    uint8_t Command;
    uint32_t Address; // Param2
};

// Each test first calls PlugDevice, which also builds Manager and Updater over the rig's backend,
// so neither exists before that call. Its callbacks log into Sent, Stages, Progress and Cleaned
// and then forward to the optional hooks OnCommand, OnStage and OnProgressValue. Tests set those
// hooks to inject faults, unplugs or aborts at a chosen point of the run.
class FirmwareUpdateTest : public ::testing::Test {
protected:
    // Plugs a 7107 (application 2.2.776, or its bootloader) and adopts it.
    TmcHIDProduct* PlugDevice(bool bootloader = false)
    {
        tvx::devsim::TPlugOptions o;
        o.Serial = "S1";
        o.Bootloader = bootloader;
        Id = Rig.Plug("7107", o);
        // Byte 1 of each feature report is the command. Only the four commands of the update
        // procedure are logged, so status reads never appear in Sent. The entry is pushed before
        // OnCommand runs, so a command that a hook makes fail is still the last one in Sent.
        Rig.OnSetFeature = [this](int, const uint8_t* report, size_t length) {
            const uint8_t cmd = report[1];
            if (cmd == cmdRestart || cmd == cmdBeginFirmwareWrite || cmd == cmdWriteFirmwarePage ||
                cmd == cmdEnterBootloader)
                Sent.push_back({cmd, tvx::GetLE32(report + 5)});
            if (OnCommand) OnCommand(cmd, report, length);
        };
        // The manager is built after the device is plugged, so it already lists the device when
        // PlugDevice checks ProductCount.
        Manager = std::make_unique<TmcHIDManager>(Rig.Backend());
        Updater = std::make_unique<TmcFirmwareUpdate>(*Manager, Fw);
        // The recording cleaner keeps the update away from the real service. Each request is kept
        // as its vendor id and mask.
        Updater->DriverCleaner = [this](uint16_t vid, const std::string& mask) {
            Cleaned.push_back({vid, mask});
        };
        Updater->OnStage = [this](TFirmwareUpdateStage s, const std::string& text) {
            Stages.push_back(text);
            if (OnStage) OnStage(s);
        };
        Updater->OnProgress = [this](int v) {
            Progress.push_back(v);
            if (OnProgressValue) OnProgressValue(v);
        };
        // Returns nullptr unless exactly one product is listed, so a plug that did not enumerate
        // fails the test's ASSERT_TRUE.
        return Manager->ProductCount() == 1 ? Manager->GetProduct(0) : nullptr;
    }

    // Clears the per-run logs so that a second run in the same test is checked on its own traffic.
    // Cleaned is not cleared and grows across runs.
    TFirmwareUpdateOutcome Update(TmcHIDProduct* p, const std::string& file)
    {
        Sent.clear();
        Stages.clear();
        Progress.clear();
        return Updater->DownloadFirmware(p, file);
    }

    // Command bytes in the order they were sent, for exact comparisons of the whole sequence.
    std::vector<uint8_t> Commands() const
    {
        std::vector<uint8_t> c;
        for (auto& s : Sent)
            c.push_back(s.Command);
        return c;
    }
    size_t Count(uint8_t cmd) const
    {
        size_t n = 0;
        for (auto& s : Sent)
            n += s.Command == cmd;
        return n;
    }

    // Opens the container and applies PrepareFirmware to its stream, giving the bytes FlashHolds
    // expects in the application area. A container that fails to open is a test failure that shows
    // the firmware's last error.
    static std::vector<uint8_t> Prepared(const std::string& file)
    {
        TmcFirmware fw;
        EXPECT_TRUE(fw.OpenFirmwareFile(file)) << fw.LastError();
        std::vector<uint8_t> stream;
        fw.GetFirmwareStream(stream);
        TmcFirmware::PrepareFirmware(B, stream);
        return stream;
    }
    // The application area reads as the prepared image.
    bool FlashHolds(const std::vector<uint8_t>& prepared)
    {
        const std::vector<uint8_t>& flash = Rig.Device(Id).Flash();
        // Compares only the prepared length from B.FWStart on; flash after the image is not
        // checked.
        return std::equal(prepared.begin(), prepared.end(), flash.begin() + B.FWStart);
    }
    tvx::devsim::TTime RigNow()
    {
        // Turns the rig's fake clock, counted in milliseconds, into the device's time type. This
        // is for handing a report to the emulated device directly.
        return tvx::devsim::TTime(std::chrono::milliseconds(Rig.Clock().Elapsed()));
    }

    // UI keeps the dialog calls and messages the tests check, and UI.OnStep runs in each pass of a
    // wait.
    tvxtest::TRecordingUI UI;
    tvxtest::TSimRig Rig;
    std::unique_ptr<TmcHIDManager> Manager;
    TmcFirmware Fw;
    std::unique_ptr<TmcFirmwareUpdate> Updater;
    // The rig's handle for the plugged device, used with Rig.Device and Rig.Sets.
    int Id = 0;
    std::vector<TSent> Sent;
    std::vector<std::string> Stages;
    std::vector<int> Progress;
    std::vector<std::pair<uint16_t, std::string>> Cleaned;
    // Sees every command before the device does.
    std::function<void(uint8_t cmd, const uint8_t* report, size_t length)> OnCommand;
    std::function<void(TFirmwareUpdateStage)> OnStage;
    std::function<void(int)> OnProgressValue;
};

// --- complete updates ------------------------------------------------------------

class CompleteUpdate : public FirmwareUpdateTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CompleteUpdate, ShippedReleaseRunsAfterTheUpdate)
{
    const bool fromBootloader = GetParam();
    TmcHIDProduct* p = PlugDevice(fromBootloader);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->GetIsBootloader(), fromBootloader);
    // A device in bootloader mode has no firmware version to show.
    ASSERT_EQ(p->GetFirmwareVersionStr(), fromBootloader ? "(not available)" : "2.2.776");

    TFirmwareUpdateOutcome r = Update(p, fwtest::Shipped());
    ASSERT_EQ(r.Result, furOK) << r.Message;
    EXPECT_EQ(r.Message, "Firmware updated succesfully.");
    ASSERT_TRUE(r.Product);
    EXPECT_EQ(Manager->ProductCount(), 1);
    EXPECT_EQ(Manager->GetProduct(0), r.Product);
    EXPECT_FALSE(r.Product->GetIsBootloader());
    EXPECT_EQ(r.Product->GetFirmwareVersionStr(), "2.2.805");
    EXPECT_EQ(r.Product->GetProductID(), 0x7107);

    // Command 17 only for a device in application mode; the image of 43,226
    // bytes ends in the lower half, so the 192 pages there are all sent.
    std::vector<uint8_t> expected;
    if (!fromBootloader) expected.push_back(cmdEnterBootloader);
    expected.push_back(cmdBeginFirmwareWrite);
    expected.insert(expected.end(), 192, cmdWriteFirmwarePage);
    expected.push_back(cmdRestart);
    EXPECT_EQ(Commands(), expected);
    // 446 visited pages are 192 lower-half pages (0x4000 to 0xFF00) plus 254 upper-half pages
    // (0x10000 to 0x1FD00). The upper pages are visited but not sent, because the image does not
    // reach them.
    EXPECT_EQ(r.Pages.PagesVisited, 446);
    EXPECT_EQ(r.Pages.PagesSent, 192);
    EXPECT_TRUE(FlashHolds(Prepared(fwtest::Shipped())));

    EXPECT_EQ(Stages, AllStages);
    // One driver-cleaning request per run, with this vendor id and mask.
    EXPECT_EQ(Cleaned, (std::vector<std::pair<uint16_t, std::string>>{{0x2958, "PID_2222*"}}));
    ASSERT_FALSE(Progress.empty());
    EXPECT_EQ(Progress.front(), 0);
    EXPECT_EQ(Progress.back(), 100);
    // Progress never goes backwards.
    EXPECT_TRUE(std::is_sorted(Progress.begin(), Progress.end()));
    // Both wait dialogs open in either start mode.
    EXPECT_THAT(UI.Calls, Contains("open Waiting|Waiting for bootloader"));
    EXPECT_THAT(UI.Calls, Contains("open Waiting|Waiting for restart"));
    EXPECT_TRUE(UI.Messages().empty());
    // After the run the container is closed, no update is running and the stage is back to idle.
    EXPECT_FALSE(Fw.IsOpen());
    EXPECT_FALSE(Updater->Running());
    EXPECT_EQ(Updater->Stage(), fusIdle);
}

INSTANTIATE_TEST_SUITE_P(StartMode, CompleteUpdate, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FromBootloader" : "FromApplication"; });

TEST_F(FirmwareUpdateTest, LargestImageFillsEveryPageBelowTheTop)
{
    TmcHIDProduct* p = PlugDevice();
    TFirmwareUpdateOutcome r = Update(p, fwtest::TestContainer("TestLargest"));
    ASSERT_EQ(r.Result, furOK) << r.Message;
    EXPECT_EQ(r.Product->GetFirmwareVersionStr(), "3.1.900");
    // The largest image reaches the top bound, so every one of the 446 visited pages is sent.
    EXPECT_EQ(Count(cmdWriteFirmwarePage), 446u);
    // Worked example: page k (counted from 0) sits at index 2 + k, and page 445 is at 0x4000 + 445
    // × 0x100 = 0x1FD00.
    EXPECT_EQ(Sent[2 + 445].Address, 0x1FD00u); // after 17 and 12: the last page below the top
    EXPECT_TRUE(FlashHolds(Prepared(fwtest::TestContainer("TestLargest"))));
}

TEST_F(FirmwareUpdateTest, PagesInTheUpperHalfHoldingOnlyErasedBytesAreSkipped)
{
    // This test calls WriteFirmwareToDev directly on a device already in its bootloader. The erase
    // is sent by hand first, then Sent is cleared so that only the page writes remain in it.
    TmcHIDProduct* bl = PlugDevice(true);
    ASSERT_TRUE(bl);
    // 100,000 bytes reach page 0x1C600. Page 0x5000 (lower half) and pages
    // 0x12000 and 0x12100 (upper half) hold only 0xFF.
    std::vector<uint8_t> stream = tvx::MakePlaceholderImage({0x2958, 0x7107, 4, 0, 1}, 100000);
    // Stream offset 0x1000 is address 0x5000 and offset 0xE000 is 0x12000. 0x100 bytes fill one
    // page; 0x200 bytes fill two.
    std::fill(stream.begin() + 0x1000, stream.begin() + 0x1100, 0xFF);
    std::fill(stream.begin() + 0xE000, stream.begin() + 0xE200, 0xFF);
    TmcFirmware::PrepareFirmware(B, stream);
    TParamRec erase;
    erase.SetCommand(cmdBeginFirmwareWrite);
    bl->FeatureDevice()->DeviceSendFeature(erase, true);
    Sent.clear();

    std::vector<int> progress;
    // The hook is set on Fw itself, because this path does not go through the updater's
    // OnProgress.
    Fw.SetOnWriteFirmwareStatus([&](TmcFirmware*, int v) { progress.push_back(v); });
    TFirmwareWriteStats stats;
    EXPECT_TRUE(Fw.WriteFirmwareToDev(bl, B, stream, {}, &stats));

    std::vector<uint32_t> expected;
    for (uint32_t a = 0x4000; a <= 0xFF00; a += 0x100)
        expected.push_back(a);
    // Worked count: 0x10000 to 0x1C600 is 199 pages, less the two erased ones gives 197. With 192
    // lower pages, 389 of 446 visited pages are sent. Page 0x5000 is sent although it is erased,
    // because it is in the lower half.
    for (uint32_t a = 0x10000; a <= 0x1C600; a += 0x100)
        if (a != 0x12000 && a != 0x12100) expected.push_back(a);
    std::vector<uint32_t> sent;
    for (auto& s : Sent)
        sent.push_back(s.Address);
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(stats.PagesVisited, 446);
    EXPECT_EQ(stats.PagesSent, int(expected.size()));
    EXPECT_TRUE(FlashHolds(stream));

    // Progress after every visited page, rounded: page 3 is 0.67 % and shows 1.
    ASSERT_EQ(progress.size(), 446u);
    EXPECT_EQ(progress[2], 0);
    EXPECT_EQ(progress[3], 1);
    // The write alone ends at 99, while a complete update's last value is 100.
    EXPECT_EQ(progress.back(), 99);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

// --- images refused before the device is touched --------------------------------------

class RefusedImage : public FirmwareUpdateTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedImage, NothingIsSent)
{
    TmcHIDProduct* p = PlugDevice();
    // Counts are reset so that Rig.Sets shows only reports sent during the update. Zero means not
    // even the enter-bootloader command went out.
    Rig.ResetCounts();
    TFirmwareUpdateOutcome r = Update(p, fwtest::TestContainer(GetParam()));
    EXPECT_EQ(r.Result, furError);
    EXPECT_EQ(r.Message, "Firmware image is too large for this device.");
    EXPECT_EQ(r.Product, p);
    EXPECT_EQ(Rig.Sets(Id), 0u);
    EXPECT_TRUE(Cleaned.empty());
    EXPECT_FALSE(Rig.Device(Id).InBootloader());
    EXPECT_FALSE(Fw.IsOpen());
}

// 114,687 bytes leave no room for the check byte; 114,175 bytes would put it
// into the top pages, which are never programmed.
INSTANTIATE_TEST_SUITE_P(Sizes, RefusedImage, ::testing::Values("TestOversized", "TestTopCut"));

TEST_F(FirmwareUpdateTest, NothingToDoWithoutADeviceOrAContainer)
{
    TmcHIDProduct* p = PlugDevice();
    Rig.ResetCounts();
    // A null product and a missing container both return furNotStarted before any stage or report.
    EXPECT_EQ(Update(nullptr, fwtest::Shipped()).Result, furNotStarted);
    TFirmwareUpdateOutcome r = Update(p, fwtest::TestContainer("no_such_container"));
    EXPECT_EQ(r.Result, furNotStarted);
    EXPECT_FALSE(r.Message.empty());
    EXPECT_TRUE(Stages.empty());
    EXPECT_EQ(Rig.Sets(Id), 0u);
}

// --- failures ---------------------------------------------------------------------

struct TFailCase {
    const char* Name;
    uint8_t Command;
    // Counted from 1 across page writes. It is 0 for the other commands.
    int Page; // for command 13: the page that fails
    const char* Message;
};

class FailedCommand : public FirmwareUpdateTest, public ::testing::WithParamInterface<TFailCase> {};

TEST_P(FailedCommand, LeavesTheBootloaderForASecondRunToComplete)
{
    const TFailCase& c = GetParam();
    TmcHIDProduct* p = PlugDevice();
    int pages = 0;
    // Marks the emulated device faulted while it handles the chosen command, with a status count
    // of one, so that command's reply fails.
    OnCommand = [&](uint8_t cmd, const uint8_t*, size_t) {
        if (cmd == cmdWriteFirmwarePage) ++pages;
        // The counter rises before the comparison, so Page 100 faults the 100th page write, at
        // 0x4000 + 99 × 0x100 = 0xA300, the address in the expected message.
        if (cmd == c.Command && (cmd != cmdWriteFirmwarePage || pages == c.Page)) {
            Rig.Device(Id).Faults().Status = stFault;
            Rig.Device(Id).Faults().StatusCount = 1;
        }
    };
    TFirmwareUpdateOutcome r = Update(p, fwtest::Shipped());
    EXPECT_EQ(r.Result, furError);
    EXPECT_EQ(r.Message, c.Message);
    ASSERT_TRUE(r.Product);
    // Each failing command comes after the device entered its bootloader, and the failure leaves
    // it there.
    EXPECT_TRUE(r.Product->GetIsBootloader());
    EXPECT_TRUE(Rig.Device(Id).InBootloader());
    // The update stopped where it stood.
    EXPECT_EQ(Sent.back().Command, c.Command);
    if (c.Command == cmdWriteFirmwarePage) {
        EXPECT_EQ(Count(cmdWriteFirmwarePage), size_t(c.Page));
    }
    EXPECT_FALSE(Fw.IsOpen());

    OnCommand = nullptr;
    // The second run starts from the bootloader product that was returned, so it sends no
    // enter-bootloader command and erases and writes the image again.
    TFirmwareUpdateOutcome again = Update(r.Product, fwtest::Shipped());
    ASSERT_EQ(again.Result, furOK) << again.Message;
    EXPECT_EQ(Count(cmdEnterBootloader), 0u);
    EXPECT_EQ(again.Product->GetFirmwareVersionStr(), "2.2.805");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FailedCommand,
    ::testing::Values(
        TFailCase{"Erase", cmdBeginFirmwareWrite, 0,
                  "Erasing the device's firmware failed: Error while sending feature report. (Fault Error)"},
        TFailCase{
            "Page", cmdWriteFirmwarePage, 100,
            "Writing the firmware page at 0xA300 failed: Error while sending feature report. (Fault Error)"},
        TFailCase{"Restart", cmdRestart, 0,
                  "Restarting the device failed: Error while sending feature report. (Fault Error)"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FirmwareUpdateTest, BootloaderThatNeverAppearsCancels)
{
    TmcHIDProduct* p = PlugDevice();
    // The device leaves for its bootloader and never comes back. The update cancels after sending
    // only the first command, with one message and one stage.
    Rig.Device(Id).Faults().NoReenum = true;
    TFirmwareUpdateOutcome r = Update(p, fwtest::Shipped());
    EXPECT_EQ(r.Result, furCancel);
    EXPECT_EQ(UI.Messages(), std::vector<std::string>{"Could not restart device."});
    EXPECT_EQ(Commands(), std::vector<uint8_t>{cmdEnterBootloader});
    EXPECT_EQ(Stages, std::vector<std::string>{"Preparing to update..."});
    EXPECT_EQ(r.Product, nullptr); // the device left: its product is gone
    EXPECT_EQ(Manager->ProductCount(), 0);
    EXPECT_FALSE(Fw.IsOpen());
}

TEST_F(FirmwareUpdateTest, DeviceThatDoesNotComeBackAfterTheRestart)
{
    TmcHIDProduct* p = PlugDevice();
    OnCommand = [&](uint8_t cmd, const uint8_t*, size_t) {
        // The fault starts only at the restart, so the image is fully written (FlashHolds) but the
        // device does not come back. The result is furNotRestarted, not an error.
        if (cmd == cmdRestart) Rig.Device(Id).Faults().NoReenum = true;
    };
    TFirmwareUpdateOutcome r = Update(p, fwtest::Shipped());
    EXPECT_EQ(r.Result, furNotRestarted);
    EXPECT_EQ(r.Message, "The device did not come back after the update.");
    EXPECT_EQ(UI.Messages(), std::vector<std::string>{"Could not restart device."});
    EXPECT_EQ(Stages, AllStages);
    EXPECT_EQ(r.Product, nullptr);
    EXPECT_TRUE(FlashHolds(Prepared(fwtest::Shipped())));
    EXPECT_FALSE(Fw.IsOpen());
}

// A device may drop off the bus before it answers the command that
// restarts it; having left, it did what it was told.
class DropsOffBeforeAnswering : public FirmwareUpdateTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(DropsOffBeforeAnswering, IsNoError)
{
    TmcHIDProduct* p = PlugDevice();
    OnCommand = [&](uint8_t cmd, const uint8_t* report, size_t length) {
        if (cmd != GetParam()) return;
        tvx::devsim::TDevsimDevice& d = Rig.Device(Id);
        if (cmd == cmdEnterBootloader) {
            // The device acts on the report, but the host never hears it was taken.
            d.SetFeature(report, length, RigNow());
            d.Faults().SetFail = 1;
        } else {
            // For the restart, the reply read fails instead.
            d.Faults().GetFail = 1;
        }
        // Both failures carry ENODEV, the code for a device that is gone. The update must treat
        // that as the command having been taken.
        d.Faults().FailErrno = ENODEV;
    };
    TFirmwareUpdateOutcome r = Update(p, fwtest::Shipped());
    ASSERT_EQ(r.Result, furOK) << r.Message;
    EXPECT_EQ(r.Product->GetFirmwareVersionStr(), "2.2.805");
    EXPECT_TRUE(UI.Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, DropsOffBeforeAnswering, ::testing::Values(cmdEnterBootloader, cmdRestart),
                         [](const auto& info) {
                             return info.param == cmdRestart ? "Restart" : "EnterBootloader";
                         });

// A handler that lets the program process its events may let the manager
// free the product of a device that was pulled out meanwhile.
class UnpluggedWhileHandlersRun : public FirmwareUpdateTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnpluggedWhileHandlersRun, EndsWithAnErrorAndTouchesNoFreedProduct)
{
    const bool whileWriting = GetParam();
    TmcHIDProduct* p = PlugDevice();
    // Unplugs and at once lets the manager process events, which frees the product inside the
    // callback.
    auto pull = [&] {
        Rig.Unplug(Id);
        Manager->ProcessEvents();
    };
    OnStage = [&](TFirmwareUpdateStage s) {
        if (!whileWriting && s == fusPreparing) pull();
    };
    OnProgressValue = [&](int) {
        // The ProductCount check stops later progress calls from pulling a second time.
        if (whileWriting && Count(cmdWriteFirmwarePage) == 50 && Manager->ProductCount() == 1) pull();
    };
    TFirmwareUpdateOutcome r = Update(p, fwtest::Shipped());
    EXPECT_EQ(r.Result, furError);
    // Worked address: 50 pages from 0x4000 end at 0x7100, so the next page is 0x4000 + 50 × 0x100
    // = 0x7200.
    EXPECT_EQ(r.Message, whileWriting ? "Firmware write: the device went away before the page at 0x7200"
                                      : "The device went away before the update started.");
    EXPECT_EQ(r.Product, nullptr);
    EXPECT_EQ(Manager->ProductCount(), 0);
    EXPECT_EQ(Count(cmdWriteFirmwarePage), whileWriting ? 50u : 0u);
    EXPECT_FALSE(Fw.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Stage, UnpluggedWhileHandlersRun, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Writing" : "Preparing"; });

// --- abort --------------------------------------------------------------------------

enum class TAbortAt { Preparing, BootloaderArrived, Writing, Validating, Restarting };

struct TAbortCase {
    const char* Name;
    TAbortAt At;
    TFirmwareUpdateResult Result;
    const char* Message;
};

class AbortInStage : public FirmwareUpdateTest, public ::testing::WithParamInterface<TAbortCase> {};

TEST_P(AbortInStage, StopsAtTheNextSafePoint)
{
    const TAbortCase& c = GetParam();
    TmcHIDProduct* p = PlugDevice();
    int pages = 0;
    // Three hooks cover the abort points: a stage callback, a wait pass that sees a bootloader
    // product, and the 50th page write.
    OnStage = [&](TFirmwareUpdateStage s) {
        if ((c.At == TAbortAt::Preparing && s == fusPreparing) ||
            (c.At == TAbortAt::Validating && s == fusValidating) ||
            (c.At == TAbortAt::Restarting && s == fusRestarting))
            Updater->RequestAbort();
    };
    // In the pass of the wait that sees the bootloader come.
    UI.OnStep = [&] {
        for (int i = 0; i < Manager->ProductCount(); ++i)
            if (c.At == TAbortAt::BootloaderArrived && Manager->GetProduct(i)->GetIsBootloader())
                Updater->RequestAbort();
    };
    OnCommand = [&](uint8_t cmd, const uint8_t*, size_t) {
        if (cmd == cmdWriteFirmwarePage && ++pages == 50 && c.At == TAbortAt::Writing)
            Updater->RequestAbort();
    };
    TFirmwareUpdateOutcome r = Update(p, fwtest::Shipped());
    EXPECT_EQ(r.Result, c.Result) << r.Message;
    EXPECT_EQ(r.Message, c.Message);
    // The request must be cleared when the run ends, or it would abort the next run at once.
    EXPECT_FALSE(Updater->AbortRequested()) << "the request outlived the run";
    EXPECT_FALSE(Fw.IsOpen());
    OnStage = nullptr;
    UI.OnStep = nullptr;
    OnCommand = nullptr;

    // Aborts during validating or restarting come after the image is written. They are not
    // honoured, the result is OK, and no second run is needed.
    switch (c.At) {
    case TAbortAt::Preparing:
        EXPECT_TRUE(Sent.empty());
        EXPECT_EQ(r.Product, p);
        EXPECT_FALSE(Rig.Device(Id).InBootloader());
        break;
    case TAbortAt::BootloaderArrived:
        EXPECT_EQ(Commands(), std::vector<uint8_t>{cmdEnterBootloader});
        EXPECT_TRUE(r.Product->GetIsBootloader());
        // No erase was sent, so the old application still reads as valid.
        EXPECT_TRUE(Rig.Device(Id).ApplicationValid()) << "the old firmware was touched";
        break;
    case TAbortAt::Writing:
        // The abort is requested during the 50th page's command; that page completes and no
        // further page is sent.
        EXPECT_EQ(Count(cmdWriteFirmwarePage), 50u); // the page being written, then no more
        EXPECT_EQ(r.Pages.PagesSent, 50);
        EXPECT_EQ(Sent.back().Command, cmdWriteFirmwarePage);
        EXPECT_TRUE(r.Product->GetIsBootloader());
        EXPECT_TRUE(Rig.Device(Id).InBootloader());
        break;
    case TAbortAt::Validating:
    case TAbortAt::Restarting:
        EXPECT_EQ(r.Product->GetFirmwareVersionStr(), "2.2.805");
        return;
    }
    // A later run completes the update.
    TFirmwareUpdateOutcome again = Update(r.Product, fwtest::Shipped());
    ASSERT_EQ(again.Result, furOK) << again.Message;
    EXPECT_EQ(again.Product->GetFirmwareVersionStr(), "2.2.805");
}

INSTANTIATE_TEST_SUITE_P(
    Stages, AbortInStage,
    ::testing::Values(
        TAbortCase{"Preparing", TAbortAt::Preparing, furAborted,
                   "Firmware update aborted; the device was not changed."},
        TAbortCase{"BootloaderArrived", TAbortAt::BootloaderArrived, furAborted,
                   "Firmware update aborted before the firmware was erased. The device waits in "
                   "its bootloader; run the update again to finish it."},
        TAbortCase{"Writing", TAbortAt::Writing, furAborted,
                   "Firmware update aborted after 50 pages were written. The device waits in its "
                   "bootloader; run the update again to finish it."},
        TAbortCase{"Validating", TAbortAt::Validating, furOK, "Firmware updated succesfully."},
        TAbortCase{"Restarting", TAbortAt::Restarting, furOK, "Firmware updated succesfully."}),
    [](const auto& info) { return std::string(info.param.Name); });

// Mended: an abort during "Waiting for bootloader" let the wait run its 500
// passes (about eight minutes). Nothing is erased in that stage, so the wait
// ends within a pass and the device is left as it is; one that reaches its
// bootloader afterwards is updated by a later run.
TEST_F(FirmwareUpdateTest, AbortEndsTheWaitForTheBootloaderWithinAPass)
{
    TmcHIDProduct* p = PlugDevice();
    // The bootloader appears only 5000 ms of fake time after the device leaves.
    Rig.Device(Id).Faults().ReenumMs = 5000; // the bootloader comes late
    uint64_t abortedAt = 0;
    // Aborts in the first pass of the wait and records the fake time at which it did.
    UI.OnStep = [&] {
        Updater->RequestAbort();
        abortedAt = Rig.Clock().Elapsed();
    };
    TFirmwareUpdateOutcome r = Update(p, fwtest::Shipped());
    UI.OnStep = nullptr;
    EXPECT_EQ(r.Result, furAborted) << r.Message;
    EXPECT_EQ(r.Message,
              "Firmware update aborted while waiting for the bootloader; nothing was erased. If the "
              "device has started its bootloader, run the update again to finish it.");
    // Exactly one pass of the wait ran.
    EXPECT_EQ(UI.Steps(), 1);
    // No more than 50 ms of fake time may pass between the abort and the end of the run.
    EXPECT_LE(Rig.Clock().Elapsed() - abortedAt, 50u) << "the wait went on after the abort";
    EXPECT_TRUE(UI.Messages().empty()) << "no \"Could not restart device.\" for an abort";
    EXPECT_EQ(Commands(), std::vector<uint8_t>{cmdEnterBootloader});
    EXPECT_FALSE(Updater->AbortRequested());
    EXPECT_FALSE(Fw.IsOpen());

    // The device goes on into its bootloader, untouched; a later run finishes.
    Rig.Clock().Advance(6000);
    Manager->RefreshDevices();
    ASSERT_EQ(Manager->ProductCount(), 1);
    TmcHIDProduct* bl = Manager->GetProduct(0);
    ASSERT_TRUE(bl->GetIsBootloader());
    EXPECT_TRUE(Rig.Device(Id).ApplicationValid()) << "the old firmware was touched";
    TFirmwareUpdateOutcome again = Update(bl, fwtest::Shipped());
    ASSERT_EQ(again.Result, furOK) << again.Message;
    EXPECT_EQ(Count(cmdEnterBootloader), 0u);
    EXPECT_EQ(again.Product->GetFirmwareVersionStr(), "2.2.805");
}

TEST_F(FirmwareUpdateTest, SecondUpdateWhileOneRunsIsRefused)
{
    TmcHIDProduct* p = PlugDevice();
    TFirmwareUpdateOutcome inner;
    OnStage = [&](TFirmwareUpdateStage s) {
        // A call made again from within the writing-stage callback must be refused and leave the
        // outer run intact.
        if (s == fusWriting) inner = Updater->DownloadFirmware(p, fwtest::Shipped());
    };
    TFirmwareUpdateOutcome r = Update(p, fwtest::Shipped());
    EXPECT_EQ(inner.Result, furNotStarted);
    EXPECT_EQ(inner.Message, "A firmware update is already running.");
    ASSERT_EQ(r.Result, furOK) << r.Message;
    EXPECT_EQ(r.Product->GetFirmwareVersionStr(), "2.2.805");
}

// --- the driver-cleaning request --------------------------------------------------------

TEST_F(FirmwareUpdateTest, DriverCleaningRequestGoesToTheServiceAndFailuresAreIgnored)
{
    TmcHIDProduct* p = PlugDevice();
    // With no cleaner set, the updater's own client sends the request to DevsweepSocketPath, where
    // this test listens.
    Updater->DriverCleaner = nullptr; // the real client, on the test's socket
    const std::string path = DevsweepSocketPath();
    int srv = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    ASSERT_EQ(listen(srv, 1), 0);
    std::string received;
    // The service accepts one connection and reads until the client closes it, so join returns
    // only after the whole request has arrived.
    std::thread service([&] {
        int c = accept(srv, nullptr, nullptr);
        char buf[256];
        for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;)
            received.append(buf, size_t(n));
        close(c);
    });
    TFirmwareUpdateOutcome r = Update(p, fwtest::Shipped());
    // Join comes before close and unlink. The later runs then find no service listening.
    service.join();
    close(srv);
    unlink(path.c_str());
    ASSERT_EQ(r.Result, furOK) << r.Message;
    std::vector<uint8_t> expected = EncodeDevsweepRequest(0x2958, "PID_2222*");
    EXPECT_EQ(received, std::string(expected.begin(), expected.end()));
    EXPECT_EQ(DevsweepRequestText(0x2958, "PID_2222*"), "2958&PID_2222*");

    // No service, and a cleaner that fails: the update goes on all the same.
    for (bool throwing : {false, true}) {
        if (throwing)
            Updater->DriverCleaner = [](uint16_t, const std::string&) { throw std::runtime_error("no"); };
        TFirmwareUpdateOutcome again = Update(r.Product, fwtest::Shipped());
        ASSERT_EQ(again.Result, furOK) << again.Message;
        // Each run starts from the product the previous run returned.
        r = again;
    }
}

} // namespace
