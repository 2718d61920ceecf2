#pragma once
// The voice-command database shared by the configuration program and the
// worker: commands referenced by voice-command actions, kept in the file
// "commands.dat" in the textual object notation of stored forms.
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

enum TDeviceCommandType : int {
    ctHeardword = 0,
    ctKeystrokes = 1,
    ctScript = 2,
    ctString = 3,
};

// "Heardword", "Keystrokes", "Script", "String"; "" for other values.
std::string_view DeviceCommandNames(int value);

// A file that cannot be read as a command database. The message names the
// file, the line and what was expected.
class ECommandDBError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TDeviceCommands;

class TDeviceCommand {
public:
    // Texts are UTF-8.
    std::string CommandName;
    int CommandID = 0;
    std::string Description;
    std::string CommandText;
    std::string CommandWindow;
    // A TDeviceCommandType; other values are kept as they are.
    int CommandType = ctHeardword;

    void Assign(const TDeviceCommand& source);
    bool operator==(const TDeviceCommand&) const = default;
};

// Owns its commands; a command's address stays valid until it is deleted.
class TDeviceCommands {
public:
    TDeviceCommands() = default;
    TDeviceCommands(const TDeviceCommands& other) { Assign(other); }
    TDeviceCommands& operator=(const TDeviceCommands& other)
    {
        if (this != &other) Assign(other);
        return *this;
    }
    TDeviceCommands(TDeviceCommands&&) = default;
    TDeviceCommands& operator=(TDeviceCommands&&) = default;

    // A new command with empty texts, type ctHeardword and the identifier
    // 1 + the largest in the collection (1 for the first).
    TDeviceCommand* Add();
    // Appends an empty command without choosing an identifier (for readers).
    TDeviceCommand* AddItem();
    TDeviceCommand* FindByID(int id) const;
    int Count() const { return int(FItems.size()); }
    // Indices outside 0..Count-1 raise std::out_of_range.
    TDeviceCommand* Items(int index) const;
    int IndexOf(const TDeviceCommand* command) const;
    void Delete(int index);
    void Clear() { FItems.clear(); }
    // Copies every item of another collection.
    void Assign(const TDeviceCommands& other);

private:
    std::vector<std::unique_ptr<TDeviceCommand>> FItems;
};

class TCommandDB {
public:
    // On "commands.dat" in the application-data folder (GetCommandDBFileName).
    TCommandDB();
    // On another file (tools and tests).
    explicit TCommandDB(std::filesystem::path fileName);

    TDeviceCommands& Commands() { return FCommands; }
    const TDeviceCommands& Commands() const { return FCommands; }
    void SetCommands(const TDeviceCommands& commands) { FCommands.Assign(commands); }

    // The file this database loads from and saves to.
    // "commands.dat" in GetMCAppDataFolder (which creates the folder).
    static std::filesystem::path GetCommandDBFileName();
    // The file this database loads from and saves to; the default one is
    // looked up once, so a check for changes costs one stat.
    const std::filesystem::path& FileName();

    void LoadFromDisk();
    // A missing file gives an empty collection. A file that cannot be parsed
    // raises ECommandDBError and leaves the collection as it was.
    void LoadFromFile(const std::filesystem::path& fileName);
    // Loads when the file's stamp (last-write time to the nanosecond, size,
    // identity) differs from the one seen at the last load, or cannot be
    // read. Costs one stat otherwise. Returns whether it loaded.
    bool ReloadIfNeeded();
    void SaveToDisk();
    // Replaces the file atomically; failures raise std::system_error and
    // leave the database modified.
    void SaveToFile(const std::filesystem::path& fileName);

    void SetModified() { FModified = true; }
    bool Modified() const { return FModified; }

    // The textual form, and reading it (sourceName names the text in errors).
    std::string SaveToString() const;
    void LoadFromString(std::string_view text, std::string_view sourceName = "commands.dat");

private:
    struct FileStamp {
        bool valid = false;
        timespec mtime{};
        off_t size = 0;
        dev_t dev = 0;
        ino_t ino = 0;
        bool operator==(const FileStamp& o) const
        {
            return valid == o.valid && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
                   size == o.size && dev == o.dev && ino == o.ino;
        }
    };
    // Reads the file; sets stamp from the opened file (not valid when missing).
    void LoadFile(const std::filesystem::path& fileName, FileStamp& stamp);

    TDeviceCommands FCommands;
    bool FModified = false;
    FileStamp FLastFileAge;
    std::filesystem::path FFileName;
};
