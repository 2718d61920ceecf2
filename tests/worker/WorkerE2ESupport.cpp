/*
 * Helpers that the worker's end-to-end tests share: running a tool to its end, polling a condition
 * until a deadline, and building the emulator's state file. ActionTable encodes a fixed list of
 * button actions into a zero-filled table. PrepareDevsimState first runs the daemon once to plug
 * one device and save its state. It then swaps the state file's single table line for the hex of
 * that table. The daemon is ended and its exit status checked before the file is read, so the edit
 * starts from the state that the daemon saved.
 */
#include "worker/WorkerE2ESupport.h"

#include <signal.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "actions/umcActionConsts.h"
#include "common/ChildProcess.h"
#include "devsim/DevsimClient.h"

namespace fs = std::filesystem;

namespace workertest {

int RunTool(const std::vector<std::string>& Args)
{
    tvxtest::TChildProcess C(Args);
    return C.Wait();
}

// Done is checked before the deadline, so a condition that already holds returns true even with a
// zero deadline. Between checks the loop sleeps 10 ms, so one final check after the deadline is
// never made.
bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Deadline)
{
    auto End = std::chrono::steady_clock::now() + Deadline;
    for (;;) {
        if (Done()) return true;
        if (std::chrono::steady_clock::now() >= End) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

namespace {

// Each byte becomes two uppercase hex digits with no separator; B holds the two digits and the
// terminator.
std::string Hex(const std::vector<uint8_t>& Bytes)
{
    std::string S;
    char B[3];
    for (uint8_t V : Bytes) {
        std::snprintf(B, sizeof B, "%02X", V);
        S += B;
    }
    return S;
}

// A command action on one button: the command type goes in the word at offset 4 and its payload in
// the word at offset 6. The event is a press unless one is given.
TmcDeviceActionRec CommandAction(uint8_t Button, uint16_t CmdType, uint16_t Payload,
                                 TEventType Event = et_Press)
{
    TmcDeviceActionRec R;
    R.ObjectID = ot_Button;
    R.ObjectIx = Button;
    R.EventID = Event;
    R.ActionType = at_Command;
    R.SetWord(4, CmdType);
    R.SetWord(6, Payload);
    return R;
}

} // namespace

std::vector<uint8_t> ActionTable()
{
    const TmcDeviceActionRec Records[] = {
        CommandAction(0, ct_MicControl, 1),        // mic on
        CommandAction(1, ct_VoiceCommand, 7),      // "Next Field"
        CommandAction(2, ct_MicControl, 3),        // mic sleep
        CommandAction(3, ct_VoiceCommand, 0),      // identifier 0
        CommandAction(4, ct_VoiceCommand, 0xFFFF), // identifier -1
        CommandAction(5, ct_VoiceCommand, 99),     // not in the database
        CommandAction(6, ct_MicControl, 0),        // no such code
        CommandAction(7, ct_MicControl, 4),        // no such code
        CommandAction(8, ct_JoystickButton, 1),    // a button event
        CommandAction(9, ct_VoiceCommand, 12),     // "Dictation Mode": marks that earlier presses are done
        CommandAction(0, ct_MicControl, 2, et_Release),    // release 0: mic off
        CommandAction(1, ct_VoiceCommand, 13, et_Release), // release 1: a second command
    };
    // Records are laid end to end from offset 0 and the rest of the table stays zero. The twelve
    // records need 12 × Size bytes to fit in MaxActionTableSize.
    std::vector<uint8_t> Table(MaxActionTableSize, 0);
    size_t At = 0;
    for (const auto& R : Records) {
        R.ToBytes(&Table[At]);
        At += TmcDeviceActionRec::Size;
    }
    return Table;
}

void PrepareDevsimState(const std::string& Devsim, const std::string& Socket, const fs::path& StateFile,
                        const std::vector<uint8_t>& Table)
{
    {
        // The scope makes sure this daemon's process object is gone before the state file is read
        // and rewritten.
        tvxtest::TChildProcess Daemon({Devsim, "--socket", Socket, "serve", "--state", StateFile.string()});
        if (!tvx::devsim::WaitForDevsim(Socket, 20000)) throw std::runtime_error("devsim did not start");
        tvx::devsim::TDevsimClient(Socket).Plug("tabor", {"--serial", "E2E1"});
        Daemon.Signal(SIGTERM);
        if (Daemon.Wait() != 0) throw std::runtime_error("devsim did not save its state");
    }
    std::ifstream In(StateFile);
    std::string Out, Line;
    int Tables = 0;
    while (std::getline(In, Line)) {
        // Each line starting with "table " is replaced whole. The count then requires exactly one,
        // so a state with no device or with several devices throws.
        if (Line.rfind("table ", 0) == 0) {
            Line = "table " + Hex(Table);
            ++Tables;
        }
        Out += Line + "\n";
    }
    In.close();
    if (Tables != 1) throw std::runtime_error("devsim state file without exactly one table");
    // The text is written back in binary mode, so the "\n" line ends stay as they were read.
    std::ofstream(StateFile, std::ios::binary | std::ios::trunc) << Out;
}

} // namespace workertest
