#pragma once
// "Devsweep INSTALL" and "Devsweep UNINSTALL": the service's systemd unit and
// its registry entry.
//
// Where they go can be moved for tests: TARNVOX_SYSTEMD_UNIT_DIR replaces
// /etc/systemd/system, and TARNVOX_SYSTEMCTL names the program run in place
// of systemctl (otherwise systemctl runs only where systemd is running).
#include <filesystem>
#include <ostream>
#include <string>

constexpr const char* DevsweepServiceName = "DevsweepService";
constexpr const char* DevsweepServiceDescription = "Orvane Devsweep Service.";
constexpr const char* DevsweepServiceKey = "\\System\\CurrentControlSet\\Services\\DevsweepService";

// The service's own user, created by the package (sysusers.d/tarnvox.conf).
constexpr const char* DevsweepUserName = "devsweep";

std::filesystem::path DevsweepUnitPath();
// The unit that runs `executable`, as its own user when ownUser, else as
// root (still without capabilities).
std::string DevsweepUnitText(const std::string& executable, bool ownUser);

// Write the unit (as the service's own user where that user exists), enable
// and start the service, then write the registry's "Description" value.
// Messages go to `out`; the exit code is the result.
int DevsweepInstall(const std::string& executable, std::ostream& out);
// Stop and disable the service, remove the unit and the registry entry.
int DevsweepUninstall(std::ostream& out);
