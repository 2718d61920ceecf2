#pragma once
// System log entries of four types, written to syslog under an identifier:
// information -> LOG_INFO, success -> LOG_NOTICE, warning -> LOG_WARNING,
// error -> LOG_ERR.
//
// Instead of syslog, entries can go to
//  - a sink set with SetLogSink (tests in the same process), or
//  - the file named by $TARNVOX_SYSTEM_LOG_FILE (tests of other processes):
//    one line per entry, "<ident>\t<type>\t<message>", with the type as
//    "information", "success", "warning" or "error", and line breaks, tabs
//    and backslashes in the message written as \n, \r, \t and \\.
// The sink wins over the file, the file over syslog.
#include <functional>
#include <string>
#include <syslog.h>

namespace tvx {

enum class LogEntryType { Information, Success, Warning, Error };

// "information", "success", "warning", "error".
const char* LogEntryTypeName(LogEntryType type);
int SyslogPriority(LogEntryType type);

using LogSink = std::function<void(const std::string& ident, LogEntryType type, const std::string& message)>;
// Replaces where entries go, for the whole process; an empty sink restores
// the default. Safe to call while other threads write.
void SetLogSink(LogSink sink);

class SystemLog {
public:
    // `facility` as for syslog, for example LOG_DAEMON for a service.
    explicit SystemLog(std::string ident, int facility = LOG_USER);

    void Write(LogEntryType type, const std::string& message) const;
    void Information(const std::string& message) const { Write(LogEntryType::Information, message); }
    void Success(const std::string& message) const { Write(LogEntryType::Success, message); }
    void Warning(const std::string& message) const { Write(LogEntryType::Warning, message); }
    void Error(const std::string& message) const { Write(LogEntryType::Error, message); }

    const std::string& Ident() const { return ident_; }

private:
    std::string ident_;
    int facility_;
};

} // namespace tvx
