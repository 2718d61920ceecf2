/*
 * Writes a plain-text crash report from the fatal-signal and std::terminate handlers, using only
 * state prepared ahead of time. InstallCrashReporter fills the report path prefix and header,
 * warms up backtrace, sets an alternate signal stack and installs the handlers. Providers
 * registered under integer ids supply the custom lines. RefreshCrashReportLines gathers them under
 * a mutex into whichever of two fixed buffers is idle, then publishes that buffer's index
 * atomically, so WriteReport reads one complete set. The Reporting flag lets only the first crash
 * write a report; any later one goes straight to the default action.
 */
#include "shell/umcCrashReport.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace {

// The capacities are fixed so the handler never allocates; longer texts are cut to fit.
constexpr size_t PathCapacity = 4096;
constexpr size_t HeaderCapacity = 512;
constexpr size_t LinesCapacity = 16384;
constexpr int MaxFrames = 64;

// Everything the signal handler reads is prepared here beforehand.
char ReportPrefix[PathCapacity];   // "<folder>/<Program>-crash-"
char ReportHeader[HeaderCapacity]; // "Program  : <Program> <Version>\n"

// Custom lines in two buffers: a refresh fills the one not in use, then
// switches, so the handler always reads a whole set.
struct TLinesBuffer {
    char Text[LinesCapacity];
    // Number of bytes used in Text. Text is not NUL-terminated and is written with Put's length
    // form.
    size_t Length;
};
TLinesBuffer LinesBuffers[2];
// Index (0 or 1) of the buffer the handler reads. A refresh writes into 1 minus this value and
// stores the new index only afterwards.
std::atomic<int> CurrentLines{0};

std::mutex ProvidersLock;
std::map<int, TCrashReportLinesProvider> Providers;
// Ids count up from 1 with each registration.
int NextProviderId = 1;

std::atomic<bool> InstalledFlag{false};
// Set by whichever handler runs first; exchange(true) makes every later handler skip the report
// and just end the process.
std::atomic<bool> Reporting{false};

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// A 64 KiB stack for the signal handlers, registered with sigaltstack in InstallCrashReporter.
alignas(16) char AltStack[1 << 16];

void CopyText(char* Target, size_t Capacity, const std::string& Text)
{
    // Cuts the text to Capacity - 1 bytes so the terminating NUL fits; with Capacity 4, "abcdef"
    // becomes "abc".
    size_t N = Text.size() < Capacity - 1 ? Text.size() : Capacity - 1;
    std::memcpy(Target, Text.data(), N);
    Target[N] = '\0';
}

// Async-signal-safe output helpers.
void Put(int Fd, const char* Text, size_t Length)
{
    while (Length > 0) {
        ssize_t N = write(Fd, Text, Length);
        // write may be interrupted or write only part of the text. The loop retries on EINTR,
        // continues after a short write, and gives up on any other error or a zero return.
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) return;
        Text += N;
        Length -= size_t(N);
    }
}

void Put(int Fd, const char* Text)
{
    Put(Fd, Text, std::strlen(Text));
}

// Decimal (or hexadecimal) digits of Value into Buffer; returns Buffer.
char* FormatNumber(char* Buffer, size_t Capacity, unsigned long long Value, unsigned Base = 10)
{
    char Digits[32];
    int N = 0;
    // A do/while so that zero still yields "0". Digits are collected least significant first and
    // reversed below; 255 in base 16 collects 'f','f' and gives "ff".
    do {
        unsigned D = unsigned(Value % Base);
        Digits[N++] = char(D < 10 ? '0' + D : 'a' + D - 10);
        Value /= Base;
    } while (Value != 0 && N < 32);
    size_t I = 0;
    // Copies at most Capacity - 1 digits, keeping the most significant ones when the buffer is
    // short.
    while (N > 0 && I + 1 < Capacity)
        Buffer[I++] = Digits[--N];
    Buffer[I] = '\0';
    return Buffer;
}

void PutNumber(int Fd, unsigned long long Value, unsigned Base = 10)
{
    char Buffer[32];
    Put(Fd, FormatNumber(Buffer, sizeof Buffer, Value, Base));
}

