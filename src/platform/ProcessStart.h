#pragma once
// Starting other programs: the one place that decides what a child gets.
// Every child starts with
//  - default handling of every signal and no signal blocked, whatever the
//    starting thread had (a Qt program or a host of the kit may block or
//    ignore some);
//  - only the descriptors it is given (0, 1 and 2 are ours unless given
//    otherwise); everything else is closed, close-on-exec or not;
//  - the process group, session, parent-death signal and working folder
//    asked for.
// A program named without a '/' is looked for on PATH, once, when the start
// is prepared. The start itself allocates nothing, so a process made by
// Fork may start programs too.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvx {

// Where programs are looked for when PATH is empty or unset.
inline constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// Name as execve needs it: as given when it holds a '/', else the first
// executable regular file of that name in the folders of PATH (DefaultPath
// when PATH is empty or unset). Empty, with Error set to ENOENT (none) or
// EACCES (only files that may not be run), when there is none.
std::string FindProgram(std::string_view Name, int& Error, std::string_view DefaultPath = kDefaultPath);

struct StartOptions {
    // The arguments; Argv[0] also names the program unless Program is set.
    std::vector<std::string> Argv;
    // The file to run; empty: Argv[0], found on PATH unless it holds a '/'.
    std::string Program;
    // "NAME=value" entries; nothing: ours, as it is when the child starts.
    std::optional<std::vector<std::string>> Environment;
    // Descriptor of the child -> one of ours, or -1 for /dev/null. 0, 1 and
    // 2 that are not listed stay ours; every other descriptor is closed.
    std::vector<std::pair<int, int>> Descriptors;
    enum class TGroup {
        Same,    // ours
        Own,     // a process group of its own (Ctrl+C in a terminal does not reach it)
        Session, // a session of its own, with no controlling terminal
    };
    TGroup Group = TGroup::Own;
    // Sent to the child when the thread that started it ends; 0: none. A
    // child whose parent ended before it could ask for this ends at once.
    int ParentDeathSignal = 0;
    // Empty: ours. A folder that cannot be entered fails the start.
    std::string WorkingFolder;
};

// A start prepared once and made any number of times.
class ProcessStarter {
public:
    explicit ProcessStarter(StartOptions Options);
    ProcessStarter(const ProcessStarter&) = delete;
    ProcessStarter& operator=(const ProcessStarter&) = delete;

    const StartOptions& Options() const { return FOptions; }
    // The file that runs; empty when it was not found, and then why
    // (ENOENT, EACCES).
    const std::string& Program() const { return FProgram; }
    int FindError() const { return FFindError; }

    // Starts the program and returns its pid once it runs it. When the
    // program was not found, or anything before it failed (a folder, a
    // descriptor, execve itself), nothing is left running and the result is
    // -1 with Error set to the errno of that step. Allocates nothing and
    // blocks only the calling thread, and only until the child runs the
    // program.
    pid_t Start(int& Error) const;

    // Forks; the child gets the same signals, descriptors, group, parent-death
    // signal and folder as a started program, then runs Body and ends with
    // its result. Body runs in a copy of a process that may have threads:
    // only calls that are safe after fork (no allocation, no locks). Returns
    // the child's pid, or -1 with Error set.
    pid_t Fork(int (*Body)(void*), void* Argument, int& Error) const;

private:
    StartOptions FOptions;
    std::string FProgram;
    int FFindError = 0;
    std::vector<char*> FArgv;
    std::vector<char*> FEnv;
    std::vector<std::pair<int, int>> FDescriptors; // sorted by the child's descriptor
};

// Starts Options at once (see ProcessStarter::Start).
pid_t StartProcess(StartOptions Options, int& Error);

// Waits for a child to end, through signals that interrupt the wait.
// Returns its wait status, or -1 with errno set (ECHILD: not our child).
int WaitForProcess(pid_t Pid);

// "exit status 3", "signal 9 (SIGKILL)": a wait status as words, the same
// in every locale.
std::string WaitStatusText(int Status);
// "signal 15 (SIGTERM)"
std::string SignalText(int Signal);

} // namespace tvx
