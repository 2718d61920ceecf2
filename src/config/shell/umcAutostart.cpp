/*
 * Reads and writes the XDG autostart entry for the program. Enabled state comes from the user's
 * entry when one exists, otherwise from the first system folder holding an entry of that name.
 * Enabling writes the packaged entry with its Exec line replaced by the quoted executable path;
 * disabling writes a hiding entry when a system entry would still start the program, and removes
 * the user's file otherwise. Any failure comes back as one runtime_error naming the file.
 */
#include "shell/umcAutostart.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "TarnvoxAutostartEntry.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace {

// Exec values quote arguments with reserved characters; inside the quotes
// ", `, $ and \ are escaped.
std::string QuoteExecArgument(const std::string& Path)
{
    // A literal % is written %%, quoted or not.
    std::string Arg;
    // "/opt/50%/tv" becomes "/opt/50%%/tv" and, having no reserved character, is returned
    // unquoted.
    for (char C : Path)
        Arg += C == '%' ? std::string("%%") : std::string(1, C);
    if (Arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`=") == std::string::npos) return Arg;
    std::string Quoted = "\"";
    for (char C : Arg) {
        // For the path a\b: the quotes give "a\\b", and the second pass below doubles every
        // backslash, so the line holds "a\\\\b".
        if (C == '"' || C == '`' || C == '$' || C == '\\') Quoted += '\\';
        Quoted += C;
    }
    // The entry format escapes backslashes once more in every string value.
    std::string Escaped;
    for (char C : Quoted + "\"") {
        if (C == '\\') Escaped += '\\';
        Escaped += C;
    }
    return Escaped;
}

std::vector<fs::path> SystemConfigFolders()
{
    const char* Dirs = std::getenv("XDG_CONFIG_DIRS");
    // An unset or empty variable means /etc/xdg; empty and relative pieces of the list are
    // skipped.
    std::string List = Dirs && *Dirs ? Dirs : "/etc/xdg";
    std::vector<fs::path> Folders;
    std::stringstream In(List);
    for (std::string Dir; std::getline(In, Dir, ':');)
        if (fs::path(Dir).is_absolute()) Folders.emplace_back(Dir);
    return Folders;
}

// An entry starts its program unless its [Desktop Entry] group says
// Hidden=true (or the GNOME switch says false).
bool EntryStarts(const fs::path& File)
{
    std::ifstream In(File);
    // A file that cannot be opened counts as not starting.
    if (!In) return false;
    bool InEntry = false;
    for (std::string Line; std::getline(In, Line);) {
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        if (!Line.empty() && Line.front() == '[') {
            // Keys count only inside the [Desktop Entry] group and are matched as whole lines,
            // without trimming spaces.
            InEntry = Line == "[Desktop Entry]";
            continue;
        }
        if (!InEntry) continue;
        if (Line == "Hidden=true" || Line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

bool SystemEntryStarts()
{
    // The first system folder that has the entry decides.
    for (const fs::path& Folder : SystemConfigFolders()) {
        const fs::path File = Folder / "autostart" / AutostartEntryName;
        std::error_code Ec;
        // The first folder with the file decides even when its entry hides itself; a failed
        // existence check counts as no file.
        if (fs::exists(File, Ec)) return EntryStarts(File);
    }
    return false;
}

} // namespace

fs::path AutostartEntryPath()
{
    return tvx::ConfigHomeFolder() / "autostart" / AutostartEntryName;
}

bool IsAutostartEnabled()
{
    const fs::path User = AutostartEntryPath();
    std::error_code Ec;
    // The user's own entry overrides any system entry.
    if (fs::exists(User, Ec)) return EntryStarts(User);
    return SystemEntryStarts();
}

std::string AutostartEntryText(const std::string& Executable)
{
    std::istringstream In(TarnvoxAutostartEntry);
    std::string Text;
    for (std::string Line; std::getline(In, Line);)
        Text += (Line.rfind("Exec=", 0) == 0 ? "Exec=" + QuoteExecArgument(Executable) : Line) + "\n";
    return Text;
}

void SetAutostartEnabled(bool Enabled, const std::string& Executable)
{
    const fs::path User = AutostartEntryPath();
    try {
        if (Enabled) {
            fs::create_directories(User.parent_path());
            tvx::WriteFileAtomically(User, AutostartEntryText(Executable));
        } else if (SystemEntryStarts()) {
            fs::create_directories(User.parent_path());
            tvx::WriteFileAtomically(User, "[Desktop Entry]\nType=Application\nName=Tarnvox\nHidden=true\n");
        } else {
            // Removing a file that does not exist returns false without throwing.
            fs::remove(User);
        }
    } catch (const std::exception& E) {
        // The original exception type is lost; only its text is kept after the file and the
        // action.
        throw std::runtime_error("cannot " + std::string(Enabled ? "write" : "remove") +
                                 " the autostart entry " + User.string() + ": " + E.what());
    }
}
