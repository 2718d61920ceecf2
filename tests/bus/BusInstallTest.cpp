// tarnvox-bus as installed: cmake --install lays out a tree in a temporary
// prefix, a private session bus reads its service folder, and the first
// call to the name starts the installed service.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <unistd.h>

#include "BusTestSupport.h"
#include "common/DevsimDaemon.h"
#include "common/TestEnv.h"

namespace fs = std::filesystem;
using namespace bustest;

namespace {

bool Has(const std::string& S, const std::string& Part)
{
    return S.find(Part) != std::string::npos;
}

// Running, not ended (a zombie waits only for its parent to reap it).
bool Alive(pid_t Pid)
{
    std::ifstream in("/proc/" + std::to_string(Pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(BusInstall, TheInstalledServiceIsStartedByActivation)
{
    tvxtest::TempDir dir;
    const fs::path prefix = dir / "prefix";
    TRun install = Exec({TARNVOX_CMAKE, "--install", TARNVOX_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(install.Status, 0) << install.Out << install.Err;

    const fs::path services = prefix / "share/dbus-1/services";
    const std::string serviceFile = tvxtest::ReadFile(services / "com.orvanezorazo.Tarnvox1.service");
    EXPECT_TRUE(Has(serviceFile, "Name=com.orvanezorazo.Tarnvox1\n")) << serviceFile;
    EXPECT_TRUE(Has(serviceFile, "Exec=" + (prefix / "bin/tarnvox-bus").string() + "\n")) << serviceFile;
    const fs::path xmlFile = prefix / "share/dbus-1/interfaces/com.orvanezorazo.Tarnvox1.Product.xml";
    for (const fs::path& f : {xmlFile, prefix / "etc/xdg/autostart/tarnvox-bus.desktop",
                              prefix / "share/man/man1/tarnvox-bus.1.gz",
                              prefix / "share/doc/tarnvox/examples/bus/tarnvox-bus-client.py",
                              prefix / "share/tarnvox/Doc/session-bus.html"})
        EXPECT_TRUE(fs::is_regular_file(f)) << f << " is not installed";

    // The bus hands its environment to the services it starts: the emulator first.
    tvxtest::TDevsimDaemon daemon(dir.path());
    ASSERT_TRUE(daemon.Started());
    TPrivateBus bus(dir.path(), services);
    ASSERT_TRUE(bus.Started());
    daemon.Client().Plug("tabor", {"--serial", "ACT1"});

    auto owner = [] {
        return Exec({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                     "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", Name})
            .Out;
    };
    ASSERT_EQ(owner(), "(false,)\n") << "something serves the name before the first call";
    // The first call starts the service, which has the device published by then.
    const std::string objects = ManagedObjects();
    EXPECT_TRUE(Has(objects, "objectpath '" + PathOf("ACT1") + "'")) << objects;
    EXPECT_EQ(owner(), "(true,)\n");

    TRun pid =
        Exec({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
              "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", Name});
    ASSERT_EQ(pid.Status, 0) << pid.Err;
    const pid_t service = pid_t(std::stol(pid.Out.substr(pid.Out.find(' ') + 1)));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(service) + "/exe"),
              fs::canonical(prefix / "bin/tarnvox-bus"));

    // It describes its products with the installed introspection file's interface.
    const std::string installed = tvxtest::ReadFile(xmlFile);
    const size_t from = installed.find("<interface"), to = installed.rfind("</interface>");
    TRun xml = Exec({"/usr/bin/gdbus", "introspect", "--session", "--dest", Name, "--object-path",
                     PathOf("ACT1"), "--xml"});
    EXPECT_TRUE(Has(xml.Out, installed.substr(from, to - from))) << xml.Out;

    // The installed example client lists the device.
    if (Exec({"/usr/bin/python3", "-c", "import gi"}).Status == 0) {
        TRun example =
            Exec({"/usr/bin/python3",
                  (prefix / "share/doc/tarnvox/examples/bus/tarnvox-bus-client.py").string(), "list"});
        EXPECT_EQ(example.Status, 0) << example.Err;
        EXPECT_TRUE(Has(example.Out, "ACT1") && Has(example.Out, "Tabor 7203")) << example.Out;
    } else {
        ADD_FAILURE() << "python3-gi is missing (scripts/setup installs it)";
    }

    kill(service, SIGTERM);
    for (int i = 0; i < 200 && Alive(service); ++i)
        usleep(50000);
    EXPECT_FALSE(Alive(service)) << "the service did not end on SIGTERM";
}

} // namespace
