#pragma once
// What the tests of tarnvox-bus share: a private session bus, and gdbus as
// the client, so every check goes through a program that does not link the
// suite. gdbus prints values in GVariant text form: (<'Tabor 7203'>,),
// (<uint32 10>,), (objectpath '/com/...',).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/ChildProcess.h"

namespace bustest {

inline constexpr const char* Name = "com.orvanezorazo.Tarnvox1";
inline constexpr const char* Root = "/com/orvanezorazo/Tarnvox1";
inline constexpr const char* Product = "com.orvanezorazo.Tarnvox1.Product";

struct TRun {
    int Status = -1;
    std::string Out, Err;
};

// Runs a program to its end.
TRun Exec(std::vector<std::string> Args);

// A dbus-daemon of its own for the test, on a socket in Dir; activation
// looks in ServiceDir when one is given. The test's environment (and so
// every program it starts) gets the bus as its session bus.
class TPrivateBus {
public:
    explicit TPrivateBus(const std::filesystem::path& Dir, const std::filesystem::path& ServiceDir = {});
    ~TPrivateBus();
    TPrivateBus(const TPrivateBus&) = delete;
    TPrivateBus& operator=(const TPrivateBus&) = delete;
    bool Started() const { return !FAddress.empty(); }
    const std::string& Address() const { return FAddress; }

private:
    std::unique_ptr<tvxtest::TChildProcess> FDaemon;
    std::string FAddress;
};

// The object path of the device with this serial number.
std::string PathOf(const std::string& Serial);

// gdbus call on the service: Method is "Interface.Member", or a member of the
// product interface.
TRun Call(const std::string& Path, const std::string& Method, const std::vector<std::string>& Args = {});
// Properties.Get of a product property, as gdbus prints it.
std::string Property(const std::string& Path, const std::string& Name);
// The whole GetManagedObjects answer, as gdbus prints it.
std::string ManagedObjects();
// Waits for the service's name on the bus; false after TimeoutS seconds.
bool WaitForService(int TimeoutS = 30);

// "com.orvanezorazo.Tarnvox1.Error.InvalidTable" and its message, from a failed call.
std::string ErrorName(const TRun& R);
std::string ErrorText(const TRun& R);

// The text of the first string in a printed value such as ('text',).
std::string StringValue(const std::string& Printed);
// Text as a GVariant string literal, for gdbus call arguments.
std::string Literal(const std::string& Text);

// gdbus monitor on the service's signals. gdbus subscribes only after it has
// printed who owns the name, so the monitor is ready once a device plugged
// for the purpose (a Palmer, serial PROBE, on the emulator at DevsimSocket)
// has been seen coming and going.
class TMonitor {
public:
    explicit TMonitor(const std::string& DevsimSocket);
    // Waits for a line holding every one of Parts; empty after TimeoutMs.
    std::string WaitFor(const std::vector<std::string>& Parts, int TimeoutMs = 20000);

private:
    tvxtest::TChildProcess FProcess;
};

} // namespace bustest
