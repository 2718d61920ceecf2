#pragma once
// Settings store and the program's folders.
//
// Settings live in the current user's registry below "\Software\Orvane
// Zorazo\Tarnvox", every value as text (integers in decimal, Booleans "0" or
// "1", dates in the user's short date format). Reads never fail: a missing
// key or value, unreadable text or an unreadable hive give the default.
// Writes create the key; their failures raise ERegistryException.
#include <cstdint>
#include <string>

#include "platform/DateTime.h"
#include "platform/ProgramFolders.h"

enum TUpdateLaterOption { uloNone = 0, uloNextWeek = 1, uloSkipVersion = 2 };

class TMCRegistry {
public:
    TMCRegistry() = default;

    const std::string FMCBaseKey = "\\Software\\Orvane Zorazo\\Tarnvox";
    const std::string FMCSettingsKey = "\\Software\\Orvane Zorazo\\Tarnvox\\Settings";
    const std::string FMCProfilesKey = "\\Software\\Orvane Zorazo\\Tarnvox\\Profiles";
    const std::string FMCLastUsedProfilesKey = FMCProfilesKey + "\\LastUsed";

    // Ini-file style access: a key path is the section, a value name the ident.
    std::string ReadString(const std::string& section, const std::string& ident,
                           const std::string& def) const;
    int ReadInteger(const std::string& section, const std::string& ident, int def) const;
    // Any integer other than 0 reads as true.
    bool ReadBool(const std::string& section, const std::string& ident, bool def) const;
    TDateTime ReadDate(const std::string& section, const std::string& ident, TDateTime def) const;
    void WriteString(const std::string& section, const std::string& ident, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& ident, int value);
    void WriteBool(const std::string& section, const std::string& ident, bool value);
    void WriteDate(const std::string& section, const std::string& ident, TDateTime value);

    // "CheckUpdatesOnStart", default true.
    bool GetCheckUpdates() const;
    void SetCheckUpdates(bool value);
    // "UpdateLaterOption", default uloNone (also for numbers outside the enumeration).
    TUpdateLaterOption GetUpdateLaterOption() const;
    void SetUpdateLaterOption(TUpdateLaterOption value);
    // "UpdateLaterRefDate", date only; 0 when missing or unreadable.
    TDateTime GetUpdateLaterRefDate() const;
    void SetUpdateLaterRefDate(TDateTime value);
    // The value named VVVVPPPP (upper-case hex) below FMCLastUsedProfilesKey, default "Default".
    std::string GetLastUsedProfile(uint16_t vendorID, uint16_t productID) const;
    void SetLastUsedProfile(uint16_t vendorID, uint16_t productID, const std::string& value);
};

// The program-wide settings store, made on first use.
TMCRegistry& MCRegistry();
