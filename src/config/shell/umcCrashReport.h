#pragma once
// Crash reports. When the program dies of a fatal signal (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT) or calls std::terminate, a text report is written
// to the given folder: program and version, process, time, reason, the
// program's custom lines and a backtrace. The program then ends as it would
// have without the reporter.
//
// A signal handler may not call arbitrary code, so custom lines are asked of
// their providers ahead of time: whenever RefreshCrashReportLines() runs (the
// program calls it when what the lines describe changes) and once more on
// std::terminate. A fatal signal reports the lines of the last refresh.
//
// No Qt here: the handler must work whatever state the windows are in.
#include <functional>
#include <string>
#include <vector>

// Installs the handlers; a later call replaces the folder and program name.
// Report files are named "<Program>-crash-<seconds>-<pid>.txt".
void InstallCrashReporter(const std::string& Folder, const std::string& Program, const std::string& Version);
bool CrashReporterInstalled();

// A provider appends its lines; each becomes one line of the report.
using TCrashReportLinesProvider = std::function<void(std::vector<std::string>& Lines)>;
// Returns an id for RemoveCrashReportLinesProvider.
int AddCrashReportLinesProvider(TCrashReportLinesProvider Provider);
void RemoveCrashReportLinesProvider(int Id);
// Asks every provider for its lines now and keeps them for a crash. A
// provider that throws adds a line saying so.
void RefreshCrashReportLines();
