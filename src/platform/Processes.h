#pragma once
// Starting, finding and ending processes.
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tvx {

// Starts `program` (a path) with no arguments, in a session of its own, with
// our environment, default signal handling and only stdin, stdout and stderr
// of our descriptors. The child is reaped by a small thread when it ends, so
// it never lingers as a zombie. Returns its pid, or -1 with errno set when it
// could not be started (for example ENOENT).
pid_t StartProgramDetached(const std::string& program);

struct ProcessInfo {
    pid_t pid = 0;
    std::string comm;    // /proc/PID/comm (at most 15 characters)
    std::string exeName; // file name of /proc/PID/exe; empty when it cannot be read
};

// Running processes of the current (real) user, zombies left out, in pid order.
std::vector<ProcessInfo> ListUserProcesses();

// The first process of ListUserProcesses whose executable name (exeName or
// comm) contains `text`, letters compared without regard to case.
std::optional<ProcessInfo> FindProcessByName(const std::string& text);

// Sends SIGTERM. False if the process does not exist or is not ours.
bool TerminateProcess(pid_t pid);

// Full path of the running executable (/proc/self/exe); empty if unknown.
std::string ExecutablePath();

// Full path of the executable or shared library that holds the address;
// empty if unknown.
std::string ModulePath(const void* address);

} // namespace tvx
