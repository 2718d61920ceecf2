/*
 * Sends log entries to one of three places, chosen anew on each Write: a sink installed with
 * SetLogSink, else the file named by TARNVOX_SYSTEM_LOG_FILE, else syslog. One mutex guards the
 * installed sink and the identifier last passed to openlog. The sink is copied out under the mutex
 * and called without it. The file path appends one tab-separated line per entry.
 */
#include "platform/SystemLog.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace tvx {

namespace {

std::mutex& LogMutex()
{
    static std::mutex m;
    return m;
}

// Guarded by LogMutex().
std::shared_ptr<LogSink>& CurrentSink()
{
    static std::shared_ptr<LogSink> sink;
    return sink;
}

std::string& OpenedIdent()
{
    static std::string ident;
    return ident;
}

// Tabs are escaped as well as line ends and backslashes, so each entry stays on one line with
// exactly three tab-separated fields: identifier, type name and message.
std::string EscapeLine(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void WriteToFile(const char* path, const std::string& ident, LogEntryType type, const std::string& message)
{
    std::string line = EscapeLine(ident) + "\t" + LogEntryTypeName(type) + "\t" + EscapeLine(message) + "\n";
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // The entry is dropped when the file cannot be opened.
    if (fd < 0) return;
    // One write per entry keeps lines of several processes whole.
    const char* p = line.data();
    size_t left = line.size();
    // A short write continues from where it stopped, and EINTR retries. Any other failure, or a
    // write of zero bytes, drops the rest of the line.
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= size_t(n);
    }
    close(fd);
}

} // namespace

const char* LogEntryTypeName(LogEntryType type)
{
    switch (type) {
    case LogEntryType::Information:
        return "information";
    case LogEntryType::Success:
        return "success";
    case LogEntryType::Warning:
        return "warning";
    case LogEntryType::Error:
        return "error";
    }
    // Reached only for a value outside the four named ones.
    return "information";
}

int SyslogPriority(LogEntryType type)
{
    switch (type) {
    case LogEntryType::Information:
        return LOG_INFO;
    case LogEntryType::Success:
        // Success maps to notice, one level above information.
        return LOG_NOTICE;
    case LogEntryType::Warning:
        return LOG_WARNING;
    case LogEntryType::Error:
        return LOG_ERR;
    }
    return LOG_INFO;
}

void SetLogSink(LogSink sink)
{
    std::lock_guard lock(LogMutex());
    // An empty function clears the sink, so Write falls back to the file or to syslog.
    CurrentSink() = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
}

SystemLog::SystemLog(std::string ident, int facility) : ident_(std::move(ident)), facility_(facility) {}

void SystemLog::Write(LogEntryType type, const std::string& message) const
{
    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard lock(LogMutex());
        // The shared_ptr copy keeps the sink alive while it runs, even if SetLogSink replaces it
        // meanwhile. The call itself happens without the mutex held.
        sink = CurrentSink();
    }
    if (sink) {
        (*sink)(ident_, type, message);
        return;
    }
    // Read on every call, so setting or clearing the variable takes effect at once.
    if (const char* file = std::getenv("TARNVOX_SYSTEM_LOG_FILE"); file && *file) {
        WriteToFile(file, ident_, type, message);
        return;
    }
    std::lock_guard lock(LogMutex());
    // openlog keeps the pointer, so the identifier lives in a static string.
    if (OpenedIdent() != ident_) {
        closelog();
        OpenedIdent() = ident_;
        openlog(OpenedIdent().c_str(), LOG_PID, facility_);
    }
    // The message is passed through "%s", so any '%' in it is logged as written.
    syslog(facility_ | SyslogPriority(type), "%s", message.c_str());
}

} // namespace tvx
