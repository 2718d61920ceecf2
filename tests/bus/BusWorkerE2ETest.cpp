// tarnvox-bus beside the worker: both open the same device, both get its
// reports, and the service coming and going leaves the worker serving its
// recognizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "BusTestSupport.h"
#include "common/TestEnv.h"
#include "devsim/DevsimClient.h"
#include "recognizer/SimRecognizerSupport.h"
#include "worker/CommandFile.h"
#include "worker/WorkerE2ESupport.h"

namespace fs = std::filesystem;
using namespace bustest;
using tvxtest::TChildProcess;

namespace {

std::string Tool(const char* Name)
{
    // Resolves a program built with the suite in the test binary directory.
    return (tvxtest::BinDir() / Name).string();
}

class BusWorkerE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The private bus is set up first, so that the emulator, the worker and the service
        // started after it all inherit its session bus address.
        Bus = std::make_unique<TPrivateBus>(Dir.path());
        ASSERT_TRUE(Bus->Started());
        Socket = (Dir / "devsim.sock").string();
        // The emulator socket is exported in the environment so that the worker and the service
        // started later reach the same emulator.
        setenv("TARNVOX_DEVSIM", Socket.c_str(), 1);
        // A Tabor (serial E2E1) whose buttons send command reports: 1 voice command 7, 2 mic sleep.
        workertest::PrepareDevsimState(Tool("devsim"), Socket, Dir / "devsim.state",
                                       workertest::ActionTable());
        Devsim = std::make_unique<TChildProcess>(std::vector<std::string>{
            Tool("devsim"), "--socket", Socket, "serve", "--state", (Dir / "devsim.state").string()});
        ASSERT_TRUE(tvx::devsim::WaitForDevsim(Socket, 20000));

        fs::create_directories(Dir / "bin");
        fs::copy_file(Tool("TarnvoxDI"), Dir / "bin" / "TarnvoxDI");
        simtest::SetSetting(simrec::kJournal, Journal.string());
        // Registers the recognizer library that the worker loads; the library writes its calls to
        // the Journal file set just above.
        ASSERT_EQ(workertest::RunTool({Tool("tarnvox-regsvr"), simtest::LibraryPath().string()}), 0);
        // Button reports carry command numbers, and the worker looks these up here: 7 maps to
        // "Next Field" and 12 to "Dictation Mode".
        workertest::WriteCommands({{7, "Next Field"}, {12, "Dictation Mode"}});
    }
    void TearDown() override
    {
        // The worker is stopped before the emulator it reads from. The bus and the temp dir go
        // later, in member destruction order.
        Worker.reset();
        Devsim.reset();
        unsetenv("TARNVOX_DEVSIM");
    }

    const std::string& DevsimSocket() const { return Socket; }
    void Press(int Button) { tvx::devsim::TDevsimClient(Socket).Press(1, Button); }
    bool Called(const std::string& Line) const
    {
        const auto calls = simtest::ReadLines(Journal);
        return std::count(calls.begin(), calls.end(), Line) > 0;
    }
    // The worker has the device open once a press of button 9 reaches its recognizer.
    bool WaitUntilRouting()
    {
        // Each try presses button 9 and waits up to 1.5 s for the command 12 mimic in the journal.
        // Presses made before the worker opened the device are lost, so the press repeats until
        // one gets through or 60 s pass.
        return workertest::WaitUntil(
            [&] {
                Press(9);
                return workertest::WaitUntil(
                    [&] { return Called("RecognitionMimic(\"dictation mode\", 12)"); },
                    std::chrono::milliseconds(1500));
            },
            std::chrono::seconds(60));
    }

    tvxtest::TempDir Dir;
    std::unique_ptr<TPrivateBus> Bus;
    std::string Socket;
    // Dir is declared before Journal, so it is built first and the path can be derived from it.
    fs::path Journal = Dir / "journal.txt";
    std::unique_ptr<TChildProcess> Devsim, Worker;
};

TEST_F(BusWorkerE2E, BothGetTheReportsAndTheWorkerOutlivesTheService)
{
    Worker = std::make_unique<TChildProcess>(std::vector<std::string>{(Dir / "bin" / "TarnvoxDI").string()});
    ASSERT_TRUE(WaitUntilRouting());

    auto service = std::make_unique<TChildProcess>(std::vector<std::string>{Tool("tarnvox-bus")});
    ASSERT_TRUE(WaitForService());
    // The monitor is built after the service owns its name, since its constructor waits for the
    // owner line and for the probe device.
    TMonitor monitor(DevsimSocket());
    Press(1);
    // One press of button 1 produces both the bus signal, with argument 7 on the device's path,
    // and the recognizer mimic of command 7 in the worker.
    EXPECT_EQ(monitor.WaitFor({"VoiceCommand"}), PathOf("E2E1") + ": " + Product + ".VoiceCommand (7,)");
    EXPECT_TRUE(workertest::WaitUntil([&] { return Called("RecognitionMimic(\"next field\", 7)"); }));

    // The service must exit with status 0 on SIGTERM. The press of button 2 afterwards still has
    // to reach the worker's recognizer as MicState(3).
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(), 0);
    Press(2);
    EXPECT_TRUE(workertest::WaitUntil([&] { return Called("MicState(3)"); }))
        << "the worker stopped routing when the service ended";
}

} // namespace
