/*
 * Writes one controller's run as text lines to a file that several programs may share. The
 * constructor takes a controller number, counted across the whole process, and writes the run's
 * header line. Each event method builds its text and passes it to Line. Line stamps every text
 * line with the time of day and the "process.controller" tag, then writes the lot with one fputs
 * and a flush under FLock. Enumerated keeps the last list it wrote, under the same lock, so a
 * repeated unchanged enumeration writes nothing. EnumerateFailed clears that memory.
 */
#include "hid/HidTrace.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

#include "platform/QuotedText.h"

namespace tvx::hid {

namespace {

// Controllers of this process, in the order they were made: a replay gives
// the n-th controller the recording of the n-th.
std::atomic<int> gControllers{0};

// Compares every member of THidAttributes, so a change in any one of them (even Path alone) makes
// Enumerated write the list again.
bool SameAttributes(const THidAttributes& a, const THidAttributes& b)
{
    return a.InstanceId == b.InstanceId && a.VendorID == b.VendorID && a.ProductID == b.ProductID &&
           a.ProductName == b.ProductName && a.SerialNumber == b.SerialNumber &&
           a.Manufacturer == b.Manufacturer && a.InputReportLength == b.InputReportLength &&
           a.FeatureReportLength == b.FeatureReportLength && a.ParentId == b.ParentId && a.Path == b.Path &&
           a.NumberedReports == b.NumberedReports && a.UsagePage == b.UsagePage && a.Usage == b.Usage;
}

} // namespace

// An unset or empty variable means no tracing. An open failure only warns and returns null, so the
// controller runs untraced.
std::unique_ptr<THidTrace> THidTrace::FromEnvironment(const std::string& backendName)
{
    const char* path = std::getenv("TARNVOX_HID_TRACE");
    if (!path || !*path) return nullptr;
    // Append mode, so runs of several programs and processes add to one file instead of truncating
    // it.
    std::FILE* f = std::fopen(path, "a");
    if (!f) {
        std::fprintf(stderr, "tarnvox: cannot open HID trace file %s: %s\n", path, std::strerror(errno));
        return nullptr;
    }
    // The trace now owns the FILE; the destructor closes it.
    return std::make_unique<THidTrace>(f, backendName);
}

THidTrace::THidTrace(std::FILE* f, const std::string& backendName) : FFile(f)
{
    // The atomic pre-increment gives each trace a distinct number even when controllers are made
    // on different threads: 1 for the first, 2 for the second.
    const int controller = ++gControllers;
    FTag = std::to_string(getpid()) + "." + std::to_string(controller);
    std::string header = "# tarnvox HID trace 2: program " + std::string(program_invocation_short_name) +
                         ", process " + std::to_string(getpid()) + ", controller " +
                         std::to_string(controller) + ", backend " + backendName + "\n";
    std::lock_guard<std::mutex> g(FLock);
    std::fputs(header.c_str(), FFile);
    std::fflush(FFile);
}

THidTrace::~THidTrace()
{
    std::fclose(FFile);
}

// Trims trailing zeros, then prints the rest as hex and folds long runs. Example: a 65-byte report
// "00 1f" followed by 63 zeros gives used = 2, and 63 >= 4, so the text is "00 1f +63 zero bytes".
// With only 3 trailing zeros, used goes back to n and they are printed. An all-zero report prints
// just the count.
std::string THidTrace::Hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    size_t used = n;
    while (used > 0 && p[used - 1] == 0)
        --used;
    // Keep short zero tails; a long one becomes a count.
    if (n - used < 4) used = n;
    std::string s;
    // Sized for "xx " per byte plus the zero-count suffix; this only avoids regrowth.
    s.reserve(used * 3 + 24);
    for (size_t i = 0; i < used;) {
        if (i) s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
        // A long run of one byte (an erased flash page) as "ff*200".
        size_t run = 1;
        // Runs are counted only within the kept bytes, so the trimmed zero tail is never folded
        // into a "*N" run. Seven equal bytes (below MinRun, 8) are still written one by one.
        while (i + run < used && p[i + run] == p[i])
            ++run;
        if (run >= MinRun) {
            s += "*" + std::to_string(run);
            i += run;
        } else {
            ++i;
        }
    }
    if (used < n) s += " +" + std::to_string(n - used) + " zero bytes";
    return s;
}

