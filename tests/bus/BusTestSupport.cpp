/*
 * Drives the bus tests only through outside programs: a dbus-daemon started from a generated
 * config, and gdbus for calls, property reads, name waits and signal monitoring. TPrivateBus has
 * to exist before the other helpers run, because it sets the session bus address that every gdbus
 * child inherits. Call builds a gdbus call command line and Exec runs it to the end; Property,
 * ManagedObjects and WaitForService build on these. ErrorName, ErrorText and StringValue parse
 * what gdbus prints, Literal goes the other way, and TMonitor keeps one long-running gdbus monitor
 * whose output lines it searches.
 */
#include "BusTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "devsim/DevsimClient.h"

namespace fs = std::filesystem;

namespace bustest {

TRun Exec(std::vector<std::string> Args)
{
    // Standard error is kept apart, so Out holds only the printed value and Err holds only the
    // error text that ErrorName and ErrorText parse.
    tvxtest::TChildProcess p(Args, tvxtest::TChildProcess::TStderr::Separate);
    TRun r;
    r.Out = p.Rest();
    r.Err = p.RestErr();
    // Both streams are read to their end before Wait, so the status comes after all output has
    // been taken.
    r.Status = p.Wait();
    return r;
}

TPrivateBus::TPrivateBus(const fs::path& Dir, const fs::path& ServiceDir)
{
    // The config makes the daemon listen on a socket inside Dir. The servicedir element is written
    // only when ServiceDir is not empty, and the default policy allows every send, own and
    // eavesdrop, so the service and gdbus monitor need no extra rules.
    const fs::path config = Dir / "session.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        << (Dir / "bus").string() << "</listen>\n"
        << (ServiceDir.empty() ? "" : "  <servicedir>" + ServiceDir.string() + "</servicedir>\n")
        << "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    FDaemon = std::make_unique<tvxtest::TChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                 "--print-address"},
        tvxtest::TChildProcess::TStderr::Separate);
    // With --print-address, the daemon's first stdout line is its address; the wait for it is
    // bounded at 20000. If no line comes, the environment is left untouched and Started() reports
    // false.
    FAddress = FDaemon->Line(20000);
    if (!FAddress.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", FAddress.c_str(), 1);
}

TPrivateBus::~TPrivateBus()
{
    // Removes the variable so that later tests in the process do not reach a daemon that is gone.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

std::string PathOf(const std::string& Serial)
{
    return std::string(Root) + "/" + Serial;
}

TRun Call(const std::string& Path, const std::string& Method, const std::vector<std::string>& Args)
{
    // A Method with no dot is taken as a member of the product interface, so "Reset" becomes the
    // product interface name plus ".Reset". A dotted name such as
    // "org.freedesktop.DBus.Properties.Get" is used as given.
    const std::string method =
        Method.find('.') == std::string::npos ? std::string(Product) + "." + Method : Method;
    std::vector<std::string> argv = {"gdbus",         "call", "--session", "--dest", Name,
                                     "--object-path", Path,   "--method",  method};
    argv[0] = "/usr/bin/gdbus";
    // Args are appended after the method as separate gdbus arguments, in GVariant text form;
    // Literal makes such text from a string.
    argv.insert(argv.end(), Args.begin(), Args.end());
    return Exec(argv);
}

std::string Property(const std::string& Path, const std::string& Name)
{
    TRun r = Call(Path, "org.freedesktop.DBus.Properties.Get", {Product, Name});
    // On success, trailing newlines are cut. If the output is only newlines, find_last_not_of
    // gives npos and npos + 1 wraps to 0, so the result is empty. A failure returns "error: " plus
    // stderr, so a failed expectation shows the cause.
    return r.Status == 0 ? r.Out.substr(0, r.Out.find_last_not_of('\n') + 1) : "error: " + r.Err;
}

std::string ManagedObjects()
{
    // Only stdout is returned, so a failed call shows up as an empty or partial string rather than
    // an error.
    return Call(Root, "org.freedesktop.DBus.ObjectManager.GetManagedObjects").Out;
}

bool WaitForService(int TimeoutS)
{
    // gdbus wait exits with status 0 once the name has an owner on the bus, and with another
    // status when TimeoutS runs out.
    return Exec({"/usr/bin/gdbus", "wait", "--session", "--timeout", std::to_string(TimeoutS), Name})
               .Status == 0;
}

std::string ErrorName(const TRun& R)
{
    const std::string tag = "GDBus.Error:";
    const size_t at = R.Err.find(tag);
    if (at == std::string::npos) return "";
    const size_t from = at + tag.size();
    // Takes the text between the tag and the next ": ". For "GDBus.Error:a.b.Fail: bad", this
    // gives "a.b.Fail". If no ": " follows, find returns npos and substr runs to the end of Err.
    return R.Err.substr(from, R.Err.find(": ", from) - from);
}

std::string ErrorText(const TRun& R)
{
    const std::string name = ErrorName(R);
    if (name.empty()) return "";
    // The + 2 skips the ": " after the name, so for "GDBus.Error:a.b.Fail: bad\n" the text is
    // "bad".
    const size_t from = R.Err.find(name) + name.size() + 2;
    const size_t end = R.Err.find('\n', from);
    return R.Err.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::string StringValue(const std::string& Printed)
{
    // Either quote kind may open the string, and only the same kind closes it. For ("it's",), the
    // inner ' is kept as text.
    size_t i = Printed.find_first_of("'\"");
    if (i == std::string::npos) return "";
    const char quote = Printed[i++];
    std::string out;
    for (; i < Printed.size() && Printed[i] != quote; ++i) {
        if (Printed[i] != '\\') {
            out += Printed[i];
            continue;
        }
        switch (const char c = Printed[++i]) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'v':
            out += '\v';
            break;
        case 'u': // only the control characters of ASCII come this way here
            // The four hex digits after 'u' become a single char, then i moves past them. The
            // loop's ++i then steps to the next character.
            out += char(std::stoul(Printed.substr(i + 1, 4), nullptr, 16));
            i += 4;
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string Literal(const std::string& Text)
{
    // Produces a single-quoted GVariant string literal. Quote, backslash, newline, tab and
    // carriage return are escaped, so it's becomes 'it\'s'. Every other byte is copied as it is.
    std::string out = "'";
    for (char c : Text) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\'':
            out += "\\'";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out + "'";
}

TMonitor::TMonitor(const std::string& DevsimSocket)
    : FProcess({"/usr/bin/gdbus", "monitor", "--session", "--dest", Name})
{
    // The name owner line comes first in gdbus monitor's output. Waiting for it ensures the
    // service is on the bus before any probe is plugged.
    if (WaitFor({"is owned by"}).empty()) throw std::runtime_error("gdbus monitor did not find the service");
    tvx::devsim::TDevsimClient devsim(DevsimSocket);
    const std::string probe = "objectpath '" + PathOf("PROBE") + "'";
    // Plugs the probe device and waits 2000 ms for its InterfacesAdded line, and unplugs it either
    // way. Attempts 0 to 20 make 21 tries in all before giving up.
    for (int attempt = 0;; ++attempt) {
        const int id = devsim.Plug("palmer", {"--serial", "PROBE"});
        const bool seen = !WaitFor({"InterfacesAdded", probe}, 2000).empty();
        devsim.Unplug(id);
        if (seen) break;
        if (attempt == 20) throw std::runtime_error("gdbus monitor sees no signals");
    }
    // Consumes the probe's InterfacesRemoved line so that a test's first WaitFor does not meet the
    // probe's signals.
    if (WaitFor({"InterfacesRemoved", probe}).empty()) throw std::runtime_error("the probe device stayed");
}

std::string TMonitor::WaitFor(const std::vector<std::string>& Parts, int TimeoutMs)
{
    // One deadline covers all lines read. The remaining time is recomputed before each read, so
    // lines that do not match cannot stretch the wait past TimeoutMs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        const int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
        if (left <= 0) return "";
        const std::string line = FProcess.Line(left);
        // An empty line from the process is treated like a timeout, so an ended monitor makes
        // WaitFor return empty.
        if (line.empty()) return "";
        bool all = true;
        // Each part has to appear somewhere in the same line, in any order. Lines that fail are
        // dropped and cannot be found by a later call.
        for (const std::string& p : Parts)
            all = all && line.find(p) != std::string::npos;
        if (all) return line;
    }
}

} // namespace bustest
