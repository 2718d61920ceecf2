/*
 * Starts, finds and ends processes of the current user through /proc and ProcessStart.
 * ListUserProcesses walks the numeric entries of /proc, keeps those whose status shows our real
 * uid and a live state, and fills pid, comm and executable name; FindProcessByName searches that
 * list. StartProgramDetached starts a program in its own session and hands the child to a detached
 * thread for reaping.
 */
#include "platform/Processes.h"

#include "platform/ProcessStart.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace tvx {

namespace {

std::string ReadLink(const std::string& path)
{
    std::string buf(4096, '\0');
    // readlink adds no terminating NUL; the buffer is cut to the n bytes written, and errors give
    // an empty string.
    ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n <= 0) return {};
    buf.resize(size_t(n));
    return buf;
}

std::string Upper(std::string s)
{
    // ASCII letters only, the same in every locale.
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Real uid and state letter from /proc/PID/status.
bool ReadStatus(const std::string& dir, uid_t& uid, char& state)
{
    std::ifstream in(dir + "/status");
    if (!in) return false;
    bool haveUid = false;
    state = '?';
    for (std::string line; std::getline(in, line);) {
        // Prefix tests: rfind at position 0 matches only at the start. The first number on the Uid
        // line is the real uid.
        if (line.rfind("State:", 0) == 0) {
            size_t p = line.find_first_not_of(" \t", 6);
            if (p != std::string::npos) state = line[p];
        } else if (line.rfind("Uid:", 0) == 0) {
            uid = uid_t(std::strtoul(line.c_str() + 4, nullptr, 10));
            haveUid = true;
        }
    }
    return haveUid;
}

} // namespace

pid_t StartProgramDetached(const std::string& program)
{
    StartOptions options;
    options.Argv = {program};
    options.Program = program;
    options.Group = StartOptions::TGroup::Session;
    int error = 0;
    const pid_t pid = StartProcess(std::move(options), error);
    if (pid < 0) {
        errno = error;
        return -1;
    }
    // The thread holds only the pid and ends once the child has been reaped.
    std::thread([pid] { WaitForProcess(pid); }).detach();
    return pid;
}

std::vector<ProcessInfo> ListUserProcesses()
{
    std::vector<ProcessInfo> list;
    DIR* proc = opendir("/proc");
    if (!proc) return list;
    uid_t me = getuid();
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Only all-digit names are processes; "self" and other entries are skipped.
        if (pid <= 0 || *end != '\0') continue;
        std::string dir = std::string("/proc/") + e->d_name;
        uid_t uid = 0;
        char state = '?';
        // A process that ends while the list is read fails to read and is left out.
        if (!ReadStatus(dir, uid, state) || uid != me || state == 'Z' || state == 'X') continue;
        ProcessInfo info;
        info.pid = pid_t(pid);
        std::ifstream comm(dir + "/comm");
        std::getline(comm, info.comm);
        std::string exe = ReadLink(dir + "/exe");
        const std::string deleted = " (deleted)";
        // The kernel appends " (deleted)" to the link of a program whose file was removed or
        // replaced.
        if (exe.size() > deleted.size() &&
            exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
            exe.resize(exe.size() - deleted.size());
        // With no '/', as for an empty exe, npos + 1 wraps to 0 and the whole string is kept.
        info.exeName = exe.substr(exe.find_last_of('/') + 1);
        list.push_back(std::move(info));
    }
    closedir(proc);
    // readdir returns entries in no set order.
    std::sort(list.begin(), list.end(),
              [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return list;
}

std::optional<ProcessInfo> FindProcessByName(const std::string& text)
{
    std::string wanted = Upper(text);
    // An empty text matches the first process.
    for (auto& p : ListUserProcesses())
        if (Upper(p.exeName).find(wanted) != std::string::npos ||
            Upper(p.comm).find(wanted) != std::string::npos)
            return p;
    return std::nullopt;
}

bool TerminateProcess(pid_t pid)
{
    // A pid of 0 or below would signal process groups or every process, so it is refused.
    return pid > 0 && kill(pid, SIGTERM) == 0;
}

std::string ExecutablePath()
{
    return ReadLink("/proc/self/exe");
}

std::string ModulePath(const void* address)
{
    Dl_info info{};
    // The name may be relative, as it was loaded; it is made absolute with links resolved, and on
    // any error the name is returned as dladdr gave it.
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    std::error_code ec;
    std::filesystem::path p =
        std::filesystem::weakly_canonical(std::filesystem::absolute(info.dli_fname, ec), ec);
    return ec ? std::string(info.dli_fname) : p.string();
}

} // namespace tvx