std::string THidTrace::AttributesText(const THidAttributes& a)
{
    // The longest fixed part (4-digit ids, 5-digit lengths, "yes") is 80 characters, so 96 leaves
    // room for the terminator.
    char ids[96];
    std::snprintf(ids, sizeof ids,
                  " vendor %04X product %04X input %u feature %u usage %04X:%04X numbered %s", a.VendorID,
                  a.ProductID, unsigned(a.InputReportLength), unsigned(a.FeatureReportLength), a.UsagePage,
                  a.Usage, a.NumberedReports ? "yes" : "no");
    return QuoteText(a.InstanceId) + ids + " parent " + QuoteText(a.ParentId) + " name " +
           QuoteText(a.ProductName) + " serial " + QuoteText(a.SerialNumber) + " manufacturer " +
           QuoteText(a.Manufacturer) + " path " + QuoteText(a.Path);
}

std::string THidTrace::FailureText(int code, const std::string& text)
{
    return ": errno " + std::to_string(code) + " (" + text + ")";
}

// A text holding newlines becomes several lines with the same stamp and tag. Enumerated's "ENUM 2
// interfaces\nIFACE ...\nIFACE ..." becomes three lines sharing one time.
void THidTrace::Line(const std::string& text)
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm t;
    localtime_r(&tv.tv_sec, &t);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%06ld ", t.tm_hour, t.tm_min, t.tm_sec,
                  long(tv.tv_usec));
    // One write per event, so the lines of programs sharing the file never mix.
    std::string all;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        all += stamp + FTag + " " + text.substr(from, end - from) + "\n";
        from = end + 1;
    }
    // The lock keeps lines from this trace's threads whole and in the order their fputs calls run.
    std::lock_guard<std::mutex> g(FLock);
    std::fputs(all.c_str(), FFile);
    std::fflush(FFile);
}

void THidTrace::Note(const std::string& id, const char* what)
{
    Line(std::string(what) + " " + id);
}

// Compares and stores under FLock in an inner block and releases it before Line. Line takes the
// same non-recursive mutex, so calling it while still holding the lock would deadlock.
void THidTrace::Enumerated(const std::vector<THidAttributes>& list)
{
    {
        std::lock_guard<std::mutex> g(FLock);
        // The size check comes first because the three-iterator std::equal reads list.size()
        // elements of FLastList.
        const bool same = FListed && list.size() == FLastList.size() &&
                          std::equal(list.begin(), list.end(), FLastList.begin(), SameAttributes);
        if (same) return;
        FLastList = list;
        FListed = true;
    }
    std::string s = "ENUM " + std::to_string(list.size()) + " interfaces";
    for (const THidAttributes& a : list)
        s += "\nIFACE " + AttributesText(a);
    Line(s);
}

// Writes the failure with its errno and message, and clears FListed so that any following list is
// written even if it equals the last one.
void THidTrace::EnumerateFailed(const EHidError& e)
{
    {
        std::lock_guard<std::mutex> g(FLock);
        FListed = false; // the next list is news again
    }
    Line("ENUM failed" + FailureText(e.Code(), e.what()));
}

void THidTrace::Monitor(const THidMonitorNews& news)
{
    // News with nothing removed, added or to rescan writes no line.
    if (news.Removed.empty() && news.Added.empty() && !news.Rescan) return;
    std::string s = "MONITOR";
    if (news.Rescan) s += " rescan";
    for (auto& id : news.Removed)
        s += " removed " + QuoteText(id);
    for (auto& id : news.Added)
        s += " added " + QuoteText(id);
    Line(s);
}

// A successful exchange writes the report bytes. A failure writes "failed" when the backend was
// reached and "refused" when it was not, then the errno. Only a failed SET also shows its bytes,
// because a failed GET's buffer carries no reply from this call.
void THidTrace::Feature(bool set, const std::string& id, const uint8_t* report, size_t length,
                        const THidStatus& st, bool reached)
{
    std::string s = std::string(set ? "SET " : "GET ") + id + " len " + std::to_string(length);
    if (st.Ok())
        s += ": " + Hex(report, length);
    else
        s += (reached ? " failed" : " refused") + FailureText(st.Code, st.Text) +
             (set ? ": " + Hex(report, length) : std::string());
    Line(s);
}

void THidTrace::Input(const std::string& id, const uint8_t* report, size_t length)
{
    Line("IN  " + id + " len " + std::to_string(length) + ": " + Hex(report, length));
}

// The text comes from strerror of the same code, so the line reads like ": errno 19 (No such
// device)".
void THidTrace::InputEnded(const std::string& id, int err)
{
    Line("IN  " + id + " ended" + FailureText(err, std::strerror(err)));
}

// An empty failure writes a bare "READ id"; otherwise the failure text follows.
void THidTrace::ReadStarted(const std::string& id, const std::string& failure)
{
    Line("READ " + id + (failure.empty() ? std::string() : " failed: " + failure));
}

} // namespace tvx::hid
