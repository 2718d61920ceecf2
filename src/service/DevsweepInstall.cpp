/*
 * Installs and removes the service's systemd unit and its registry entry. DevsweepInstall fills
 * the unit template, writes it atomically, and then, where a systemctl is found, reloads systemd
 * and enables and starts the service. It ends by writing the description under the service's
 * registry key. DevsweepUninstall stops and disables the service, deletes the unit file, reloads
 * systemd and deletes the key. Both functions record failures in one flag and carry on with later
 * steps, returning 1 if any recorded step failed.
 */
#include "DevsweepInstall.h"

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "DevsweepUnit.h"
#include "platform/AtomicFile.h"
#include "platform/ProcessStart.h"
#include "platform/Registry.h"

namespace fs = std::filesystem;

namespace {

// The service manager's command-line tool, or empty where there is none.
std::string Systemctl()
{
    // An override is used even where systemd is not running, so tests can supply their own
    // program.
    if (const char* v = std::getenv("TARNVOX_SYSTEMCTL"); v && *v) return v;
    // systemctl may be installed where systemd does not run (containers).
    if (!fs::is_directory("/run/systemd/system")) return {};
    int error = 0;
    // The program is searched for only in these directories; the error code is not reported.
    return tvx::FindProgram("systemctl", error, "/usr/sbin:/usr/bin:/sbin:/bin");
}

// args is taken by value so the program can be put in front as argv[0]. Success requires that the
// child started and exited normally with status 0, so a signal or a nonzero exit counts as
// failure.
bool RunSystemctl(const std::string& systemctl, std::vector<std::string> args, std::ostream& out)
{
    args.insert(args.begin(), systemctl);
    tvx::StartOptions options;
    options.Argv = args;
    // A foreground step of the installation: Ctrl+C reaches it too.
    options.Group = tvx::StartOptions::TGroup::Same;
    int error = 0;
    const pid_t pid = tvx::StartProcess(std::move(options), error);
    const int status = pid > 0 ? tvx::WaitForProcess(pid) : -1;
    const bool ok = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) {
        std::string line;
        for (size_t i = 1; i < args.size(); ++i)
            line += " " + args[i];
        out << "Devsweep: systemctl" << line << " failed ("
            << (pid < 0 ? std::string(std::strerror(error)) : status < 0 ? std::string(std::strerror(errno))
                                                                          : tvx::WaitStatusText(status))
            << ")\n";
    }
    return ok;
}

} // namespace

fs::path DevsweepUnitPath()
{
    const char* v = std::getenv("TARNVOX_SYSTEMD_UNIT_DIR");
    fs::path dir = v && *v ? fs::path(v) : fs::path("/etc/systemd/system");
    // With no override this gives /etc/systemd/system/DevsweepService.service.
    return dir / (std::string(DevsweepServiceName) + ".service");
}

std::string DevsweepUnitText(const std::string& executable, bool ownUser)
{
    std::string text = DevsweepUnitTemplate;
    const std::string mark = "@DEVSWEEP_EXECUTABLE@";
    // Only the first occurrence of the mark is replaced.
    if (size_t pos = text.find(mark); pos != std::string::npos) text.replace(pos, mark.size(), executable);
    const std::string user = "\nUser=" + std::string(DevsweepUserName) + "\n";
    // Erasing from pos + 1 keeps the leading newline, so the previous line stays terminated. Only
    // a User line with exactly this user name, with newlines on both sides, matches.
    if (size_t pos = text.find(user); !ownUser && pos != std::string::npos) text.erase(pos + 1, user.size() - 1);
    return text;
}

int DevsweepInstall(const std::string& executable, std::ostream& out)
{
    const fs::path unit = DevsweepUnitPath();
    // systemd refuses to start a unit whose user does not exist.
    const bool ownUser = getpwnam(DevsweepUserName) != nullptr;
    try {
        tvx::WriteFileAtomically(unit, DevsweepUnitText(executable, ownUser));
    } catch (const std::exception& e) {
        out << "Devsweep: cannot install the service: " << e.what() << "\n";
        return 1;
    }
    out << "Devsweep: wrote " << unit.string() << "\n";
    if (!ownUser)
        out << "Devsweep: there is no user \"" << DevsweepUserName
            << "\"; the service runs as root, without capabilities (create the user, for example with "
               "systemd-sysusers, and install again)\n";

    bool ok = true;
    const std::string systemctl = Systemctl();
    if (systemctl.empty()) {
        out << "Devsweep: systemd is not running; the service is installed but not started\n";
    } else {
        // Enable runs only after a successful reload. Start is placed before "&& ok" so it is
        // attempted even when an earlier step failed.
        ok = RunSystemctl(systemctl, {"daemon-reload"}, out) &&
             RunSystemctl(systemctl, {"enable", std::string(DevsweepServiceName) + ".service"}, out);
        // Started at once, as after any installation.
        ok = RunSystemctl(systemctl, {"start", std::string(DevsweepServiceName) + ".service"}, out) && ok;
    }
    // The registry is written even when systemctl steps failed; that failure only affects the exit
    // code.
    try {
        TRegistry reg(RegRoot::LocalMachine);
        reg.OpenKey(DevsweepServiceKey, true);
        reg.WriteString("Description", DevsweepServiceDescription);
    } catch (const std::exception& e) {
        out << "Devsweep: cannot write the service description: " << e.what() << "\n";
        ok = false;
    }
    return ok ? 0 : 1;
}

int DevsweepUninstall(std::ostream& out)
{
    bool ok = true;
    const std::string systemctl = Systemctl();
    const std::string service = std::string(DevsweepServiceName) + ".service";
    if (!systemctl.empty()) {
        // A service that is not running cannot be stopped; that is no failure.
        RunSystemctl(systemctl, {"stop", service}, out);
        ok = RunSystemctl(systemctl, {"disable", service}, out);
    }
    std::error_code ec;
    const fs::path unit = DevsweepUnitPath();
    // remove returns false without an error code when the file is absent, so a missing unit is not
    // a failure.
    if (fs::remove(unit, ec)) {
        out << "Devsweep: removed " << unit.string() << "\n";
    } else if (ec) {
        out << "Devsweep: cannot remove " << unit.string() << ": " << ec.message() << "\n";
        ok = false;
    }
    // The reload comes after the file is gone, so systemd drops the unit.
    if (!systemctl.empty()) ok = RunSystemctl(systemctl, {"daemon-reload"}, out) && ok;
    try {
        TRegistry reg(RegRoot::LocalMachine);
        // Checking first makes an already absent key no error.
        if (reg.KeyExists(DevsweepServiceKey)) reg.DeleteKey(DevsweepServiceKey);
    } catch (const std::exception& e) {
        out << "Devsweep: cannot remove the service's registry key: " << e.what() << "\n";
        ok = false;
    }
    return ok ? 0 : 1;
}
