#include "platform/Folders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tvx {

namespace {

fs::path AbsoluteFromEnv(const char* var)
{
    const char* v = std::getenv(var);
    if (v && *v == '/') return v;
    return {};
}

} // namespace

fs::path HomeFolder()
{
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return "/";
}

fs::path ConfigHomeFolder()
{
    fs::path p = AbsoluteFromEnv("XDG_CONFIG_HOME");
    return p.empty() ? HomeFolder() / ".config" : p;
}

fs::path DataHomeFolder()
{
    fs::path p = AbsoluteFromEnv("XDG_DATA_HOME");
    return p.empty() ? HomeFolder() / ".local" / "share" : p;
}

fs::path RuntimeFolder()
{
    return AbsoluteFromEnv("XDG_RUNTIME_DIR");
}

namespace {

std::string ModeText(mode_t mode)
{
    char b[8];
    std::snprintf(b, sizeof b, "%04o", unsigned(mode & 07777));
    return b;
}

// Why the folder open as fd must not hold our locks, or "" when it may:
// another user's folder, or one others may write to, could be used to fake
// or steal them.
std::string Unsafe(int fd, mode_t othersMayNot)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::string("cannot inspect it: ") + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    if (st.st_uid != getuid())
        return "it belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
               std::to_string(getuid()) + ")";
    if (st.st_mode & othersMayNot) return "other users may use it (mode " + ModeText(st.st_mode) + ")";
    return {};
}

[[noreturn]] void Refuse(const fs::path& folder, const std::string& why)
{
    throw std::runtime_error("no private folder for locks and sockets: " + folder.string() + ": " + why +
                             "; remove it, or set XDG_RUNTIME_DIR to a folder of your own");
}

} // namespace

fs::path PrivateRuntimeFolder()
{
    // The session's runtime folder, when it is what it should be. Others
    // may be allowed to look into it, not to write.
    if (fs::path runtime = RuntimeFolder(); !runtime.empty()) {
        int fd = open(runtime.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            const bool usable = Unsafe(fd, S_IWGRP | S_IWOTH).empty();
            close(fd);
            if (usable) return runtime;
        }
    }

    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder =
        fs::path(tmp && *tmp == '/' ? tmp : "/tmp") / ("tarnvox-" + std::to_string(getuid()));
    const bool made = mkdir(folder.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) Refuse(folder, std::string("cannot create it: ") + std::strerror(errno));
    // Checked through a descriptor of the folder itself, so that nothing
    // can be swapped in between the check and the use of its name.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        Refuse(folder, e == ELOOP || e == ENOTDIR ? "it is not a folder but a link or a file"
                                                  : std::string("cannot open it: ") + std::strerror(e));
    }
    // A folder we just made has the mode we asked for, less the umask.
    if (made) fchmod(fd, 0700);
    std::string why = Unsafe(fd, S_IRWXG | S_IRWXO);
    close(fd);
    if (!why.empty()) Refuse(folder, why);
    return folder;
}

} // namespace tvx
