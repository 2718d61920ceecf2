#pragma once
// Single-instance lock named like a mutex ("Tarnvox Application"): an
// exclusive flock on "<name>.lock" in the user's private runtime folder
// (PrivateRuntimeFolder: $XDG_RUNTIME_DIR, or a per-user folder below the
// temporary folder that is refused unless it is ours and closed to others).
// The lock is released by Close(), by the destructor, or when the process
// ends in any way. The file itself stays; it is the lock that counts.
#include <filesystem>
#include <string>

namespace tvx {

class NamedMutex {
public:
    // Tries to take the lock. Throws std::runtime_error naming the file when
    // the lock file cannot be made or opened.
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // True when another holder (another process, or another object in this
    // one) had the lock: this object then holds nothing.
    bool AlreadyExists() const { return alreadyExists_; }
    bool Owned() const { return fd_ >= 0; }
    void Close();

    // Where the lock of `name` lives; '/' and '%' in names are written as %XX.
    // Throws std::runtime_error when there is no private folder for it.
    static std::filesystem::path LockPath(const std::string& name);

private:
    int fd_ = -1;
    bool alreadyExists_ = false;
};

} // namespace tvx
