/*
 * Takes a single-instance lock by opening, creating if needed, a per-name file in the private
 * runtime folder and placing a non-blocking exclusive flock on it, keeping the descriptor in fd_
 * while the lock is held. The constructor either ends up owning the lock or records that another
 * holder has it, and Close releases it by closing the descriptor.
 */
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

} // namespace

fs::path NamedMutex::LockPath(const std::string& name)
{
    std::string file;
    for (char c : name) {
        // Escaping '%' too keeps names distinct: "a/b" becomes "a%2Fb.lock", while the name
        // "a%2Fb" becomes "a%252Fb.lock".
        if (c == '/' || c == '%' || c == '\0') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            file += hex;
        } else {
            file += c;
        }
    }
    return PrivateRuntimeFolder() / (file + ".lock");
}

NamedMutex::NamedMutex(const std::string& name)
{
    fs::path path = LockPath(name);
    // O_NOFOLLOW refuses a lock file that is a symbolic link; mode 0600 applies only when the file
    // is created here.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) Fail("cannot open lock file", path, errno);
    // The flock belongs to this open file description, so a second object in this process, with
    // its own open, also gets EWOULDBLOCK; interrupted calls are retried.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        close(fd);
        // Held elsewhere is not an error: the descriptor is already closed, so fd_ stays -1 and
        // Owned() is false.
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
    // Resetting to -1 makes a second Close, or the destructor after Close, do nothing.
    fd_ = -1;
}

} // namespace tvx