const char* SignalName(int Signal)
{
    switch (Signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    }
    return "signal";
}

// Opens a new report file; -1 when that fails.
int OpenReport()
{
    // Room for the prefix plus the time, pid, attempt suffix and extension. Append stops at the
    // end and always leaves the text terminated.
    char Path[PathCapacity + 64];
    size_t P = 0;
    auto Append = [&](const char* Text) {
        while (*Text && P + 1 < sizeof Path)
            Path[P++] = *Text++;
        Path[P] = '\0';
    };
    char Number[32];
    Append(ReportPrefix);
    Append(FormatNumber(Number, sizeof Number, (unsigned long long)time(nullptr)));
    Append("-");
    Append(FormatNumber(Number, sizeof Number, (unsigned long long)getpid()));
    // Stem marks the end of "<prefix><seconds>-<pid>", so each attempt rewrites only the suffix:
    // first "-<pid>.txt", then "-<pid>-1.txt" and so on up to "-9".
    const size_t Stem = P;
    for (int Attempt = 0; Attempt < 10; ++Attempt) {
        P = Stem;
        if (Attempt > 0) {
            Append("-");
            Append(FormatNumber(Number, sizeof Number, (unsigned long long)Attempt));
        }
        Append(".txt");
        // O_EXCL never overwrites an earlier report, and mode 0600 limits the file to its owner.
        int Fd = open(Path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Only a name that already exists leads to another attempt; any other error returns -1 at
        // once.
        if (Fd >= 0 || errno != EEXIST) return Fd;
    }
    return -1;
}

// Writes a whole report. Reason is one line without its end.
void WriteReport(const char* Reason, const char* Detail)
{
    int Fd = OpenReport();
    if (Fd < 0) return;
    Put(Fd, "Crash report\n");
    Put(Fd, ReportHeader);
    Put(Fd, "Process  : ");
    PutNumber(Fd, (unsigned long long)getpid());
    Put(Fd, "\nTime     : ");
    PutNumber(Fd, (unsigned long long)time(nullptr));
    Put(Fd, " (seconds since 1970-01-01 UTC)\nReason   : ");
    Put(Fd, Reason);
    if (Detail && *Detail) {
        Put(Fd, ": ");
        Put(Fd, Detail);
    }
    Put(Fd, "\n\nCustom lines:\n");
    // Reads the buffer last published; a refresh in progress writes only to the other one.
    const TLinesBuffer& Lines = LinesBuffers[CurrentLines.load()];
    Put(Fd, Lines.Text, Lines.Length);
    Put(Fd, "\nBacktrace:\n");
    void* Frames[MaxFrames];
    int Count = backtrace(Frames, MaxFrames);
    // backtrace_symbols_fd writes the symbol lines straight to the file without allocating.
    backtrace_symbols_fd(Frames, Count, Fd);
    close(Fd);
}

void SignalHandler(int Signal, siginfo_t* Info, void*)
{
    if (!Reporting.exchange(true)) {
        // Builds "signal <n> (<name>)" in fixed stack buffers.
        char Reason[96] = "signal ";
        char Number[32];
        std::strcat(Reason, FormatNumber(Number, sizeof Number, (unsigned long long)Signal));
        std::strcat(Reason, " (");
        std::strcat(Reason, SignalName(Signal));
        std::strcat(Reason, ")");
        char Detail[48] = "";
        // Only a fault sent by the kernel has an address worth showing.
        if (Signal != SIGABRT && Info && Info->si_code > 0) {
            std::strcat(Detail, "address 0x");
            std::strcat(Detail, FormatNumber(Number, sizeof Number,
                                             (unsigned long long)(uintptr_t)Info->si_addr, 16));
        }
        WriteReport(Reason, Detail);
    }
    // The handler was reset on entry: the signal, raised again, now ends the
    // process the ordinary way (core dump included).
    signal(Signal, SIG_DFL);
    raise(Signal);
}

void TerminateHandler()
{
    if (!Reporting.exchange(true)) {
        std::string Detail;
        // Rethrowing the current exception is how its message is reached. Without one, Detail
        // stays empty and the reason becomes "std::terminate called".
        if (std::exception_ptr Current = std::current_exception()) {
            try {
                std::rethrow_exception(Current);
            } catch (const std::exception& E) {
                Detail = E.what();
            } catch (...) {
                Detail = "an exception of unknown type";
            }
        }
        // The lines as they are now, unless the providers are busy (a
        // terminate from inside a refresh).
        if (ProvidersLock.try_lock()) {
            ProvidersLock.unlock();
            try {
                RefreshCrashReportLines();
            } catch (...) {
            }
        }
        WriteReport(Detail.empty() ? "std::terminate called" : "unhandled exception", Detail.c_str());
    }
    // abort() must not write a second report.
    signal(SIGABRT, SIG_DFL);
    std::abort();
}

} // namespace

