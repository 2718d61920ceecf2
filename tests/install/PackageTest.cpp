// The Debian package, made once from this build with cpack and unpacked into
// a scratch root with dpkg -x: its control data and maintainer scripts, its
// layout, run paths that never point into the build, and the installed
// programs running from the scratch root.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ToolRun.h"
#include "common/ChildProcess.h"
#include "common/TestEnv.h"

namespace fs = std::filesystem;

namespace {

// is_regular_file follows symlinks, so links to libraries are skipped and each real file is
// checked once. The literal is split because "\x7fELF" would read the E as part of the hex escape.
bool IsElf(const fs::path& File)
{
    if (!fs::is_regular_file(File) || fs::is_symlink(File)) return false;
    const std::string Head = tvxtest::ReadFile(File).substr(0, 4);
    return Head == "\x7f"
                   "ELF";
}

// The package and the scratch root, made once for all tests of this program.
class Package : public ::testing::Test {
protected:
    // Static, so the package is built and unpacked once for all tests of this suite.
    static inline std::unique_ptr<tvxtest::TempDir> Work;
    static inline fs::path Deb;
    static inline fs::path Root;
    static inline std::string Problem;

    static void SetUpTestSuite()
    {
        // Any exception while building becomes Problem, so every test then fails in SetUp with the
        // cause instead of the run aborting.
        try {
            MakeAndUnpack();
        } catch (const std::exception& E) {
            Problem = E.what();
        }
    }
    static void MakeAndUnpack()
    {
        Work = std::make_unique<tvxtest::TempDir>();
        const tvxtest::TRunResult Made =
            tvxtest::RunTool({TARNVOX_CPACK, "--config", TARNVOX_BUILD_DIR "/CPackConfig.cmake", "-B",
                              (*Work / "package").string()});
        for (const auto& E : fs::directory_iterator(*Work / "package"))
            if (E.path().extension() == ".deb") Deb = E.path();
        if (Made.Status != 0 || Deb.empty()) {
            Problem = "cpack failed:\n" + Made.Output;
            // Root stays empty on this path, and Problem stops every test before Root is used.
            return;
        }
        Root = *Work / "root";
        const tvxtest::TRunResult Unpacked = tvxtest::RunTool({"dpkg", "-x", Deb.string(), Root.string()});
        if (Unpacked.Status != 0) Problem = "dpkg -x failed:\n" + Unpacked.Output;
    }
    // Deleting the work folder removes the package, the root and everything the tests built in it.
    static void TearDownTestSuite() { Work.reset(); }

    void SetUp() override
    {
        if (!Problem.empty()) FAIL() << Problem;
    }

