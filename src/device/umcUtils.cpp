/*
 * Reads and writes the program's settings as text values in the current user's registry. Every
 * read goes through ReadValue, which swallows any failure and yields nothing, and each typed
 * getter then parses the text and falls back to its default. Every typed write formats its value
 * and passes it to WriteString, which opens the key for writing. MCRegistry hands out one shared
 * instance.
 */
#include "device/umcUtils.h"

#include "platform/Registry.h"

#include <charconv>
#include <cstdio>
#include <optional>

namespace {

// Nothing when the key cannot be opened or anything throws; otherwise whatever the registry
// returns for the value.
std::optional<std::string> ReadValue(const std::string& section, const std::string& ident)
{
    try {
        TRegistry reg(RegRoot::CurrentUser);
        if (!reg.OpenKeyReadOnly(section)) return std::nullopt;
        return reg.ReadString(ident);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

std::string TMCRegistry::ReadString(const std::string& section, const std::string& ident,
                                    const std::string& def) const
{
    return ReadValue(section, ident).value_or(def);
}

int TMCRegistry::ReadInteger(const std::string& section, const std::string& ident, int def) const
{
    auto text = ReadValue(section, ident);
    if (!text || text->empty()) return def;
    const char* first = text->data();
    const char* last = first + text->size();
    // from_chars rejects a leading plus sign, so it is skipped here: "+42" reads as 42.
    if (*first == '+') ++first;
    int value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    // The whole text must be a number that fits an int: "12a", " 12" and "99999999999" all give
    // the default.
    if (ec != std::errc() || end != last) return def;
    return value;
}

bool TMCRegistry::ReadBool(const std::string& section, const std::string& ident, bool def) const
{
    // The default becomes 1 or 0, so unreadable text keeps it; "2" reads as true.
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

TDateTime TMCRegistry::ReadDate(const std::string& section, const std::string& ident, TDateTime def) const
{
    auto text = ReadValue(section, ident);
    return text ? tvx::StrToDateDef(*text, def) : def;
}

void TMCRegistry::WriteString(const std::string& section, const std::string& ident, const std::string& value)
{
    TRegistry reg(RegRoot::CurrentUser);
    // The second argument lets the key be created when it is missing.
    reg.OpenKey(section, true);
    reg.WriteString(ident, value);
}

void TMCRegistry::WriteInteger(const std::string& section, const std::string& ident, int value)
{
    WriteString(section, ident, std::to_string(value));
}

void TMCRegistry::WriteBool(const std::string& section, const std::string& ident, bool value)
{
    WriteString(section, ident, value ? "1" : "0");
}

void TMCRegistry::WriteDate(const std::string& section, const std::string& ident, TDateTime value)
{
    WriteString(section, ident, tvx::DateToStr(value));
}

bool TMCRegistry::GetCheckUpdates() const
{
    return ReadBool(FMCSettingsKey, "CheckUpdatesOnStart", true);
}

void TMCRegistry::SetCheckUpdates(bool value)
{
    WriteBool(FMCSettingsKey, "CheckUpdatesOnStart", value);
}

TUpdateLaterOption TMCRegistry::GetUpdateLaterOption() const
{
    int v = ReadInteger(FMCSettingsKey, "UpdateLaterOption", uloNone);
    // A number outside the enumeration would not be a valid option.
    return v >= uloNone && v <= uloSkipVersion ? TUpdateLaterOption(v) : uloNone;
}

void TMCRegistry::SetUpdateLaterOption(TUpdateLaterOption value)
{
    WriteInteger(FMCSettingsKey, "UpdateLaterOption", int(value));
}

TDateTime TMCRegistry::GetUpdateLaterRefDate() const
{
    return ReadDate(FMCSettingsKey, "UpdateLaterRefDate", 0);
}

void TMCRegistry::SetUpdateLaterRefDate(TDateTime value)
{
    WriteDate(FMCSettingsKey, "UpdateLaterRefDate", value);
}

static std::string ProfileValueName(uint16_t vendorID, uint16_t productID)
{
    char name[9];
    // Precision 4 pads each ID to four upper-case hex digits, so vendor 0x2958 and product 0x7101
    // give "29587101". Eight digits plus the terminator fill the nine bytes.
    std::snprintf(name, sizeof name, "%.4X%.4X", vendorID, productID);
    return name;
}

std::string TMCRegistry::GetLastUsedProfile(uint16_t vendorID, uint16_t productID) const
{
    return ReadString(FMCLastUsedProfilesKey, ProfileValueName(vendorID, productID), "Default");
}

void TMCRegistry::SetLastUsedProfile(uint16_t vendorID, uint16_t productID, const std::string& value)
{
    WriteString(FMCLastUsedProfilesKey, ProfileValueName(vendorID, productID), value);
}

TMCRegistry& MCRegistry()
{
    // Constructed on the first call; C++ runs that initialization once, even across threads.
    static TMCRegistry instance;
    return instance;
}