void InstallCrashReporter(const std::string& Folder, const std::string& Program, const std::string& Version)
{
    std::string Prefix = Folder;
    // A folder without a trailing slash gets one; an empty folder leaves the prefix relative to
    // the working directory.
    if (!Prefix.empty() && Prefix.back() != '/') Prefix += '/';
    CopyText(ReportPrefix, sizeof ReportPrefix, Prefix + Program + "-crash-");
    CopyText(ReportHeader, sizeof ReportHeader, "Program  : " + Program + " " + Version + "\n");
    // The prefix and header change on every call, but the warm-up, the stack and the handlers are
    // set up only once.
    if (InstalledFlag.exchange(true)) return;

    // backtrace() loads its unwinder on first use, which a signal handler
    // must not do.
    void* Frames[2];
    backtrace(Frames, 2);

    // A stack overflow leaves no stack for the handler: give it its own.
    stack_t Stack{};
    Stack.ss_sp = AltStack;
    Stack.ss_size = sizeof AltStack;
    sigaltstack(&Stack, nullptr);

    struct sigaction Action {};
    Action.sa_sigaction = SignalHandler;
    // SA_ONSTACK runs the handler on AltStack. SA_RESETHAND restores the default action on entry,
    // which the re-raise in SignalHandler relies on.
    Action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&Action.sa_mask);
    for (int Signal : FatalSignals)
        sigaction(Signal, &Action, nullptr);
    std::set_terminate(TerminateHandler);
}

bool CrashReporterInstalled()
{
    return InstalledFlag.load();
}

int AddCrashReportLinesProvider(TCrashReportLinesProvider Provider)
{
    std::lock_guard<std::mutex> Guard(ProvidersLock);
    int Id = NextProviderId++;
    Providers.emplace(Id, std::move(Provider));
    return Id;
}

void RemoveCrashReportLinesProvider(int Id)
{
    std::lock_guard<std::mutex> Guard(ProvidersLock);
    Providers.erase(Id);
}

void RefreshCrashReportLines()
{
    std::string Text;
    {
        std::lock_guard<std::mutex> Guard(ProvidersLock);
        // Providers run in id order, which is the order they were added, and each fills its own
        // vector.
        for (auto& [Id, Provider] : Providers) {
            std::vector<std::string> Lines;
            try {
                Provider(Lines);
            } catch (const std::exception& E) {
                // An exception ends only this provider's part. Lines it appended before throwing
                // are kept, followed by the note.
                Lines.push_back(std::string("(custom lines failed: ") + E.what() + ")");
            } catch (...) {
                Lines.push_back("(custom lines failed)");
            }
            for (const std::string& Line : Lines)
                Text += Line + "\n";
        }
    }
    // Text beyond LinesCapacity bytes is dropped. Switching CurrentLines only after the copy means
    // a crash sees either the old set or the new one, whole.
    const int Next = 1 - CurrentLines.load();
    TLinesBuffer& Buffer = LinesBuffers[Next];
    Buffer.Length = Text.size() < LinesCapacity ? Text.size() : LinesCapacity;
    std::memcpy(Buffer.Text, Text.data(), Buffer.Length);
    CurrentLines.store(Next);
}
