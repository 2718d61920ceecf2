// tarnvoxctl firmware on the in-process emulator: the update's output, a
// container for another device, and Ctrl+C stopping the update between
// pages with a second run finishing it.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "common/TestEnv.h"
#include "ctl/CtlDevices.h"
#include "ctl/CtlDispatcher.h"
#include "device/DeviceTestKit.h"

using namespace tvx::ctl;

namespace {

struct TRun {
    int Status;
    std::string Out, Err;
};

class CtlFirmware : public ::testing::Test {
protected:
    CtlFirmware()
    {
        // The factory lambda captures this, so every manager that CtlMain builds talks to this
        // fixture's rig; the destructor resets the factory to nullptr so that no later call can
        // reach a rig that has already been destroyed.
        SetCtlManagerFactory([this] { return std::make_unique<TmcHIDManager>(Rig.Backend()); });
        tvx::devsim::TPlugOptions o;
        o.Serial = "S1";
        // Id is the rig's handle for the plugged device, and later assertions use it to ask the
        // emulator whether the device sits in its bootloader.
        Id = Rig.Plug("7107", o);
    }
    ~CtlFirmware() override { SetCtlManagerFactory(nullptr); }

    // CtlMain runs in this process with string streams in place of the console, so each test
    // compares whole outputs as strings; "tarnvoxctl" is the prefix of the error lines checked
    // below.
    TRun Run(std::vector<std::string> args)
    {
        std::ostringstream out, err;
        TCtlContext ctx{out, err, "tarnvoxctl"};
        int rc = CtlMain(ctx, args);
        return {rc, out.str(), err.str()};
    }

    tvxtest::TRecordingUI UI;
    tvxtest::TSimRig Rig;
    int Id = 0;
};

bool Has(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

TEST_F(CtlFirmware, UpdateShowsStagesProgressAndTheNewVersion)
{
    TRun r = Run({"firmware", "update", "S1", SHIPPED_CONTAINER});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out,
              "Updating S1 (Sorrel 65 7107) from firmware 2.2.776 to 2.2.805 (" SHIPPED_CONTAINER ").\n"
              "Preparing to update...\n"
              "Writing firmware to device...\n"
              "Validating firmware download...\n"
              "Restarting 7D Eveviv...\n"
              "Firmware updated succesfully.\n"
              "Device S1 (Sorrel 65 7107) runs firmware 2.2.805 (192 of 446 pages sent).\n");
    // Not a terminal: one bar line per tenth.
    EXPECT_TRUE(Has(r.Err, "[........................................]   0%\n")) << r.Err;
    // The bar is 40 characters wide: at 50% it shows 20 '#' then 20 '.', and the percentage is
    // right-aligned in three columns.
    EXPECT_TRUE(Has(r.Err, "[####################....................]  50%\n")) << r.Err;
    EXPECT_TRUE(Has(r.Err, "[########################################] 100%\n")) << r.Err;
}

TEST_F(CtlFirmware, ContainerForAnotherProductNeedsForce)
{
    const std::string other = std::string(TEST_CONTAINER_DIR) + "/TestOtherProduct.cfw";
    // No serial is given, yet the error names S1: the only plugged device is the one chosen.
    TRun r = Run({"firmware", "update", other});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "tarnvoxctl: firmware 1.0.12 is for 2958:7201, not for device S1 (Sorrel 65 7107) "
                     "(2958:7107); use --force to program it anyway\n");
    EXPECT_TRUE(r.Out.empty());
    // The refusal comes before anything is sent that would put the device into its bootloader.
    EXPECT_FALSE(Rig.Device(Id).InBootloader());

    TRun forced = Run({"firmware", "update", "--force", other});
    EXPECT_EQ(forced.Status, 0) << forced.Err;
    EXPECT_TRUE(Has(forced.Out, "runs firmware 1.0.12")) << forced.Out;

    TRun missing = Run({"firmware", "update", "/no/such/file.cfw"});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_EQ(missing.Err, "tarnvoxctl: Invalid file name or file does not exist. (/no/such/file.cfw)\n");
}

TEST_F(CtlFirmware, CtrlCStopsBetweenPagesAndASecondRunFinishes)
{
    int pages = 0;
    // The hook sees each feature report the tool sends, with the command in byte 1; raising SIGINT
    // during the 30th page write acts like Ctrl+C in the middle of the transfer.
    Rig.OnSetFeature = [&](int, const uint8_t* report, size_t) {
        if (report[1] == cmdWriteFirmwarePage && ++pages == 30) raise(SIGINT);
    };
    TRun r = Run({"firmware", "update", SHIPPED_CONTAINER});
    // 130 is 128 plus SIGINT's number 2, the status a shell reports for a program stopped by
    // Ctrl+C.
    EXPECT_EQ(r.Status, 130);
    EXPECT_TRUE(Has(r.Err,
                    "tarnvoxctl: Firmware update aborted after 30 pages were written. The device waits in "
                    "its bootloader; run the update again to finish it.\n"))
        << r.Err;
    // Exactly 30 pages: the tool notices the interrupt after the page in flight and sends no 31st.
    EXPECT_EQ(pages, 30);
    EXPECT_TRUE(Rig.Device(Id).InBootloader());
    EXPECT_FALSE(Has(r.Out, "Validating")) << r.Out;

    // Ctrl+C belongs to the program again once the update is over.
    struct sigaction now {};
    // With a null new action, sigaction only reads the current handler.
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);

    Rig.OnSetFeature = nullptr;
    // The device now reports its bootloader identity with no firmware version, and the update
    // still proceeds from there.
    TRun again = Run({"firmware", "update", "S1", SHIPPED_CONTAINER});
    ASSERT_EQ(again.Status, 0) << again.Err;
    EXPECT_TRUE(Has(again.Out, "Updating S1 (Corvel 7G Bootloader) from firmware (not available) to 2.2.805"))
        << again.Out;
    EXPECT_TRUE(Has(again.Out, "runs firmware 2.2.805")) << again.Out;
}

} // namespace
