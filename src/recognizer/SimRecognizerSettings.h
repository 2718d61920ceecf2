#pragma once
// Settings of the simulated recognizer (libsimrecognizer.so), a stand-in for
// the speech recognizer's tools objects for tests and demonstrations. String
// values under the current user's key below; each object reads them when it
// is created.
//
//   Release     "10" or "11" (default "11"): the major version it reports
//               and which engine interface it offers
//   Available   "1" or "0" (default "1"): the engine's availability answer
//   ItemCount   the item collection's count (default "1")
//   MicButton   "1" or "0" (default "1"): whether the microphone-button
//               object can be created
//   FailCall    call names separated by commas or blanks (default none):
//               these calls fail with E_FAIL and the description
//               "Simulated failure of <name>"; CreateEngineControl and
//               CreateMicBtn make the object creation fail
//   Journal     the journal file (default: "Orvane Zorazo/Simulated
//               Recognizer/journal.txt" in the user's data folder)
//   JournalTimes "1": every line starts with the CLOCK_MONOTONIC time in
//               nanoseconds and a blank (benchmarks)
//
// Journal: every call the objects receive is appended as one line (UTF-8,
// LF line ends): the call's name and its arguments, strings in double quotes
// with backslash escapes, integers in decimal, for example
//   CreateEngineControl()
//   EngineAvailable()
//   RecognitionMimic("next field", 7)
//   MicState(3)
//   ReleaseEngineControl()
// A failing call ends its line with " failed".
#include <string>
#include <vector>

namespace simrec {

inline constexpr const char* kSettingsKey = "\\Software\\Orvane Zorazo\\Simulated Recognizer";
inline constexpr const char* kRelease = "Release";
inline constexpr const char* kAvailable = "Available";
inline constexpr const char* kItemCount = "ItemCount";
inline constexpr const char* kMicButton = "MicButton";
inline constexpr const char* kFailCall = "FailCall";
inline constexpr const char* kJournal = "Journal";
inline constexpr const char* kJournalTimes = "JournalTimes";

} // namespace simrec
