// tarnvoxctl firmware as a user runs it: the devsim daemon in a process of
// its own, containers in the user's firmware folder, and the built
// tarnvoxctl showing, listing and programming them.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <unistd.h>

#include "CtlE2EFixture.h"

namespace fs = std::filesystem;

namespace {

using tvxtest::Has;
using tvxtest::TChildProcess;
using TResult = tvxtest::TCtlResult;

// Adds helpers that place firmware containers in the isolated user's firmware folder, where
// firmware list looks for them.
class CtlFirmwareE2E : public tvxtest::TCtlE2E {
protected:
    // The firmware folder of the isolated user.
    static fs::path FirmwareFolder()
    {
        // The folder is built from XDG_DATA_HOME, so it lies wherever the test environment points
        // that variable.
        return fs::path(std::getenv("XDG_DATA_HOME")) / "Orvane Zorazo" / "Tarnvox" / "Firmware";
    }
    // Creates any missing parent folders and overwrites an earlier copy. The installed path is
    // returned so that expected output can contain it.
    static fs::path Install(const std::string& from, const fs::path& relative)
    {
        fs::path to = FirmwareFolder() / relative;
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return to;
    }
};

TEST_F(CtlFirmwareE2E, InfoListAndUpdate)
{
    // firmware info reads only the container file, so it runs before any device is plugged.
    TResult info = Ctl({"firmware", "info", SHIPPED_CONTAINER});
    ASSERT_EQ(0, info.Status) << info.Err;
    EXPECT_EQ("File          " SHIPPED_CONTAINER "\n"
              "Version       2.2.805\n"
              "Vendor ID     2958\n"
              "Product ID    7107\n"
              "Bootloader ID 7002\n"
              "Release date  27 Apr, 2011\n"
              "Image         43226 bytes\n"
              "Revision history:\n"
              "  2.2.805  Fixed issue with FilteredAudio\n"
              "  2.2.786  Fix issue with Sorrel body Red LED setting\n"
              "  2.2.776  Added Support for USB suspend\n"
              "  2.1.748  Fixed issue with Mac communication\n"
              "  2.1.744  Fix problem with Keyboard repeat keys\n"
              "  2.0.735  Add support for Rev7.86x hardware\n"
              "  2.0.730  New Self Diagnostic + Storage + CVK Support\n"
              "  2.0.709  Add advanced DSP algorithm for Dragon 10 & MS SAPI 5\n"
              "  1.1.589  Fix Voice Commands, Add Dragon Mic Control, Fix KB error\n"
              "  1.1.584  Improved filters\n"
              "  1.1.576  Windows 7 Compatibility + Internal Memory Issues + Profiles\n"
              "  1.1.531  Added Serial Number Support and Misc Data Area\n"
              "  1.1.472  Original Release\n",
              info.Out);

    int s = Client->Plug("7107", {"--serial", "S1"});
    Client->Plug("tabor", {"--serial", "T1"});
    const fs::path shipped = Install(SHIPPED_CONTAINER, "2011/CorvelFWF.cfw");
    // A container for another product is installed as well; the listing for the 7107 must leave it
    // out.
    Install(std::string(TEST_CONTAINER_DIR) + "/TestOtherProduct.cfw", "Other.cfw");
    TResult list = Ctl({"firmware", "list", "S1"});
    ASSERT_EQ(0, list.Status) << list.Err;
    // The user's copy, then the container shipped with the program.
    EXPECT_EQ("Version  Date          File Name\n"
              "2.2.805  27 Apr, 2011  " +
                  shipped.string() + "\n" + "2.2.805  27 Apr, 2011  " +
                  fs::path(SHIPPED_CONTAINER).lexically_normal().string() + "\n",
              list.Out);
    // A model with no matching container gets status 0 and empty output, with the folders searched
    // named on stderr.
    TResult none = Ctl({"firmware", "list", "T1"});
    EXPECT_EQ(0, none.Status);
    EXPECT_TRUE(none.Out.empty());
    EXPECT_TRUE(Has(none.Err, "tarnvoxctl: no firmware for T1 (Tabor 7203) (product ID 7203) below "))
        << none.Err;

    // Progress steps go to stdout and the waits to stderr. Afterwards the simulated device must
    // run application 2.2.805.
    TResult update = Ctl({"firmware", "update", "S1", shipped.string()});
    ASSERT_EQ(0, update.Status) << update.Err;
    EXPECT_TRUE(Has(update.Out, "Preparing to update...\nWriting firmware to device...\n"
                                "Validating firmware download...\nRestarting 7D Eveviv...\n"
                                "Firmware updated succesfully.\n"))
        << update.Out;
    EXPECT_TRUE(Has(update.Err, "Waiting: Waiting for bootloader")) << update.Err;
    EXPECT_TRUE(Has(update.Err, "Waiting: Waiting for restart")) << update.Err;
    EXPECT_TRUE(Has(Client->State(s), "mode: application 2.2.805")) << Client->State(s);
}

TEST_F(CtlFirmwareE2E, CtrlCLeavesTheBootloaderAndTheNextRunFinishes)
{
    // The busy fault slows each reply, so the update is still writing pages when the signal
    // arrives.
    int s = Client->Plug("7107", {"--serial", "S1"});
    // Slow replies make the page writing long enough to interrupt.
    Client->Fault(s, {"busy", "5"});
    TChildProcess run({Bin("tarnvoxctl"), "firmware", "update", SHIPPED_CONTAINER},
                      TChildProcess::TStderr::Separate);
    std::string line;
    // Reads lines until the writing step appears or the output ends with an empty line; the
    // assertion after the loop tells these two cases apart.
    do
        line = run.Line();
    while (!line.empty() && line != "Writing firmware to device...");
    ASSERT_EQ(line, "Writing firmware to device...");
    run.Signal(SIGINT);
    const std::string rest = run.Rest();
    const std::string err = run.RestErr();
    // Status 130 is the usual 128 plus SIGINT's 2. The device is left in bootloader mode, and the
    // message tells the user to run the update again.
    EXPECT_EQ(130, run.Wait()) << rest << err;
    EXPECT_TRUE(Has(err, "Abort requested")) << err;
    EXPECT_TRUE(Has(err, "The device waits in its bootloader; run the update again to finish it.")) << err;
    EXPECT_TRUE(Has(Client->State(s), "mode: bootloader")) << Client->State(s);

    // With the fault cleared, a second plain update finds the device in its bootloader and
    // completes to 2.2.805.
    Client->Fault(s, {"clear"});
    TResult again = Ctl({"firmware", "update", SHIPPED_CONTAINER});
    ASSERT_EQ(0, again.Status) << again.Err;
    EXPECT_TRUE(Has(Client->State(s), "mode: application 2.2.805")) << Client->State(s);
}

// Mended: during "Waiting for bootloader" the first Ctrl+C printed "Abort
// requested" and the wait went on for its 500 passes (about eight minutes).
TEST_F(CtlFirmwareE2E, CtrlCEndsTheWaitForTheBootloader)
{
    int s = Client->Plug("7107", {"--serial", "S1"});
    // Re-enumeration is disabled, so the update stays in its wait for the bootloader.
    Client->Fault(s, {"reenum", "none"}); // the bootloader never shows up
    TChildProcess run({Bin("tarnvoxctl"), "firmware", "update", SHIPPED_CONTAINER},
                      TChildProcess::TStderr::Separate);
    std::string line;
    do
        line = run.Line();
    while (!line.empty() && line != "Preparing to update...");
    ASSERT_EQ(line, "Preparing to update...");
    // Interrupt once the device has left for its bootloader.
    for (int i = 0; i < 400 && !Has(Client->List(), "\taway"); ++i)
        usleep(25000);
    ASSERT_TRUE(Has(Client->List(), "\taway")) << Client->List();
    run.Signal(SIGINT);
    const auto start = std::chrono::steady_clock::now();
    // Drains output until a read returns empty. If 30 s have passed since the signal, the process
    // is killed and the test fails instead of hanging.
    while (!run.Line(30000).empty()) {
    }
    if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(30)) {
        run.Signal(SIGKILL);
        FAIL() << "still waiting for the bootloader 30 s after Ctrl+C";
    }
    const std::string err = run.RestErr();
    EXPECT_EQ(130, run.Wait()) << err;
    EXPECT_TRUE(Has(err, "Abort requested")) << err;
    EXPECT_TRUE(Has(err, "tarnvoxctl: Firmware update aborted while waiting for the bootloader; nothing was "
                         "erased."))
        << err;
    // An abort during the wait must not go on to try a restart.
    EXPECT_FALSE(Has(err, "Could not restart device.")) << err;
}

} // namespace
