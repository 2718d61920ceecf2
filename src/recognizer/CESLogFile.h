#pragma once
// The worker's log "TarnvoxDI1.log" beside its executable: a start line, one
// line per message (each written, flushed and closed at once, so a terminated
// worker loses nothing) and two end lines on a normal exit. Lines end with
// CR LF and are written in the character set of the user's locale; dates and
// names follow the user's locale (LC_TIME) too.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

// A log file that could not be opened or written; the message names the file
// and the reason.
class ECESLogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TCESLogFile {
public:
    TCESLogFile();
    // Closes the file if it is open, without end lines.
    ~TCESLogFile();
    TCESLogFile(const TCESLogFile&) = delete;
    TCESLogFile& operator=(const TCESLogFile&) = delete;

    // The base name "TarnvoxDI1" until the log is first opened, then the full path.
    std::string LogFile = "TarnvoxDI1";
    // The text (UTF-8) the next OWCStdErrorMsg writes.
    std::string StdErrorMsg;
    // The full path, fixed at the first opening.
    std::string TempLogFile;

    bool IsOpen() const { return FFile != nullptr; }

    // Opens the log at its end (creating it), writes the start line, flushes
    // and leaves the file open.
    void OpenLogFile();
    // Opens the log if needed, writes StdErrorMsg as a message line, flushes
    // and closes it.
    void OWCStdErrorMsg();
    // Opens the log if needed, writes the end line and a line holding one
    // space, flushes and closes it.
    void CloseLogFile();

    // The folder the log goes to: the executable's unless set (tests).
    void SetFolder(const std::filesystem::path& Folder) { FFolder = Folder; }
    // The local time the lines carry: now unless set (tests).
    void SetClock(std::function<std::tm()> Clock) { FClock = std::move(Clock); }

    // "Logging started: " and "Logging ended: " follow with this: full
    // weekday, day, full month, year - hours:minutes.
    static std::string LongDateTime(const std::tm& Time);
    // Short date and long time of the locale; no time at exactly midnight.
    static std::string ShortDateTime(const std::tm& Time);
    // UTF-8 text in the locale's character set ('?' for what it lacks).
    static std::string ToLocaleCharset(const std::string& Utf8);

private:
    void Open();
    void WriteLine(const std::string& Line);
    void Close();
    std::tm Now() const;

    std::FILE* FFile = nullptr;
    std::filesystem::path FFolder;
    std::function<std::tm()> FClock;
};
