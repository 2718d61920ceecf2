#pragma once
// Hierarchical settings store with two roots, kept in one text file ("hive")
// per root so that several processes can share it.
//
// Keys: paths of names separated by backslashes. Names of keys and values are
// compared without regard to ASCII letter case and kept as first written. A
// key name may hold any byte except the backslash; a value name and a value
// may hold any byte. The name "" is the key's default value.
//
// Where the hives live:
//   current user   $XDG_CONFIG_HOME/tarnvox/user.hive   (default ~/.config)
//   local machine  /var/lib/tarnvox/machine.hive
//   both in $TARNVOX_REGISTRY_ROOT when that is set (tests).
//
// Hive file format (text, one record per line, "\n" line ends):
//   TarnvoxRegistry 1             first line
//   # ...                         comment, ignored; blank lines are ignored too
//   [Software\Orvane Zorazo]      key header: the full path from the root; "[]" is the root
//   "Name"="Value"                a value of the key above it; ""="..." is its default value
//   !protected                    DeleteKey refuses this key and every key above it
// Inside names and values every byte below 0x20, 0x7F, '%', '"' and '\' is
// written as %XX (two upper-case hex digits); all other bytes stand as they
// are. Every key has its own header, so empty keys are kept. Sub-keys are
// written sorted by name, values in the order they were first written.
//
// Reading never caches: every call reads the file again. A missing hive is an
// empty registry. A hive that cannot be read or parsed reads as empty (the
// reason is kept in TRegistry::LastError()), and every write to it throws
// ERegistryException and leaves the file untouched, so nothing is lost.
//
// Writing takes an exclusive flock on "<hive>.lock" beside the hive, reads
// the current file, applies the change and replaces the file through a
// temporary file and a rename, so a crash never leaves half a hive and
// concurrent writers never lose each other's values.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

enum class RegRoot { CurrentUser, LocalMachine };

// A write could not be done: the hive folder or lock cannot be created, the
// hive cannot be read, is corrupt, or cannot be replaced. The message names
// the file and the reason.
class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Accessor in the style of a classic registry object. It has one current key
// (the root until a key is opened). Key paths that start with a backslash are
// taken from the root; other paths are relative to the current key (so with
// no key open the leading backslash makes no difference). Value operations
// act on the current key.
class TRegistry {
public:
    explicit TRegistry(RegRoot root = RegRoot::CurrentUser);

    RegRoot RootKey() const { return root_; }
    // Changes the root and closes the current key.
    void SetRootKey(RegRoot root);

    // Makes `key` the current key. With canCreate a missing key is created
    // (throws ERegistryException when that fails); without it a missing key
    // gives false and the current key stays as it was.
    bool OpenKey(const std::string& key, bool canCreate);
    // Same as OpenKey(key, false), and later writes through this object throw.
    bool OpenKeyReadOnly(const std::string& key);
    // Creates `key` (and its parents) without opening it; false if it existed.
    bool CreateKey(const std::string& key);
    // Back to the root, writable.
    void CloseKey();
    // The current key's path from the root, components joined with '\', "" for the root.
    std::string CurrentPath() const;

    bool KeyExists(const std::string& key) const;
    bool ValueExists(const std::string& name) const;
    std::optional<std::string> ReadString(const std::string& name) const;
    // Creates the current key again if another process deleted it meanwhile.
    void WriteString(const std::string& name, const std::string& value);
    // False if the value did not exist.
    bool DeleteValue(const std::string& name);
    // Deletes `key` with all its sub-keys. False, with nothing deleted, if the
    // key does not exist, is the root, or it or any key below it is protected.
    bool DeleteKey(const std::string& key);
    // Sub-key names of the current key, sorted without regard to case.
    std::vector<std::string> GetKeyNames() const;
    // Value names of the current key in the order they were first written.
    std::vector<std::string> GetValueNames() const;
    bool HasSubKeys() const;

    // Why the last read found an unreadable hive; empty after a good read.
    const std::string& LastError() const { return lastError_; }

private:
    std::vector<std::string> Resolve(const std::string& key) const;
    void CheckWritable() const;

    RegRoot root_;
    std::vector<std::string> current_;
    bool readOnly_ = false;
    mutable std::string lastError_;
};

namespace tvx::reg {

// Folder and file of a root's hive (see the top of this file).
std::filesystem::path HiveFolder(RegRoot root);
std::filesystem::path HivePath(RegRoot root);

// Marks a key (created if missing) as protected, or clears the mark. A
// protected key, and every key above it, cannot be deleted by DeleteKey;
// tests use it to make a deletion fail. Path taken from the root.
void SetKeyProtected(RegRoot root, const std::string& path, bool isProtected);

} // namespace tvx::reg
