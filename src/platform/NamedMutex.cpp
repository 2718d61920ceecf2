#include "platform/NamedMutex.h"

#include "platform/Folders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tvx {

namespace {

[[noreturn]] void Fail(const std::string& what, const fs::path& p, int err)
{
    throw std::runtime_error(what + " " + p.string() + ": " + std::strerror(err));
}

fs::path LockFolder()
{
    fs::path runtime = RuntimeFolder();
    if (!runtime.empty()) return runtime;

    const char* tmp = std::getenv("TMPDIR");
    fs::path folder = fs::path(tmp && *tmp == '/' ? tmp : "/tmp") / ("tarnvox-" + std::to_string(getuid()));
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot create lock folder", folder, errno);
    // Someone else's folder, or one others may write to, could be used to
    // fake or steal our lock.
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) Fail("cannot inspect lock folder", folder, errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
        throw std::runtime_error("lock folder " + folder.string() +
                                 " is not a private folder of this user; remove it or set XDG_RUNTIME_DIR");
    return folder;
}

} // namespace

fs::path NamedMutex::LockPath(const std::string& name)
{
    std::string file;
    for (char c : name) {
        if (c == '/' || c == '%' || c == '\0') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            file += hex;
        } else {
            file += c;
        }
    }
    return LockFolder() / (file + ".lock");
}

NamedMutex::NamedMutex(const std::string& name)
{
    fs::path path = LockPath(name);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) Fail("cannot open lock file", path, errno);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) {
            alreadyExists_ = true;
            return;
        }
        Fail("cannot lock", path, err);
    }
    fd_ = fd;
}

NamedMutex::~NamedMutex()
{
    Close();
}

void NamedMutex::Close()
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

} // namespace tvx