    static fs::path Usr() { return Root / "usr"; }
};

TEST_F(Package, ControlNamesThePackageAndItsDependencies)
{
    EXPECT_EQ(Deb.filename().string(), "tarnvox_" TARNVOX_VERSION "_amd64.deb");
    const tvxtest::TRunResult Info = tvxtest::RunTool({"dpkg-deb", "--field", Deb.string()});
    ASSERT_EQ(Info.Status, 0) << Info.Output;
    EXPECT_NE(Info.Output.find("Package: tarnvox\n"), std::string::npos) << Info.Output;
    EXPECT_NE(Info.Output.find("Version: " TARNVOX_VERSION "\n"), std::string::npos) << Info.Output;
    std::smatch M;
    // The first group captures the whole Depends value, and each needed package is then checked as
    // a substring of it.
    ASSERT_TRUE(std::regex_search(Info.Output, M, std::regex("\nDepends: ([^\n]*)\n"))) << Info.Output;
    const std::string Depends = M[1];
    // From the binaries; the Qt plug-ins (xcb, svg) come with libqt6gui6 and libqt6svg6.
    for (const char* Needed : {"libc6", "libstdc++6", "libudev1", "libssl3", "libseccomp2", "libqt6core6",
                               "libqt6gui6", "libqt6widgets6", "libqt6network6", "libqt6svg6"})
        EXPECT_NE(Depends.find(Needed), std::string::npos) << Needed << " missing in: " << Depends;
    // Our own libraries travel inside the package.
    EXPECT_EQ(Depends.find("tarnvox"), std::string::npos) << Depends;
    EXPECT_NE(Info.Output.find("Recommends: udev, systemd"), std::string::npos) << Info.Output;
}

TEST_F(Package, MaintainerScriptsRegisterReloadAndEnable)
{
    const fs::path Control = *Work / "control";
    // Extracts the maintainer scripts into the work folder so they can be read and syntax-checked.
    ASSERT_EQ(tvxtest::RunTool({"dpkg-deb", "--control", Deb.string(), Control.string()}).Status, 0);
    const std::string Postinst = tvxtest::ReadFile(Control / "postinst");
    EXPECT_NE(Postinst.find("/usr/bin/tarnvox-regsvr --machine /usr/lib/tarnvox/libcvk.so"),
              std::string::npos);
    EXPECT_NE(Postinst.find("udevadm control --reload-rules"), std::string::npos);
    EXPECT_NE(Postinst.find("udevadm trigger --subsystem-match=hidraw"), std::string::npos);
    EXPECT_NE(Postinst.find("systemctl daemon-reload"), std::string::npos);
    EXPECT_NE(Postinst.find("systemctl enable --now DevsweepService.service"), std::string::npos);
    // The service's user exists before the service starts.
    EXPECT_LT(Postinst.find("systemd-sysusers tarnvox.conf"), Postinst.find("systemctl enable"));
    const std::string Prerm = tvxtest::ReadFile(Control / "prerm");
    EXPECT_NE(Prerm.find("systemctl disable --now DevsweepService.service"), std::string::npos);
    EXPECT_NE(Prerm.find("tarnvox-regsvr -u --machine /usr/lib/tarnvox/libcvk.so"), std::string::npos);
    for (const char* Script : {"postinst", "prerm", "postrm"}) {
        // Each script must be owner-executable and pass sh -n. That is a syntax check only; no
        // script is run.
        EXPECT_TRUE((fs::status(Control / Script).permissions() & fs::perms::owner_exec) != fs::perms::none)
            << Script;
        EXPECT_EQ(tvxtest::RunTool({"sh", "-n", (Control / Script).string()}).Status, 0) << Script;
    }
}

TEST_F(Package, LaysOutAWorkingSystem)
{
    const char* Files[] = {
        "bin/Tarnvox",
        "bin/TarnvoxDI",
        "bin/tarnvoxctl",
        "bin/devsim",
        "bin/tarnvox-regsvr",
        "sbin/Devsweep",
        "lib/tarnvox/libtarnvoxcore.so",
        "lib/tarnvox/libtarnvoxcom.so",
        "lib/tarnvox/libtarnvoxfirmware.so",
        "lib/tarnvox/tarnvox-cfwhost",
        "lib/tarnvox/libcvk.so",
        "lib/tarnvox/libsimrecognizer.so",
        "lib/tarnvox/libspeechprogramlink.so",
        "share/tarnvox/help.dat",
        "share/tarnvox/Doc/index.html",
        "share/tarnvox/Doc/tarnvox.css",
        "share/tarnvox/Doc/troubleshooting.html",
        "share/tarnvox/Doc/images/Sorrel.svg",
        "share/tarnvox/Doc/Corvel Sorrel 7G Quick Start Guide.pdf",
        "share/tarnvox/firmware/CorvelFWF.cfw",
        "share/tarnvox/autostart/tarnvox.desktop",
        "share/applications/tarnvox.desktop",
        "share/icons/hicolor/scalable/apps/tarnvox.svg",
        "share/man/man1/Tarnvox.1.gz",
        "share/man/man1/tarnvoxctl.1.gz",
        "share/man/man1/devsim.1.gz",
        "share/man/man1/tarnvox-regsvr.1.gz",
        "share/man/man8/Devsweep.8.gz",
        "include/tarnvox/cvk.h",
        "include/tarnvox/com/TvxCom.h",
        "share/doc/tarnvox/examples/cvkclient/cvkclient.cpp",
        "share/doc/tarnvox/examples/cvkclient/CMakeLists.txt",
        "lib/udev/rules.d/70-tarnvox.rules",
        "lib/systemd/system/DevsweepService.service",
        "bin/tarnvox-bus",
        "share/dbus-1/services/com.orvanezorazo.Tarnvox1.service",
        "share/dbus-1/interfaces/com.orvanezorazo.Tarnvox1.Product.xml",
        "share/man/man1/tarnvox-bus.1.gz",
        "share/doc/tarnvox/examples/bus/tarnvox-bus-client.py",
        "share/tarnvox/Doc/session-bus.html",
        "lib/sysusers.d/tarnvox.conf",
    };
    // Paths are relative to usr, except the autostart file under etc, which is checked on its own
    // below.
    for (const char* File : Files)
        EXPECT_TRUE(fs::exists(Usr() / File)) << File;

    const std::string Guide =
        tvxtest::ReadFile(Usr() / "share/tarnvox/Doc/Corvel Sorrel 7G Quick Start Guide.pdf");
    EXPECT_EQ(Guide.substr(0, 5), "%PDF-");
    const std::string Unit = tvxtest::ReadFile(Usr() / "lib/systemd/system/DevsweepService.service");
    EXPECT_NE(Unit.find("\nExecStart=/usr/sbin/Devsweep\n"), std::string::npos) << Unit;
    EXPECT_NE(Unit.find("Description=Orvane Devsweep Service."), std::string::npos);
    // The session bus starts the installed service; desktops start it from /etc/xdg.
    const std::string Activation =
        tvxtest::ReadFile(Usr() / "share/dbus-1/services/com.orvanezorazo.Tarnvox1.service");
    EXPECT_NE(Activation.find("\nExec=/usr/bin/tarnvox-bus\n"), std::string::npos) << Activation;
    EXPECT_TRUE(fs::exists(Root / "etc/xdg/autostart/tarnvox-bus.desktop"));
    // The service's own user, which the package creates.
    EXPECT_NE(Unit.find("\nUser=devsweep\n"), std::string::npos) << Unit;
    EXPECT_NE(tvxtest::ReadFile(Usr() / "lib/sysusers.d/tarnvox.conf").find("\nu devsweep "), std::string::npos);

    // Nothing of the build or the tests.
    for (const auto& E : fs::recursive_directory_iterator(Root)) {
        const std::string Name = E.path().filename().string();
        EXPECT_EQ(Name.find("_test"), std::string::npos) << E.path();
        EXPECT_NE(Name, "cfwgen");
        EXPECT_NE(Name, "tvxdocrender");
    }
}

TEST_F(Package, RunPathsStayInsideThePackage)
{
    const std::string BuildDir = fs::canonical(TARNVOX_BUILD_DIR).string();
    // TARNVOX_SOURCE_DIR must be set in the environment, and both paths are made canonical so they
    // match what readelf prints.
    const std::string SourceDir = fs::canonical(std::getenv("TARNVOX_SOURCE_DIR")).string();
    int Checked = 0;
    // Each folder is scanned one level deep, and only ELF files are checked.
    for (const char* Folder : {"bin", "sbin", "lib/tarnvox", "share/tarnvox/firmware"}) {
        for (const auto& E : fs::directory_iterator(Usr() / Folder)) {
            if (!IsElf(E.path())) continue;
            ++Checked;
            const tvxtest::TRunResult Dyn = tvxtest::RunTool({"readelf", "-d", E.path().string()});
            ASSERT_EQ(Dyn.Status, 0) << Dyn.Output;
            EXPECT_EQ(Dyn.Output.find(BuildDir), std::string::npos) << E.path() << "\n" << Dyn.Output;
            EXPECT_EQ(Dyn.Output.find(SourceDir), std::string::npos) << E.path();
            std::smatch M;
            // Only the first RUNPATH or RPATH entry in the readelf output is examined. Group 2 is
            // the text between its brackets.
            if (std::regex_search(Dyn.Output, M, std::regex(R"(\((RUNPATH|RPATH)\)[^\[]*\[([^\]]*)\])"))) {
                std::string Paths = M[2];
                // The colon-separated entries are walked, and each must start with $ORIGIN. For
                // "$ORIGIN:$ORIGIN/../lib", At goes 0, 8, then 23, past the length of 22, and the
                // loop ends. A trailing colon leaves an empty last entry, which fails the check.
                for (size_t At = 0; At <= Paths.size();) {
                    size_t End = Paths.find(':', At);
                    if (End == std::string::npos) End = Paths.size();
                    EXPECT_EQ(Paths.substr(At, 7), "$ORIGIN") << E.path() << ": " << Paths;
                    At = End + 1;
                }
            }
            // Every library it needs is found, ours inside the scratch root.
            const tvxtest::TRunResult Ldd = tvxtest::RunTool({"ldd", E.path().string()});
            EXPECT_EQ(Ldd.Output.find("not found"), std::string::npos) << E.path() << "\n" << Ldd.Output;
            std::smatch Core;
            // When the core library is listed, its resolved path must start with the scratch root,
            // so it does not come from the build or the system.
            if (std::regex_search(Ldd.Output, Core, std::regex(R"(libtarnvoxcore\.so\.\d+ => (\S+))"))) {
                EXPECT_EQ(fs::path(Core[1].str()).lexically_normal().string().rfind(Root.string(), 0), 0u)
                    << E.path() << " takes " << Core[1];
            }
        }
    }
    // At least 12 checked files shows the scan really found the packaged binaries.
    EXPECT_GE(Checked, 12);
}

TEST_F(Package, InstalledToolsRunFromTheScratchRoot)
{
    const std::string Ctl = (Usr() / "bin/tarnvoxctl").string();
    const tvxtest::TRunResult Version = tvxtest::RunTool({Ctl, "--version"});
    EXPECT_EQ(Version.Status, 0);
    // The version output must be exactly one line, with the build's version.
    EXPECT_EQ(Version.Output, "tarnvoxctl " TARNVOX_VERSION "\n");

    const tvxtest::TRunResult Profile =
        tvxtest::RunTool({Ctl, "profile", "show", tvxtest::Fixture("profile_kb_string_mouse.cpo").string()});
    EXPECT_EQ(Profile.Status, 0) << Profile.Output;
    EXPECT_NE(Profile.Output.find("Keyboard"), std::string::npos) << Profile.Output;
}

TEST_F(Package, FirmwareInfoReadsTheShippedContainer)
{
    const std::string Ctl = (Usr() / "bin/tarnvoxctl").string();
    const tvxtest::TRunResult Info = tvxtest::RunTool(
        {Ctl, "firmware", "info", (Usr() / "share/tarnvox/firmware/CorvelFWF.cfw").string()});
    EXPECT_EQ(Info.Status, 0) << Info.Output;
    // The info output must carry these strings from the shipped container.
    EXPECT_NE(Info.Output.find("2.2.805"), std::string::npos) << Info.Output;
    EXPECT_NE(Info.Output.find("7107"), std::string::npos) << Info.Output;
}

TEST_F(Package, InstalledEmulatorServesTheInstalledTools)
{
    // The installed daemon, plugging and listing through the installed
    // libraries only.
    const std::string Socket = (fs::path(std::getenv("XDG_RUNTIME_DIR")) / "package-devsim.sock").string();
    const std::string Devsim = (Usr() / "bin/devsim").string();
    tvxtest::TChildProcess Daemon({Devsim, "--socket", Socket, "serve"});
    // Line returns the daemon's first output line. Waiting for it means the socket is served
    // before anything is plugged.
    ASSERT_NE(Daemon.Line().find("devsim: serving on"), std::string::npos);
    const tvxtest::TRunResult Plug =
        tvxtest::RunTool({Devsim, "--socket", Socket, "plug", "7107", "--serial", "PKG-SORREL"});
    ASSERT_EQ(Plug.Status, 0) << Plug.Output;

    // The tools find the emulator through this variable. It is removed right after the two runs so
    // it cannot reach later tests.
    setenv("TARNVOX_DEVSIM", Socket.c_str(), 1);
    const std::string Ctl = (Usr() / "bin/tarnvoxctl").string();
    const tvxtest::TRunResult List = tvxtest::RunTool({Ctl, "list"});
    // The shipped container is found where the package put it.
    const tvxtest::TRunResult Firmware = tvxtest::RunTool({Ctl, "firmware", "list"});
    unsetenv("TARNVOX_DEVSIM");
    EXPECT_EQ(List.Status, 0) << List.Output;
    EXPECT_NE(List.Output.find("PKG-SORREL"), std::string::npos) << List.Output;
    EXPECT_EQ(Firmware.Status, 0) << Firmware.Output;
    // The list line gives version, date and full path, separated by two spaces, for the container
    // at its installed place.
    EXPECT_NE(Firmware.Output.find("2.2.805  27 Apr, 2011  " +
                                   (Usr() / "share/tarnvox/firmware/CorvelFWF.cfw").string()),
              std::string::npos)
        << Firmware.Output;

    Daemon.Signal(SIGTERM);
    // SIGTERM must end the daemon with exit status 0.
    EXPECT_EQ(Daemon.Wait(), 0);
}

TEST_F(Package, KitExampleBuildsAgainstTheInstalledKitAndSeesTheEmulatedDevice)
{
    // The example as a kit client would build it: only the installed headers
    // and libraries, found below the scratch root.
    const fs::path Build = *Work / "cvkclient";
    // Configuring with only the scratch usr as prefix makes the example find the installed headers
    // and libraries, not the build's.
    tvxtest::TRunResult R =
        tvxtest::RunTool({TARNVOX_CMAKE, "-S", (Usr() / "share/doc/tarnvox/examples/cvkclient").string(),
                          "-B", Build.string(), "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + Usr().string(),
                          std::string("-DCMAKE_CXX_FLAGS=") + TARNVOX_CLIENT_FLAGS,
                          std::string("-DCMAKE_EXE_LINKER_FLAGS=") + TARNVOX_CLIENT_FLAGS});
    ASSERT_EQ(R.Status, 0) << R.Output;
    R = tvxtest::RunTool({TARNVOX_CMAKE, "--build", Build.string()});
    ASSERT_EQ(R.Status, 0) << R.Output;

    // The installed kit, registered for this (isolated) user, on the installed emulator.
    R = tvxtest::RunTool(
        {(Usr() / "bin/tarnvox-regsvr").string(), (Usr() / "lib/tarnvox/libcvk.so").string()});
    ASSERT_EQ(R.Status, 0) << R.Output;
    const std::string Socket = (fs::path(std::getenv("XDG_RUNTIME_DIR")) / "kit-devsim.sock").string();
    const std::string Devsim = (Usr() / "bin/devsim").string();
    tvxtest::TChildProcess Daemon({Devsim, "--socket", Socket, "serve"});
    ASSERT_NE(Daemon.Line().find("devsim: serving on"), std::string::npos);
    ASSERT_EQ(tvxtest::RunTool({Devsim, "--socket", Socket, "plug", "tabor", "--serial", "KIT-TABOR"}).Status,
              0);
    setenv("TARNVOX_DEVSIM", Socket.c_str(), 1);
    // The example is pointed at the installed emulator through the variable, and must list the
    // plugged unit's serial.
    R = tvxtest::RunTool({(Build / "cvkclient").string(), "--list"});
    unsetenv("TARNVOX_DEVSIM");
    EXPECT_EQ(R.Status, 0) << R.Output;
    EXPECT_NE(R.Output.find("KIT-TABOR"), std::string::npos) << R.Output;
    Daemon.Signal(SIGTERM);
    // Here the daemon's exit status is not checked.
    Daemon.Wait();
}

} // namespace
