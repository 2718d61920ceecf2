/*
 * Holds a fixed table of emulated models and looks them up by product ID, by bootloader ID, or by
 * a text key. The text lookup first compares family names with spaces removed and case folded.
 * Failing that, it reads the key as up to four hex digits, with or without a "0x" prefix, and
 * passes it to the numeric lookup. The numeric lookup tries product IDs before bootloader IDs.
 * Table order decides every tie, since each search returns its first match.
 */
#include "devsim/DevsimModels.h"

#include <cctype>
#include <cstdio>

#include "device/umcConsts.h"

namespace tvx::devsim {

std::string TDevsimModel::ProductName() const
{
    char b[64];
    // A 64-byte buffer holds any family name up to 58 characters; snprintf truncates longer ones
    // rather than overrunning.
    std::snprintf(b, sizeof b, "%s %04X", Family, ProductID);
    return b;
}

std::string TDevsimModel::BootloaderName() const
{
    // Only PID_SorrelBL gets the first name; every other bootloader ID gets the second.
    return BootloaderID == PID_SorrelBL ? "Sorrel Bootloader" : "Corvel 7G Bootloader";
}

const std::vector<TDevsimModel>& DevsimModels()
{
    // A function-local static is built once, on first call. References into it, and pointers
    // returned by FindDevsimModel, stay valid for the rest of the program.
    static const std::vector<TDevsimModel> models = {
        {0x7101, PID_SorrelBL, "Sorrel", 3, 2, true, false, 0},
        {0x7103, PID_Corvel7GBL, "Sorrel 65", 3, 2, true, false, 0},
        {0x7105, PID_Corvel7GBL, "Sorrel 65", 3, 2, true, false, 0},
        {0x7107, PID_Corvel7GBL, "Sorrel 65", 3, 2, true, false, 0},
        {0x7109, PID_Corvel7GBL, "Sorrel 65", 3, 2, true, false, 0},
        {0x7111, PID_Corvel7GBL, "Sorrel 65", 3, 2, true, false, 0},
        {0x7201, PID_Corvel7GBL, "Tabor Pro", 10, 3, true, true, 1},
        {0x7203, PID_Corvel7GBL, "Tabor", 10, 3, true, true, 1},
        {0x7205, PID_Corvel7GBL, "Tabor", 10, 3, true, true, 1},
        {0x7207, PID_Corvel7GBL, "Tabor", 10, 3, true, true, 1},
        {0x7209, PID_Corvel7GBL, "Tabor", 10, 3, true, true, 1},
        {0x7211, PID_Corvel7GBL, "Tabor", 10, 3, true, true, 1},
        {0x7213, PID_Corvel7GBL, "Tabor", 10, 3, true, true, 1},
        {0x7215, PID_Corvel7GBL, "Tabor", 10, 3, true, true, 1},
        {0x7217, PID_Corvel7GBL, "Tabor", 10, 3, true, true, 1},
        {0x7301, PID_Corvel7GBL, "Treadle", 4, 3, true, true, 1},
        {0x7401, PID_Corvel7GBL, "Bracer", 1, 3, true, true, 1},
        {0x7501, PID_Corvel7GBL, "Lattice 4m", 1, 2, true, true, 1},
        {0x7503, PID_Corvel7GBL, "Lattice 4m", 1, 2, true, true, 1},
        {0x7601, PID_Corvel7GBL, "Link 7G", 1, 3, true, true, 1},
        {0x7603, PID_Corvel7GBL, "Link 7G", 1, 3, true, true, 1},
        {0x7605, PID_Corvel7GBL, "Link 7G", 1, 3, true, true, 1},
        {0x7651, PID_Corvel7GBL, "Link 7G", 1, 3, true, true, 1},
        {0x7653, PID_Corvel7GBL, "Link 7G", 1, 3, true, true, 1},
        {0x7701, PID_Corvel7GBL, "Palmer", 13, 3, true, true, 1},
        {0x7801, PID_Corvel7GBL, "Tabor", 10, 3, true, true, 1},
        {0x7803, PID_Corvel7GBL, "Quarto", 10, 3, true, true, 1},
        {0x7805, PID_Corvel7GBL, "Quarto", 10, 3, true, true, 1},
        {0x7901, PID_Corvel7GBL, "Circlet Mono", 10, 3, true, true, 1},
        {0x7903, PID_Corvel7GBL, "Circlet Stereo", 10, 3, true, true, 2},
    };
    return models;
}

const TDevsimModel* FindDevsimModel(uint16_t productId)
{
    // Product IDs win over bootloader IDs. A bootloader ID resolves to the first model in table
    // order that uses it.
    for (auto& m : DevsimModels())
        if (m.ProductID == productId) return &m;
    for (auto& m : DevsimModels())
        if (m.BootloaderID == productId) return &m;
    return nullptr;
}

// Removes only space characters, not tabs, and lowercases the rest, so "Tabor Pro" becomes
// "taborpro". The cast to unsigned char keeps tolower defined for bytes above 0x7F.
static std::string Squash(std::string_view s)
{
    std::string r;
    for (char c : s)
        if (c != ' ') r += char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

const TDevsimModel* FindDevsimModel(std::string_view nameOrPid)
{
    std::string key = Squash(nameOrPid);
    for (auto& m : DevsimModels())
        if (Squash(m.Family) == key) return &m;
    // rfind at position 0 is a prefix test. The key is already lowercased, so "0X7203" also loses
    // its prefix and becomes "7203".
    std::string hex = key.rfind("0x", 0) == 0 ? key.substr(2) : key;
    // Allowing at most four lowercase hex digits means stoul cannot throw and its result fits a
    // uint16_t. A bare "0x" leaves the string empty and returns null.
    if (hex.empty() || hex.size() > 4 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        return nullptr;
    return FindDevsimModel(uint16_t(std::stoul(hex, nullptr, 16)));
}

} // namespace tvx::devsim
